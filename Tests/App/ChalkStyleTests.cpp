// The application's look: the chalk palette on stock dialogs and menus, the thin scroll bar, the red
// destructive button and the faded disabled button. The test program applies it as the program does.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace kelvara::test {
namespace {

// The brightest lightness inside `area` of `image`: the ink of a button's text on the dark board.
int brightest(const QImage& image, const QRect& area) {
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            most = std::max(most, QColor(image.pixel(x, y)).lightness());
        }
    }
    return most;
}

// How many pixels inside `area` are plainly red.
int redPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c(image.pixel(x, y));
            count += c.red() > 150 && c.red() > c.green() + 70 && c.red() > c.blue() + 70 ? 1 : 0;
        }
    }
    return count;
}

// How many pixels on the outermost edge of `image` are the focus ring's sky. The faces themselves start
// a point inside, so a button without the ring shows none there but at its rounded corners.
int ringPixels(const QImage& image) {
    const QColor sky = Chalk::sky();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (x != 0 && y != 0 && x != image.width() - 1 && y != image.height() - 1) {
                continue;
            }
            const QColor c(image.pixel(x, y));
            const int distance = std::abs(c.red() - sky.red()) + std::abs(c.green() - sky.green()) +
                                 std::abs(c.blue() - sky.blue());
            count += distance < 90 ? 1 : 0;
        }
    }
    return count;
}

TEST(ChalkStyle, StockDialogsMenusAndScrollBarsWearTheChalkPalette) {
    QMessageBox box(QMessageBox::Warning, "Remove?", "Remove?");
    QMenu menu;
    QScrollArea area;
    for (QWidget* widget : std::initializer_list<QWidget*>{&box, &menu, &area}) {
        EXPECT_EQ(widget->palette().color(QPalette::Window), Chalk::boardDeep())
            << widget->metaObject()->className();
        EXPECT_EQ(widget->palette().color(QPalette::WindowText), Chalk::ink())
            << widget->metaObject()->className();
    }
    EXPECT_EQ(area.verticalScrollBar()->sizeHint().width(), ChalkStyle::scrollBarWidth);
    EXPECT_EQ(QApplication::font().family(), Fonts::rounded(13).family());
}

TEST(ChalkStyle, TheDestructiveButtonOfADialogIsRedAndTheOthersAreNot) {
    QMessageBox box(QMessageBox::Warning, "Exterminate Foo?", "Exterminate Foo?");
    QPushButton* destroy = box.addButton("Exterminate — no undo", QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.show();
    drainEvents();
    const QImage image = box.grab().toImage();
    const auto inBox = [&](QWidget* button) {
        return QRect(button->mapTo(&box, QPoint()), button->size());
    };
    EXPECT_TRUE(ChalkStyle::isDestructive(destroy));
    EXPECT_FALSE(ChalkStyle::isDestructive(cancel));
    EXPECT_GT(redPixels(image, inBox(destroy)), 20);
    EXPECT_EQ(redPixels(image, inBox(cancel)), 0);
    // A deep red fill under a label that reads, not a pale slab.
    const QRect area = inBox(destroy);
    const QColor fill(image.pixel(area.center().x(), area.top() + 3)); // under the edge, over the letters
    EXPECT_LT(fill.lightness(), 110);
    EXPECT_GE(brightest(image, area) - fill.lightness(), 110);
}

TEST(ChalkStyle, AnUntickedCheckBoxShowsItsBoxOnTheBoardAndOnThePanel) {
    for (const QColor& ground : {Chalk::boardDeep(), Chalk::board(), Chalk::panel()}) {
        QWidget sheet;
        QPalette colours = sheet.palette();
        colours.setColor(QPalette::Window, ground);
        sheet.setPalette(colours);
        sheet.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&sheet);
        auto* box = new QCheckBox("Logs", &sheet);
        row->addWidget(box);
        sheet.resize(200, 40);
        sheet.show();
        drainEvents();
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
        const int edge = brightest(sheet.grab().toImage(), indicator);
        EXPECT_GE(edge - ground.lightness(), 110) << ground.name().toStdString();
    }
}

