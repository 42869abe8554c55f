/*
 * Draws a button that is nothing but a symbol. The constructor fixes the button square and makes
 * it focusable and hover-aware, so that paintEvent can choose a colour from the current state.
 * setBrightColor and setLit only store a value and ask for a repaint. paintEvent draws the symbol
 * in the bright colour when the button is lit, hovered or focused, and in its resting colour
 * otherwise.
 */
#include "KelvaraApp/Style/Widgets/SymbolButton.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QPainter>

namespace kelvara {

SymbolButton::SymbolButton(std::string symbol, QColor color, const QString& help, int side, double inset,
                           QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), color_(color), bright_(Chalk::ink()), side_(side),
      inset_(inset) {
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Hover attribute makes Qt repaint on pointer enter and leave, so underMouse() in paintEvent
    // is up to date.
    setAttribute(Qt::WA_Hover);
    setFixedSize(side, side);
}

void SymbolButton::setBrightColor(QColor color) {
    bright_ = color;
    update();
}

void SymbolButton::setLit(bool lit) {
    lit_ = lit;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool bright = lit_ || underMouse() || hasFocus();
    Symbols::paint(painter, QRectF(rect()).adjusted(inset_, inset_, -inset_, -inset_), symbol_,
                   bright ? bright_ : color_);
}

} // namespace kelvara
