// The application's look: the chalk palette on stock dialogs and menus, the thin scroll bar, the red
// destructive button and the faded disabled button. The test program applies it as the program does.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Shell/StandardControls.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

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
