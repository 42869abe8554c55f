#pragma once

#include <QPainterPath>
#include <QRectF>

#include <string_view>

class QPainter;

namespace kelvara::Sketch {

// The wobbly rounded rectangle: 20 draws from a fresh generator per outline, corner controls exactly on
// the corners, a straight chord across the top-left corner. `inset` moves every side in (stroking inside
// the border insets by half the line width).
QPainterPath rect(const QRectF& bounds, double cornerRadius, double wobble, std::string_view seed,
                  double inset = 0);

// The chalk underline: seven quadratic segments across the middle line, 15 draws.
QPainterPath underline(const QRectF& bounds, std::string_view seed);

// A circle with a gap `gapDegrees` wide centred on `gapCenter`; angles grow clockwise on screen from 3
// o'clock.
QPainterPath ringWithGap(const QRectF& bounds, double gapDegrees, double gapCenter);

// A capsule (fully rounded ends) filling `bounds`.
QPainterPath capsule(const QRectF& bounds);

// How many dust dots a grain canvas of this size draws: one per 900 square points, 24 to 320.
int grainCount(double width, double height) noexcept;

// Chalk dust over `area`: white dots 0.3 to 1.4 points wide, added (plus-lighter) at `opacity`.
void paintGrain(QPainter& painter, const QRectF& area, std::string_view seed, double opacity);

} // namespace kelvara::Sketch
