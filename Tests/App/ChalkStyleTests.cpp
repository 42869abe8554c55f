// The application's look: the chalk palette on stock dialogs and menus, the thin scroll bar, the red
// destructive button and the faded disabled button. The test program applies it as the program does.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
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

#include <algorithm>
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

} // namespace
} // namespace kelvara::test
