/*
 * A clickable card painted as a chalk panel, inset from the widget by the look's bleed. Entering
 * and leaving set the hover state, repaint the card and emit `hoveringChanged`. While hovered, the
 * card draws its hover line width, and a look that lifts also scales and tilts slightly about its
 * centre over a soft shadow. A left-button release inside the card calls the open callback, if one
 * was given.
 */
#include "KelvaraApp/Style/Widgets/HoverCard.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Sketch.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kelvara {

namespace {
constexpr double hoverScale = 1.012;
constexpr double hoverTurn = -0.25;
} // namespace

HoverCard::HoverCard(Look look, std::function<void()> open, QWidget* parent)
    : QWidget(parent), look_(std::move(look)), open_(std::move(open)) {
    setCursor(Qt::PointingHandCursor);
}

void HoverCard::setHovering(bool hovering) {
    hovering_ = hovering;
    update();
    Q_EMIT hoveringChanged(hovering);
}

// One soft shadow, 5 points down: rings fading outwards stand in for a blur of radius 14, only around the
// panel, whose fill is translucent and must not turn the tint's colour underneath.
void HoverCard::paintShadow(QPainter& painter, const QRectF& panel) const {
    const auto& style = look_.panel;
    const QPainterPath shape = Sketch::rect(panel.translated(0, 5), style.radius, 0, style.seed);
    QPainterPath outside;
    // Reaches 20 beyond the widget, which holds the widest ring: 7 points of half-width plus the
    // 5-point drop.
    outside.addRect(QRectF(rect()).adjusted(-20, -20, 20, 20));
    painter.save();
    painter.setClipPath(outside.subtracted(Sketch::rect(panel, style.radius, 0, style.seed)));
    constexpr int rings = 7;
    // Widths 14 down to 2, each filled with the shape at 0.22/7 opacity, so the fills pile up
    // darkest near the panel and thin out outwards.
    for (int ring = rings; ring >= 1; --ring) {
        QPainterPathStroker stroker;
        stroker.setWidth(ring * 2.0);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.fillPath(stroker.createStroke(shape).united(shape),
                         Chalk::withOpacity(style.tint, 0.22 / rings));
    }
    painter.restore();
}

void HoverCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(rect()).marginsRemoved(QMarginsF(look_.bleed));
    if (hovering_ && look_.lifts) {
        // Scaling and turning about the panel's centre grows the card in place; the shadow is
        // painted after, so it tilts with it.
        painter.translate(panel.center());
        painter.rotate(hoverTurn);
        painter.scale(hoverScale, hoverScale);
        painter.translate(-panel.center());
        paintShadow(painter, panel);
    }
    ChalkPaint::Panel style = look_.panel;
    if (hovering_) {
        // The hover line width applies whether or not the look lifts.
        style.lineWidth = look_.hoverLineWidth;
    }
    ChalkPaint::panel(painter, panel, style);
}

void HoverCard::enterEvent(QEnterEvent*) {
    setHovering(true);
}

void HoverCard::leaveEvent(QEvent*) {
    setHovering(false);
}

void HoverCard::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release still inside the card opens it, so pressing and dragging off does nothing; an
    // empty callback is skipped.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_) {
        open_();
    }
}

} // namespace kelvara
