/*
 * Sizes and paints a push button as a sketched chalk face, holding a label with an optional symbol
 * before it. The size is padding around the text, plus 21 points when there is a symbol, plus 4
 * points for the focus ring. Painting fills a wobbly rounded face, its ink opacity chosen by the
 * pointer and press state, then strokes a second sketch as its outline. It centres the symbol and
 * the label together, and draws the focus ring around the whole widget while the button has focus.
 */
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Sketch.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kelvara {

namespace {
// Room around the label, the symbol and its gap, the outline's corner and wobble.
constexpr double padX = 14, padY = 7, glyph = 14, gap = 7, radius = 9, wobble = 1.1;
} // namespace

HeaderButton::HeaderButton(const QString& text, std::string symbol, QWidget* parent)
    : QPushButton(text, parent), symbol_(std::move(symbol)) {
    setFont(Fonts::rounded(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover); // the face deepens under the pointer
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HeaderButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    // Adding or removing a symbol changes the hinted width by glyph plus gap, 21 points, so the
    // layout must ask again.
    updateGeometry();
    update();
}

double HeaderButton::fillOpacity(bool lit, bool down) {
    // Pressed wins over hovered: 0.24 pressed, 0.16 under the pointer, 0.08 at rest.
    return down ? 0.24 : lit ? 0.16 : 0.08;
}

QSize HeaderButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double symbolWidth = symbol_.empty() ? 0 : glyph + gap;
    const double width = padX * 2 + symbolWidth + metrics.horizontalAdvance(text());
    // A face is at least 28 points high: 14 of padding around the taller of the text and the
    // 14-point symbol.
    const double height = padY * 2 + std::max(metrics.height(), glyph);
    // Two points of room for the focus ring around the face.
    return {static_cast<int>(std::ceil(width)) + 4, static_cast<int>(std::ceil(height)) + 4};
}

void HeaderButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Inset by 2 on each side, the room `sizeHint` adds, so the focus ring drawn on the full rect
    // stays outside the face.
    const QRectF face = QRectF(rect()).adjusted(2, 2, -2, -2);
    const bool lit = isEnabled() && underMouse();
    const bool down = isEnabled() && isDown();
    // The seed is the label, so a button draws the same wobble on every redraw and every launch.
    const std::string seed = "header:" + text().toStdString();
    painter.fillPath(Sketch::rect(face, radius, wobble, seed),
                     Chalk::withOpacity(Chalk::ink(), fillOpacity(lit, down)));
    // A different seed, so the outline wobbles apart from the fill, at a finer wobble of 0.6.
    ChalkPaint::stroke(painter, Sketch::rect(face, radius, wobble, seed + "b", 0.6),
                       Chalk::withOpacity(Chalk::ink(), lit || down ? 0.7 : 0.45), 1.2);

    const QFontMetricsF metrics(font());
    const double symbolWidth = symbol_.empty() ? 0 : glyph + gap;
    // Capped at the room left inside the padding and the symbol, so a squeezed button elides its
    // label instead of painting past the face.
    const double textWidth =
        std::min(metrics.horizontalAdvance(text()), face.width() - padX * 2 - symbolWidth);
    // Symbol and label are centred as one group on the face.
    double x = face.center().x() - (symbolWidth + textWidth) / 2;
    if (!symbol_.empty()) {
        Symbols::paint(painter, QRectF(x, face.center().y() - glyph / 2, glyph, glyph), symbol_,
                       Chalk::ink());
        x += symbolWidth;
    }
    painter.setFont(font());
    painter.setPen(Chalk::ink());
    painter.drawText(QRectF(x, face.top(), textWidth + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text(), Qt::ElideRight, textWidth + 1));
    if (hasFocus()) {
        ChalkPaint::focusRing(painter, QRectF(rect()), radius + 2);
    }
}

} // namespace kelvara
