// The main window's one rule for a focused control that goes, hides or greys out (`ScreenFocus`), seen on a
// row of buttons put into a screen: the focus stays in the screen, on what took the control's place, and a
// reader is told only where it lands, once. Every screen gets it as this row does.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/HeardEvents.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelvara::test {
namespace {

class ScreenFocusTest : public GuiTest {
protected:
    // Maintenance, whose first control is its first task's Run, shown once its reading is in.
    bool maintenanceShown() {
        window();
        model().setSection(SidebarItem::maintenance);
        const bool read = await(model().open(SidebarItem::maintenance));
        drainEvents();
        return read;
    }
    // "One", "Two" and "Three" in a row atop the screen shown, above its own controls: "One" is the screen's
    // first control. "Two" has the focus.
    QPushButton* rowWithTheFocusOnTwo() {
        delete row_.data(); // with any focus it held, which the rule hands on
        drainEvents();
        row_ = new QWidget;
        line_ = new QHBoxLayout(row_);
        for (const char* name : {"One", "Two", "Three"}) {
            line_->addWidget(new QPushButton(QString::fromLatin1(name)));
        }
        auto* column = qobject_cast<QBoxLayout*>(window().screen()->layout());
        EXPECT_NE(column, nullptr);
        column->insertWidget(0, row_);
        drainEvents();
        auto* two = findByText<QPushButton>(row_, "Two");
        two->setFocus(Qt::TabFocusReason);
        drainEvents();
        EXPECT_EQ(QApplication::focusWidget(), two);
        return two;
    }
    // A button put into the row where "Two" stood.
    QPushButton* madeAnew(bool acting) {
        auto* again = new QPushButton(QStringLiteral("Two"));
        again->setEnabled(acting);
        line_->insertWidget(1, again);
        return again;
    }
    // What the event loop does once the turn that changed the row is over, deletions included.
    static void settleTurn() {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            drainEvents();
        }
    }
    static std::string focusName() {
        QWidget* focused = QApplication::focusWidget();
        return focused != nullptr ? (focused->accessibleName().isEmpty()
                                         ? qobject_cast<QPushButton*>(focused) != nullptr
                                               ? qobject_cast<QPushButton*>(focused)->text().toStdString()
                                               : focused->metaObject()->className()
                                         : focused->accessibleName().toStdString())
                                  : std::string("nothing");
    }
    static std::string told(const HeardEvents& heard) {
        QStringList names;
        for (const HeardEvent& event : heard.of(QAccessible::Focus)) {
            names << event.name + (event.visibleWidget ? QString() : QStringLiteral(" (out of sight)"));
        }
        return names.join(QStringLiteral(" | ")).toStdString();
    }

    QPointer<QWidget> row_;
    QHBoxLayout* line_ = nullptr;
};

TEST_F(ScreenFocusTest, AFocusedButtonThatGoesHidesOrGreysOutHandsTheFocusOnWithinItsScreen) {
    ASSERT_TRUE(maintenanceShown());
    struct Case {
        const char* what;
        std::function<void(QPushButton* two)> act;
        const char* lands; // where the focus is
        bool acts;         // whether it acts there
        const char* heard; // all a reader is told
    };
    const Case cases[] = {
        {"deleted, and another made in its place",
         [&](QPushButton* two) {
             two->hide();
             two->deleteLater();
             madeAnew(true);
         },
         "Two", true, "Two"},
        {"deleted outright", [&](QPushButton* two) { delete two; }, "One", true, "One"},
        {"hidden, with nothing in its place", [&](QPushButton* two) { two->hide(); }, "One", true, "One"},
        {"its part of the screen hidden", [&](QPushButton*) { row_->hide(); }, "Run Free up inactive memory",
         true, "Run Free up inactive memory"},
        {"greyed out: it keeps the focus, dimmed, unheard", [&](QPushButton* two) { two->setEnabled(false); },
         "Two", false, ""},
        {"greyed out, and acting again",
         [&](QPushButton* two) {
             two->setEnabled(false);
             drainEvents();
             two->setEnabled(true);
         },
         "Two", true, ""},
        {"greyed out, then Tab: on to the next control",
         [&](QPushButton* two) {
             two->setEnabled(false);
             drainEvents();
             QTest::keyClick(two, Qt::Key_Tab);
         },
         "Three", true, "Three"},
        {"made anew, and greyed out as it comes (a busy button): it keeps the focus, dimmed",
         [&](QPushButton* two) {
             two->hide();
             two->deleteLater();
             QPushButton* again = madeAnew(true);
             QMetaObject::invokeMethod(
                 again, [again] { again->setEnabled(false); }, Qt::QueuedConnection);
         },
         "Two", false, "Two"},
        {"made anew greyed out: the first control holds the focus until it acts, then it takes it",
         [&](QPushButton* two) {
             two->hide();
             two->deleteLater();
             QPushButton* again = madeAnew(false);
             drainEvents();
             EXPECT_EQ(focusName(), "One");
             again->setEnabled(true);
         },
         "Two", true, "One | Two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPushButton* two = rowWithTheFocusOnTwo();
        HeardEvents heard;
        c.act(two);
        settleTurn();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "the focus went nowhere";
        EXPECT_TRUE(window().screen()->isAncestorOf(focused)) << focusName() << ": not in the screen";
        EXPECT_EQ(focusName(), c.lands);
        EXPECT_EQ(focused->isEnabled(), c.acts);
        EXPECT_EQ(told(heard), c.heard);
    }
}

// The same while another window is active: nothing is told then, and the window, active again, gives the
// focus back where the hand-off left it, told once.
TEST_F(ScreenFocusTest, AButtonThatGoesWhileAnotherWindowIsActiveLeavesTheFocusInItsScreenForItsReturn) {
    ASSERT_TRUE(maintenanceShown());
    struct Case {
        const char* what;
        std::function<void(QPushButton* two)> act;
        const char* back;
    };
    const Case cases[] = {
        {"deleted, and another made in its place",
         [&](QPushButton* two) {
             two->deleteLater();
             madeAnew(true);
         },
         "Two"},
        {"hidden", [&](QPushButton* two) { two->hide(); }, "One"},
        {"deleted outright", [&](QPushButton* two) { delete two; }, "One"},
        {"greyed out", [&](QPushButton* two) { two->setEnabled(false); }, "One"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPushButton* two = rowWithTheFocusOnTwo();
        QWidget other;
        other.setWindowTitle(QStringLiteral("Another window"));
        other.show();
        ASSERT_TRUE(processUntil([&] {
            other.activateWindow();
            return QApplication::activeWindow() == &other;
        }));
        HeardEvents heard;
        c.act(two);
        settleTurn();
        EXPECT_EQ(told(heard), "") << "told while another window is active";
        other.hide();
        ASSERT_TRUE(processUntil([&] {
            window().activateWindow();
            return QApplication::activeWindow() == &window();
        }));
        drainEvents();
        EXPECT_EQ(focusName(), c.back);
        EXPECT_EQ(told(heard), c.back);
    }
}

} // namespace
} // namespace kelvara::test