TEST(ChalkStyle, TheDefaultButtonKeepsItsLabelReadable) {
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&sheet);
    auto* done = new QPushButton("Done", &sheet);
    done->setDefault(true);
    row->addWidget(done);
    sheet.resize(200, 60);
    sheet.show();
    drainEvents();
    const QImage image = sheet.grab().toImage();
    const QRect area(done->pos(), done->size());
    // The fill's lightness just under the top edge, over the letters.
    const QColor fill(image.pixel(area.center().x(), area.top() + 3));
    EXPECT_LT(fill.lightness(), 110) << "a deep fill, not a pale slab";
    EXPECT_GE(brightest(image, area) - fill.lightness(), 110) << "the ink label stands out of it";
}

TEST(ChalkStyle, ADisabledStockButtonDrawsAtReducedContrast) {
    struct Case {
        const char* kind;
        std::function<QPushButton*(QWidget*)> make;
    };
    const Case cases[] = {
        {"plain",
         [](QWidget* parent) {
             return new QPushButton("Rescan", parent);
         }},
        {"standard",
         [](QWidget* parent) {
             return Standard::button("Run", parent);
         }},
    };
    for (const Case& c : cases) {
        QWidget board;
        board.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&board);
        QPushButton* button = c.make(&board);
        row->addWidget(button);
        board.resize(200, 60);
        board.show();
        drainEvents();
        const auto shown = [&] {
            drainEvents();
            return brightest(board.grab().toImage(), QRect(button->pos(), button->size()));
        };
        const int enabled = shown();
        button->setEnabled(false);
        const int faded = shown();
        EXPECT_TRUE(ChalkStyle::fadesWhenDisabled(button)) << c.kind;
        EXPECT_LT(faded, enabled * 0.75) << c.kind;
        button->setEnabled(true);
        EXPECT_FALSE(ChalkStyle::fadesWhenDisabled(button)) << c.kind;
        EXPECT_EQ(shown(), enabled) << c.kind;
    }
}

TEST(ChalkStyle, APushButtonReachedWithTheKeyboardShowsTheRingAroundItsFace) {
    // A question that cannot be undone makes Cancel the default (sky face) and its action red; one that can
    // be undone makes the action the default and leaves Cancel a plain chalk face.
    struct Case {
        const char* which;
        bool permanent;
        bool wantsAction;
    };
    const Case cases[] = {
        {"Cancel, the default of a deletion for good", true, false},
        {"the red action", true, true},
        {"Cancel beside a default action", false, false},
        {"the default action", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        ChalkConfirmation box("folder", Chalk::sky(), "Clean 2 items?", "They are deleted.");
        box.setAction("Clean", c.permanent, c.permanent);
        box.show();
        QApplication::setActiveWindow(&box);
        drainEvents();
        QPushButton* button = c.wantsAction ? box.action() : box.cancel();
        QPushButton* other = c.wantsAction ? box.cancel() : box.action();
        const auto edge = [](QPushButton* b) {
            return ringPixels(b->grab().toImage());
        };
        const int perimeter = 2 * (button->width() + button->height());
        // Focused as the box opens, before any key: no ring yet.
        QWidget* opened = QApplication::focusWidget();
        ASSERT_NE(opened, nullptr);
        EXPECT_LT(ringPixels(opened->grab().toImage()), 12) << "a ring before any key was pressed";
        const auto tabTo = [&](QPushButton* target) {
            for (int i = 0; i < 8 && !target->hasFocus(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                drainEvents();
            }
            return target->hasFocus();
        };
        ASSERT_TRUE(tabTo(other));
        EXPECT_LT(edge(button), 12) << "a ring on a button without the focus";
        ASSERT_TRUE(tabTo(button));
        EXPECT_GT(edge(button), perimeter / 2) << "no ring around the focused button";
        if (c.permanent && c.wantsAction) {
            // The ring goes around the face: the red edge that says the button destroys still shows.
            EXPECT_GT(redPixels(button->grab().toImage(), button->rect()), 20);
        }
    }
}

} // namespace
} // namespace kelvara::test
