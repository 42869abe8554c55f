/*
 * Builds the hand-drawn shapes as QPainterPaths and paints chalk dust. rect, underline and
 * paintGrain each start a fresh SketchRandom from their seed and draw from it in a fixed order, so
 * one seed always gives the same wobble. ringWithGap and capsule are exact geometry with no
 * randomness. Callers fill or stroke the returned paths themselves; paintGrain paints directly and
 * puts the painter's state back afterwards.
 */
#include "KelvaraApp/Style/Sketch.hpp"

#include "KelvaraApp/Style/SketchRandom.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvara::Sketch {

QPainterPath rect(const QRectF& bounds, double cornerRadius, double wobble, std::string_view seed,
                  double inset) {
    // Insetting first means every corner, mid-point and radius below refers to the shrunken box.
    const QRectF r = bounds.adjusted(inset, inset, -inset, -inset);
    const double minX = r.left(), minY = r.top(), maxX = r.right(), maxY = r.bottom();
    const double midX = r.center().x(), midY = r.center().y();
    // The radius is capped at half the shorter side so the corner segments cannot cross: a 40×20
    // box with cornerRadius 12 uses 10.
    const double radius = std::min(std::min(r.width(), r.height()) * 0.5, cornerRadius);
    const double w = wobble;
    SketchRandom rng(seed);
    auto j = [&rng](double a) {
        return rng.jitter(a);
    };

    QPainterPath path;
    // Each end point draws x, then y, then the control point's jitter: the order is part of the look.
    double x = minX + radius + j(w);
    double y = minY + j(w);
    path.moveTo(x, y);

    x = maxX - radius + j(w);
    y = minY + j(w);
    path.quadTo(QPointF(midX, minY + j(w * 1.6)), QPointF(x, y));

    x = maxX + j(w);
    y = minY + radius + j(w);
    path.quadTo(QPointF(maxX, minY), QPointF(x, y));

    x = maxX + j(w);
    y = maxY - radius + j(w);
    path.quadTo(QPointF(maxX + j(w * 1.6), midY), QPointF(x, y));

    x = maxX - radius + j(w);
    y = maxY + j(w);
    path.quadTo(QPointF(maxX, maxY), QPointF(x, y));

    x = minX + radius + j(w);
    y = maxY + j(w);
    path.quadTo(QPointF(midX, maxY + j(w * 1.6)), QPointF(x, y));

    x = minX + j(w);
    y = maxY - radius + j(w);
    path.quadTo(QPointF(minX, maxY), QPointF(x, y));

    x = minX + j(w);
    y = minY + radius + j(w);
    path.quadTo(QPointF(minX + j(w * 1.6), midY), QPointF(x, y));

    path.closeSubpath();
    return path;
}

QPainterPath underline(const QRectF& bounds, std::string_view seed) {
    SketchRandom rng(seed);
    const double minX = bounds.left(), midY = bounds.center().y(), width = bounds.width();
    QPainterPath path;
    path.moveTo(minX, midY + rng.jitter(1.2));
    // Seven equal segments, each ending at a jittered point on the middle line, with its control
    // halfway back along the segment and jittered further. For width 70, segment 3 ends at minX +
    // 30 with its control at minX + 25.
    for (int i = 1; i <= 7; ++i) {
        const double x = minX + width * i / 7;
        const double endY = midY + rng.jitter(1.6);
        const double controlY = midY + rng.jitter(3.0);
        path.quadTo(QPointF(x - (width / 7) * 0.5, controlY), QPointF(x, endY));
    }
    return path;
}

QPainterPath ringWithGap(const QRectF& bounds, double gapDegrees, double gapCenter) {
    const double radius = std::min(bounds.width(), bounds.height()) * 0.5;
    const QRectF circle(bounds.center().x() - radius, bounds.center().y() - radius, radius * 2, radius * 2);
    // Worked example: a 40° gap centred on 90° gives start 110 and end 430, so the arc sweeps 320°
    // and leaves 40° open around 90°.
    const double start = gapCenter + gapDegrees * 0.5;
    const double end = gapCenter - gapDegrees * 0.5 + 360;
    // Qt measures angles counter-clockwise on screen; the ring's grow clockwise, hence the signs.
    QPainterPath path;
    path.arcMoveTo(circle, -start);
    path.arcTo(circle, -start, -(end - start));
    return path;
}

QPainterPath capsule(const QRectF& bounds) {
    QPainterPath path;
    const double radius = std::min(bounds.width(), bounds.height()) * 0.5;
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

int grainCount(double width, double height) noexcept {
    // One dot per 900 square points. 300×200 gives 66 dots, and 100×100 gives 11, which is raised
    // to 24. An infinite or NaN size takes the 320 cap before reaching the cast.
    const double area = width * height / 900;
    if (!std::isfinite(area)) {
        return 320;
    }
    return static_cast<int>(std::min(std::max(area, 24.0), 320.0));
}

void paintGrain(QPainter& painter, const QRectF& area, std::string_view seed, double opacity) {
    SketchRandom rng(seed);
    const double w = area.width(), h = area.height();
    const int count = grainCount(w, h);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Plus adds the dots' light to what is beneath, so grain only brightens. save and restore put
    // the mode and opacity back for the caller.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setOpacity(painter.opacity() * opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int i = 0; i < count; ++i) {
        // jitter(1) lies in [-1, 0.998], so x and y fall within [0, 0.999] of the area's size and
        // no dot starts outside it. Each dot draws x, then y, then its diameter.
        const double x = w * ((rng.jitter(1) + 1) * 0.5);
        const double y = h * ((rng.jitter(1) + 1) * 0.5);
        // The absolute value of a jitter up to 1.1, plus 0.3, keeps every dot at least 0.3 points
        // wide.
        const double d = std::abs(rng.jitter(1.1)) + 0.3;
        painter.drawEllipse(QRectF(area.left() + x, area.top() + y, d, d));
    }
    painter.restore();
}

} // namespace kelvara::Sketch
