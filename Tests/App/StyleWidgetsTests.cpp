// The shared controls every screen builds from: the elided line, the stepper and the switch.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "KelvaraApp/Style/Widgets/Switch.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// The largest difference of any channel of any pixel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

QString minuteText(int value) {
    return QStringLiteral("Minute %1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

TEST(ChalkBoard, ShowsTheBoardDrawnForItsSizeAfterEveryResizeWholeOrInParts) {
    // After a resize the board shows the board of the new size. A repaint of a part (a child's update)
    // draws only the bands it covers, and they must match the whole board there: a band skipped or drawn
    // from the wrong row shows as a seam. The gradient's steps start where the part does, so a part may
    // differ from the whole by a shade.
    ChalkBoard board;
    for (const QSize size : {QSize(320, 200), QSize(500, 260), QSize(320, 200)}) {
        board.resize(size);
        const QImage shown = board.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage expected(size, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&expected);
            ChalkPaint::board(painter, QRectF(QPointF(0, 0), QSizeF(size)));
        }
        ASSERT_EQ(shown.size(), expected.size());
        EXPECT_EQ(shown, expected) << size.width() << "x" << size.height();

        for (const QRect part : {QRect(10, 70, 120, 30), QRect(0, 130, size.width(), size.height() - 130)}) {
            QImage partly(size, QImage::Format_ARGB32_Premultiplied);
            partly.fill(Qt::magenta);
            board.render(&partly, part.topLeft(), QRegion(part));
            EXPECT_LE(largestDifference(partly.copy(part), expected.copy(part)), 2)
                << size.width() << "x" << size.height() << " part at " << part.y();
            EXPECT_EQ(partly.pixelColor(part.topLeft() - QPoint(0, 1)), QColor(Qt::magenta));
        }
    }
}

TEST(ElidedLabel, KeepsItsWholeTextAndSaysWhenItIsCut) {
    const QString path =
        "~/Library/Application Support/com.example.editor/Backups/draft-of-the-long-report.txt";
    struct Case {
        Qt::TextElideMode mode;
        const char* head; // what the cut line starts with
        const char* tail; // and ends with
    };
    const Case cases[] = {
        {Qt::ElideMiddle, "~/Lib", ".txt"},
        {Qt::ElideRight, "~/Lib", "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        QWidget host;
        auto* label = new ElidedLabel(path, c.mode, &host);
        label->resize(160, label->sizeHint().height());
        EXPECT_TRUE(label->isElided());
        EXPECT_EQ(label->text(), path);
        const QString shown = label->shownText();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(c.head)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.tail)) << shown.toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        // A cut line is still found by its whole text, as a user reads it in the tooltip.
        EXPECT_EQ(findByText(&host, path), label);

        label->resize(2000, label->height());
        EXPECT_FALSE(label->isElided());
        EXPECT_EQ(label->shownText(), path);
    }
}

TEST(Stepper, ShowsItsSentenceAndStepsWithinItsRange) {
    Stepper minutes(minuteText, {0, 59, 5});
    minutes.show();
    QSignalSpy changes(&minutes, &Stepper::valueChanged);
    minutes.showValue(5);
    EXPECT_EQ(changes.count(), 0); // the owner's value, not a user's change
    EXPECT_EQ(minutes.text(), "Minute 05");
    EXPECT_EQ(minutes.accessibleName(), "Minute 05");
    EXPECT_EQ(findByText(&minutes, "Minute 05"), static_cast<QWidget*>(minutes.findChild<QLineEdit*>()));

    clickStep(&minutes, +1);
    EXPECT_EQ(minutes.value(), 10);
    EXPECT_EQ(minutes.text(), "Minute 10");
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.front().front().toInt(), 10);

    clickStep(&minutes, -1);
    clickStep(&minutes, -1);
    EXPECT_EQ(minutes.text(), "Minute 00");
    EXPECT_FALSE(minutes.canStep(-1));
    EXPECT_TRUE(minutes.canStep(+1));
    minutes.stepBy(-1);
    EXPECT_EQ(minutes.value(), 0);

    minutes.showValue(55);
    EXPECT_TRUE(minutes.canStep(+1));
    minutes.stepBy(1);
    EXPECT_EQ(minutes.value(), 59); // the last step stops at the end, not past it
    EXPECT_FALSE(minutes.canStep(+1));

    // A wheel over it scrolls the page; only the buttons change the number.
    QWheelEvent wheel(QPointF(5, 5), minutes.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&minutes, &wheel);
    EXPECT_EQ(minutes.value(), 59);
}

