// The main window's one rule for a focused control that goes, hides or greys out (`ScreenFocus`), seen on a
// row of buttons put into a screen: the focus stays in the screen, on what took the control's place, and a
// reader is told only where it lands, once. Every screen gets it as this row does.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/HeardEvents.hpp"
#include "KelvaraApp/Screens/Shared/WidgetRows.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

    // A list atop the screen shown: a row for each of `items`, each row the same "Run" and "Edit" (as every
    // rule's row has its "Run now", every package's its "Update"), and the list's own "Add" under them. Known
    // only by what its row shows: `item` names the row, never its controls.
    void listOf(const std::vector<const char*>& items) {
        delete list_.data();
        drainEvents();
        widgetRows_ = nullptr;
        list_ = new QWidget;
        auto* column = new QVBoxLayout(list_);
        rows_ = new QWidget;
        new QVBoxLayout(rows_);
        column->addWidget(rows_);
        column->addWidget(new QPushButton(QStringLiteral("Add")));
        madeAnew(items, true);
        auto* screenColumn = qobject_cast<QBoxLayout*>(window().screen()->layout());
        ASSERT_NE(screenColumn, nullptr);
        screenColumn->insertWidget(0, list_);
        drainEvents();
    }
    // Rows put into the list after those it holds.
    void madeAnew(const std::vector<const char*>& items, bool acting) {
        for (const char* item : items) {
            rows_->layout()->addWidget(itemRow(item, acting));
        }
    }
    // The row of `item`: its "Run", acting or greyed out as it comes, and its "Edit".
    static QWidget* itemRow(const char* item, bool acting) {
        auto* row = new QWidget;
        row->setAccessibleName(QString::fromLatin1(item));
        setRowKey(row, QString::fromLatin1(item));
        auto* line = new QHBoxLayout(row);
        auto* run = new QPushButton(QStringLiteral("Run"));
        run->setObjectName(QStringLiteral("run"));
        run->setEnabled(acting);
        line->addWidget(run);
        line->addWidget(new QPushButton(QStringLiteral("Edit")));
        return row;
    }
    // The same rows in a list of widget rows atop the screen instead, as the screens' lists hold them: a
    // change of its rows is a rebuild, the focus kept across it by the list's own rule (`RowFocus`).
    void widgetListOf(const std::vector<const char*>& items) {
        delete list_.data();
        drainEvents();
        list_ = new QWidget;
        auto* column = new QVBoxLayout(list_);
        widgetRows_ = widgetRowList(QStringLiteral("Items"), ScrollGround::Window);
        column->addWidget(widgetRows_);
        column->addWidget(new QPushButton(QStringLiteral("Add")));
        rows_ = widgetRows_->viewport();
        for (const char* item : items) {
            insertWidgetRow(widgetRows_, widgetRows_->count(), itemRow(item, true), QString::fromLatin1(item),
                            QString::fromLatin1(item));
        }
        auto* screenColumn = qobject_cast<QBoxLayout*>(window().screen()->layout());
        ASSERT_NE(screenColumn, nullptr);
        screenColumn->insertWidget(0, list_);
        drainEvents();
    }
    // The row of `item` let go, as a screen lets a row go: from a list, its item taken out; from a column,
    // hidden, and gone once the turn is over.
    void removeRow(const char* item) {
        for (int at = 0; widgetRows_ != nullptr && at < widgetRows_->count(); ++at) {
            if (widgetRows_->item(at)->data(Qt::UserRole).toString() == QLatin1String(item)) {
                delete widgetRows_->takeItem(at);
                return;
            }
        }
        if (QWidget* gone = widgetRows_ == nullptr ? row(item) : nullptr) {
            gone->hide();
            gone->deleteLater();
        }
    }
    // A row of `item` put in at `at`; the row.
    QWidget* insertRow(int at, const char* item, bool acting) {
        QWidget* added = itemRow(item, acting);
        if (widgetRows_ != nullptr) {
            insertWidgetRow(widgetRows_, at, added, QString::fromLatin1(item), QString::fromLatin1(item));
        } else {
            static_cast<QVBoxLayout*>(rows_->layout())->insertWidget(at, added);
        }
        return added;
    }
    QWidget* row(const char* item) const {
        for (QWidget* each : rows_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (each->accessibleName() == QLatin1String(item) && !each->isHidden()) {
                return each;
            }
        }
        return nullptr;
    }
    QPushButton* run(const char* item) const {
        QWidget* shown = row(item);
        return shown != nullptr ? shown->findChild<QPushButton*>(QStringLiteral("run")) : nullptr;
    }
    // Every row goes, as a list made anew lets its rows go.
    void rowsGo() {
        for (QWidget* each : rows_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            each->hide();
            each->deleteLater();
        }
    }
    // Where the focus is: "<item>: <control>" in a row, the control alone outside the rows.
    std::string focusPlace() const {
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr) {
            return "nothing";
        }
        const std::string control = focusName();
        for (QWidget* at = focused; at != nullptr && at != list_; at = at->parentWidget()) {
            if (at->parentWidget() == rows_) {
                return at->accessibleName().toStdString() + ": " + control;
            }
        }
        return control;
    }

    QPointer<QWidget> row_;
    QHBoxLayout* line_ = nullptr;
    QPointer<QWidget> list_;
    QWidget* rows_ = nullptr;
    QListWidget* widgetRows_ = nullptr; // where the rows are a list's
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

