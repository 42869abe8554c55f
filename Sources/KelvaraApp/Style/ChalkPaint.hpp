#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

#include <string>
#include <vector>

class QPainter;

namespace kelvara::ChalkPaint {

// The hand-drawn card: optional faint fill, dust clipped to the outline, and an outline drawn with its
// own seed (seed + "b") so fill and stroke never line up exactly.
struct Panel {
    QColor tint;
    std::string seed;
    double radius = 12;
    bool filled = true;
    bool dashed = false;
    double lineWidth = 1.2;
};
void panel(QPainter& painter, const QRectF& bounds, const Panel& style);

// The blackboard: gradient, 46-point grid, dust and vignette. A repaint passes the part it needs as
// `exposed`; the rest of `bounds` is then left alone.
void board(QPainter& painter, const QRectF& bounds, const QRectF& exposed = {});

// A chalk stroke of `path`: rounded caps, mitred joins (limit 10); `dashes` in points, empty for solid.
void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, double width,
            const std::vector<double>& dashes = {});

// The tinted icon tile: fill, outline (seed + "s") and the symbol, `side` points square at `origin`.
void iconTile(QPainter& painter, const QPointF& origin, double side, const std::string& symbol,
              const QColor& color, const std::string& seed);

// The keyboard's place: a clear sky ring just outside `bounds`, the same on every control and list row.
void focusRing(QPainter& painter, const QRectF& bounds, double radius);

// The chalk underline of a title, drawn from its left end up to `progress` (0...1) of its length.
void underline(QPainter& painter, const QRectF& bounds, const std::string& seed, const QColor& color,
               double progress);

// Letters laid one by one on a circle around `centre`, centred on `centerAngle` (degrees, 0 at 3 o'clock,
// growing clockwise) and `spacingDegrees` apart, each turned to follow the circle; along the bottom
// (90°) the text reads left to right, upright.
void curvedText(QPainter& painter, const QPointF& centre, const QString& text, double radius,
                const QFont& font, const QColor& color, double centerAngle, double spacingDegrees);

// The product mark in a `side` square: the "AppIcon" image when the app carries one, else a pink sparkles
// symbol at 0.7 of the side.
void brandMark(QPainter& painter, const QRectF& bounds);

} // namespace kelvara::ChalkPaint