// The focus is shown by a ring the stepper draws around itself; after Tab and after each arrow key the
// sentence stays whole, never under a selection that covers part of it, and the ring stays.
TEST(Stepper, WearsTheFocusRingAroundItsWholeSentenceAfterTabAndArrowKeys) {
    QWidget window;
    auto* before = new QPushButton("Before", &window);
    auto* minutes = new Stepper(minuteText, {0, 59, 5}, &window);
    minutes->move(0, 40);
    minutes->resize(minutes->sizeHint());
    window.resize(300, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    const QImage unfocused = minutes->grab().toImage();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(minutes->hasFocus());
    auto* field = minutes->findChild<QLineEdit*>();
    for (const Qt::Key key : {Qt::Key_unknown, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down}) {
        if (key != Qt::Key_unknown) {
            QTest::keyClick(minutes, key);
        }
        EXPECT_FALSE(field->hasSelectedText())
            << "after key " << key << ": " << field->selectedText().toStdString();
        const QImage focused = minutes->grab().toImage();
        // The ring: along the stepper's edges, which nothing else paints.
        int ringPixels = 0;
        for (int x = 0; x < focused.width(); ++x) {
            ringPixels += focused.pixel(x, 1) != unfocused.pixel(x, 1) ? 1 : 0;
        }
        EXPECT_GT(ringPixels, focused.width() / 2) << "after key " << key;
    }
    EXPECT_EQ(minutes->value(), 5);
}

TEST(LinkButton, ShowsTheKeyboardFocusInEveryLook) {
    for (const LinkButton::Look look :
         {LinkButton::Look::standard, LinkButton::Look::flush, LinkButton::Look::chalk}) {
        QWidget window;
        auto* before = new QPushButton("Before", &window);
        auto* back = new LinkButton("Back", 13, look, &window);
        back->move(0, 40);
        back->resize(back->sizeHint());
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        const QImage unfocused = back->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(back->hasFocus()) << static_cast<int>(look);
        EXPECT_NE(back->grab().toImage(), unfocused) << "look " << static_cast<int>(look);
    }
}

TEST(Stepper, KeepsAValueFromOutsideItsRangeUntilAStepBringsItToTheNearerEnd) {
    struct Case {
        int shown;
        int steps;
        int value;
    };
    const Stepper::Range range{256, 51200, 256};
    const Case cases[] = {
        {9000, 1, 9256},   {100, 1, 256},  {90000, -1, 51200}, {100, -1, 100},
        {90000, 1, 90000}, {256, 3, 1024}, {51000, 2, 51200},  {512, -5, 256},
    };
    for (const auto& c : cases) {
        Stepper size([](int v) { return QStringLiteral("Up to %1 MB").arg(v); }, range);
        size.showValue(c.shown);
        EXPECT_EQ(size.text(), QStringLiteral("Up to %1 MB").arg(c.shown)) << c.shown;
        size.stepBy(c.steps);
        EXPECT_EQ(size.value(), c.value) << c.shown << " by " << c.steps;
    }
}

TEST(Switch, AClickAnywhereOnItTogglesItAndTheModelsValueDoesNotAnnounceItself) {
    struct Case {
        Switch::Look look;
        const char* name;
    };
    const Case cases[] = {{Switch::Look::bare, "Background agent"}, {Switch::Look::labelled, "Show all"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Switch toggle(c.name, c.look);
        toggle.resize(toggle.sizeHint());
        toggle.show();
        QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
        // A bare switch is named only for tests and screen readers; a labelled one shows its name.
        EXPECT_EQ(c.look == Switch::Look::bare ? toggle.accessibleName() : toggle.text(), c.name);
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(2, toggle.height() / 2));
        EXPECT_TRUE(toggle.isChecked());
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(toggle.width() - 3, toggle.height() / 2));
        EXPECT_FALSE(toggle.isChecked());
        EXPECT_EQ(toggled.count(), 2);
        toggle.showState(true);
        EXPECT_TRUE(toggle.isChecked());
        EXPECT_EQ(toggled.count(), 2);
    }
}