// Rows whose controls all share their names, as rules, packages and processes do: a row's control is known by
// the item its row shows. The focus goes back only to that item's control, or, where the item is gone, to the
// row now in its place, else to its list; never to another item's control because it is called the same.
TEST_F(ScreenFocusTest, ARowsControlIsKnownByItsItemNotByItsName) {
    ASSERT_TRUE(maintenanceShown());
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* lands; // where the focus is, in what row
        const char* heard; // all a reader is told
    };
    const Case cases[] = {
        {"every row's Run greys out, then acts again, the first row's first",
         [&] {
             for (const char* item : {"alpha", "beta", "gamma"}) {
                 run(item)->setEnabled(false);
             }
             drainEvents();
             EXPECT_EQ(focusPlace(), "beta: Run");
             for (const char* item : {"alpha", "beta", "gamma"}) {
                 run(item)->setEnabled(true);
                 drainEvents();
             }
         },
         "beta: Run", ""},
        {"the rows made anew in another order",
         [&] {
             rowsGo();
             madeAnew({"gamma", "alpha", "beta"}, true);
         },
         "beta: Run", "Run"},
        {"the rows made anew greyed out, then another item's Run acts first",
         [&] {
             rowsGo();
             madeAnew({"alpha", "beta", "gamma"}, false);
             settleTurn();
             run("alpha")->setEnabled(true);
             drainEvents();
             EXPECT_NE(focusPlace(), "alpha: Run");
             run("beta")->setEnabled(true);
         },
         "beta: Run", nullptr},
        {"its row gone: the row now in its place", [&] { delete row("beta"); }, "gamma: Run", "Run"},
        {"its row gone, the last one: the row now last", [&] { delete row("gamma"); }, "beta: Run", "Run"},
        {"every row gone: the list", [&] { rowsGo(); }, "Add", "Add"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listOf({"alpha", "beta", "gamma"});
        QWidget* start = run(std::string(c.what).find("last one") != std::string::npos ? "gamma" : "beta");
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        drainEvents();
        HeardEvents heard;
        c.act();
        settleTurn();
        EXPECT_EQ(focusPlace(), c.lands);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_TRUE(QApplication::focusWidget()->isEnabled());
        if (c.heard != nullptr) {
            EXPECT_EQ(told(heard), c.heard);
        }
    }
}

// A row's control at work (greyed out under the keys while what it started runs) keeps the focus while its
// list changes around it, in a column of rows and in a list of widget rows alike: rows above it go or come,
// and nothing is told; its row made anew, the same item's control takes it, dimmed, told once; only where
// its item's row goes does the focus move, to the row now in its place.
TEST_F(ScreenFocusTest, ARowsControlAtWorkKeepsTheFocusWhileItsListChanges) {
    ASSERT_TRUE(maintenanceShown());
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* lands; // where the focus is, in what row
        bool acts;         // whether it acts there
        const char* heard; // all a reader is told
    };
    const Case cases[] = {
        {"the row above it goes", [&] { removeRow("alpha"); }, "beta: Run", false, ""},
        {"a row comes above it", [&] { insertRow(0, "aardvark", true); }, "beta: Run", false, ""},
        {"its row made anew, its Run greyed out as it comes",
         [&] {
             removeRow("beta");
             insertRow(1, "beta", true)->findChild<QPushButton*>(QStringLiteral("run"))->setEnabled(false);
         },
         "beta: Run", false, "Run"},
        {"its row made anew greyed out",
         [&] {
             removeRow("beta");
             insertRow(1, "beta", false);
         },
         "beta: Run", false, "Run"},
        {"its row goes: the row now in its place", [&] { removeRow("beta"); }, "gamma: Run", true, "Run"},
    };
    for (const bool inList : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(inList ? "a list of widget rows: " : "a column of rows: ") + c.what);
            if (inList) {
                widgetListOf({"alpha", "beta", "gamma"});
            } else {
                listOf({"alpha", "beta", "gamma"});
            }
            QPushButton* working = run("beta");
            ASSERT_NE(working, nullptr);
            working->setFocus(Qt::TabFocusReason);
            drainEvents();
            working->setEnabled(false);
            drainEvents();
            ASSERT_EQ(focusPlace(), "beta: Run");
            HeardEvents heard;
            if (inList) {
                const RowFocus focus(widgetRows_);
                c.change();
                focus.restore();
            } else {
                c.change();
            }
            settleTurn();
            EXPECT_EQ(focusPlace(), c.lands);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->isEnabled(), c.acts);
            EXPECT_EQ(told(heard), c.heard);
        }
    }
}

} // namespace
} // namespace kelvara::test
