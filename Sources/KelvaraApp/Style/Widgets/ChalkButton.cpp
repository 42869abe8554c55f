/*
 * Paints a hand-drawn button: a wobbly filled outline in its colour, an icon or spinner, and its
 * title, sized by one of two sets of metrics. Busy and available both feed the enabled state
 * through refreshEnabled. A timer advances the spinner while the button is busy. Hovering, as
 * reported by HoverButton, tilts the whole face and brightens its fill when the button is enabled.
 */
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Sketch.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace kelvara {

namespace {

// The measures of a size of button: padding, the icon and its gap, the face, the outline's corner and wobble.
struct Metrics {
    double padX, padY, spacing, glyph, radius, jitter;
    QFont font;
};

// The compact size uses smaller padding, corner and wobble with a 12-point bold font. Every other
// size gets the regular metrics.
Metrics metrics(ChalkButton::Size size) {
    if (size == ChalkButton::Size::compact) {
        return {11, 5, 6, 12, 9, 1.1, Fonts::rounded(12, QFont::Bold)};
    }
    return {16, 9, 7, 13, 12, 1.6, Fonts::rounded(13, QFont::DemiBold)};
}

} // namespace

ChalkButton::ChalkButton(QString title, std::string icon, QColor color, bool prominent, QWidget* parent,
                         Size size)
    : HoverButton(parent), icon_(std::move(icon)), color_(color), prominent_(prominent), size_(size),
      spin_(new QTimer(this)) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Twelve steps at 80 ms make one spinner turn every 960 ms.
    spin_->setInterval(80);
    connect(spin_, &QTimer::timeout, this, [this] {
        spinStep_ = (spinStep_ + 1) % 12;
        update();
    });
}

// Prominent buttons are almost solid and go fully solid on hover. Other buttons are faint tints
// whose opacity doubles on hover.
double ChalkButton::fillOpacity(bool prominent, bool hovering) {
    if (prominent) {
        return hovering ? 1.0 : 0.92;
    }
    return hovering ? 0.2 : 0.1;
}

void ChalkButton::setBusy(bool busy) {
    busy_ = busy;
    busy_ ? spin_->start() : spin_->stop();
    refreshEnabled();
    update();
}

void ChalkButton::setAvailable(bool available) {
    available_ = available;
    refreshEnabled();
}

void ChalkButton::refreshEnabled() {
    // Enabled only when available and not busy, so ending a busy spell cannot re-enable a button
    // marked unavailable.
    setEnabled(available_ && !busy_);
}

void ChalkButton::setColor(QColor color) {
    color_ = color;
    update();
}

QSize ChalkButton::sizeHint() const {
    const Metrics m = metrics(size_);
    const QFontMetricsF face(m.font);
    const double width = m.padX * 2 + m.glyph + m.spacing + face.horizontalAdvance(text());
    const double height = m.padY * 2 + std::max(face.height(), m.glyph);
    // The 2 extra points match the one-point inset that paintEvent takes on each side.
    return QSize(static_cast<int>(std::ceil(width)) + 2, static_cast<int>(std::ceil(height)));
}

void ChalkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A busy button is disabled but keeps full opacity, so only unavailable buttons look dimmed.
    if (!isEnabled() && !busy_) {
        painter.setOpacity(0.45);
    }
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isHovering() && isEnabled()) {
        painter.translate(bounds.center());
        // A hovered, enabled button leans 0.4° about its centre.
        painter.rotate(-0.4);
        painter.translate(-bounds.center());
    }
    const Metrics m = metrics(size_);
    // The title is the seed, so a button keeps its wobble across repaints, and buttons with the
    // same title look alike. The outline's seed adds "b" so that it wobbles apart from the fill.
    const std::string seed = text().toStdString();
    painter.fillPath(Sketch::rect(bounds, m.radius, m.jitter, seed),
                     Chalk::withOpacity(color_, fillOpacity(prominent_, isHovering() && isEnabled())));
    // The outline is inset by 0.75, half its 1.5 width, so the stroke stays inside the fill's box.
    ChalkPaint::stroke(painter, Sketch::rect(bounds, m.radius, m.jitter, seed + "b", 0.75),
                       Chalk::withOpacity(color_, prominent_ ? 0.9 : 0.6), 1.5);

    const QColor label = prominent_ ? Chalk::board() : color_;
    const QFontMetricsF face(m.font);
    const double contentWidth = m.glyph + m.spacing + face.horizontalAdvance(text());
    // Icon, gap and title are centred as one block. At the regular size with a 60-point title the
    // block is 80 points wide and starts 40 points left of the centre.
    double x = bounds.center().x() - contentWidth / 2;
    const QRectF glyphRect(x, bounds.center().y() - m.glyph / 2, m.glyph, m.glyph);
    if (busy_) {
        Spinner::paint(painter, glyphRect, spinStep_, label);
    } else {
        Symbols::paint(painter, glyphRect, icon_, label);
    }
    x += m.glyph + m.spacing;
    painter.setFont(m.font);
    painter.setPen(label);
    painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        // The focus ring uses the full rect, outside the inset face, with a radius one larger.
        ChalkPaint::focusRing(painter, QRectF(rect()), m.radius + 1);
    }
}

} // namespace kelvara