TEST(ChalkConfirmation, ReturnAndEscapeAnswerTheSafeChoiceWhenTheActionCannotBeUndone) {
    struct Case {
        const char* name;
        bool destructive;
        bool permanent;
        Qt::Key key;
        bool focusOnAction; // the user tabbed to the action before pressing the key
        bool acts;
    };
    const Case cases[] = {
        {"Return, undoable", false, false, Qt::Key_Return, false, true},
        {"Enter, undoable", false, false, Qt::Key_Enter, false, true},
        {"Return, deleted for good", false, true, Qt::Key_Return, false, false},
        {"Return on the focused action, deleted for good", true, true, Qt::Key_Return, true, false},
        {"Return, destructive", true, true, Qt::Key_Return, false, false},
        {"Escape, undoable", false, false, Qt::Key_Escape, false, false},
        {"Escape, destructive", true, true, Qt::Key_Escape, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(600, 400);
        window.show();
        QPointer<ChalkConfirmation> box(new ChalkConfirmation("trash.circle", Qt::white,
                                                              "Clean 3 items (2 KB)?",
                                                              "Delete immediately: 3 items, 2 KB", &window));
        QPushButton* action = box->setAction("Clean", c.destructive, c.permanent);
        bool finished = false;
        bool acted = false;
        QObject::connect(box, &QMessageBox::finished, [&] {
            finished = true;
            acted = box->clickedButton() == action;
        });
        box->open();
        drainEvents();
        // A key on the focused action travels from it to the dialog when the button leaves it alone.
        QTest::keyClick(c.focusOnAction ? static_cast<QWidget*>(action) : box.data(), c.key);
        ASSERT_TRUE(processUntil([&] { return finished; }));
        EXPECT_EQ(acted, c.acts);
    }
}

TEST(ChalkConfirmation, ARestatedQuestionKeepsItsActionButtonAndItsFocus) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    QPointer<ChalkConfirmation> box(new ChalkConfirmation("trash.circle", Qt::white, "Clean 3 items (2 KB)?",
                                                          "1 of these live in iCloud Drive.", &window));
    QPushButton* action = box->setAction("Delete everywhere", true, true);
    box->open();
    drainEvents();
    action->setFocus();
    box->restate("Clean 1 item (1 KB)?", "Quarantine (undo): 1 item, 1 KB");
    EXPECT_EQ(box->setAction("Clean", false, false), action);
    drainEvents();
    EXPECT_EQ(box->windowTitle(), "Clean 1 item (1 KB)?");
    EXPECT_EQ(box->text(), "Clean 1 item (1 KB)?");
    EXPECT_EQ(box->informativeText(), "Quarantine (undo): 1 item, 1 KB");
    EXPECT_EQ(action->text(), "Clean");
    EXPECT_EQ(box->buttonRole(action), QMessageBox::AcceptRole);
    EXPECT_TRUE(action->isVisible());
    EXPECT_EQ(box->defaultButton(), action);
    EXPECT_EQ(box->focusWidget(), action);
    box->reject();
}

TEST(ChalkConfirmation, ShowsTheSectionsSymbolPlainTextAndButtonsWithoutIcons) {
    QWidget window;
    auto* box = new ChalkConfirmation("shippingbox", Qt::white, "Remove <b>Agent</b>?",
                                      "It no longer starts by itself.", &window);
    QPushButton* remove = box->setAction("Remove", true, true);
    ASSERT_TRUE(box->iconPixmap().toImage().width() > 0);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->buttonRole(remove), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->defaultButton(), box->cancel());
    box->open();
    drainEvents();
    for (QAbstractButton* button : box->buttons()) {
        EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty());
    }
    // The message has room for its line: "system-level" is never split at the hyphen.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text() == "It no longer starts by itself.") {
            EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
        }
    }
    box->reject();
}
