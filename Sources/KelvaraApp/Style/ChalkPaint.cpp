/*
 * Chalk-style drawing helpers built on Sketch's jittered paths, Symbols' glyphs and the Chalk
 * palette. Each function leaves the painter's state as it found it, either by saving and restoring
 * around its changes or by going through `stroke`, which does. Cards, tiles and underlines all
 * reach `stroke` for their lines. `board` draws its layers in horizontal bands limited to the
 * exposed area.
 */
#include "KelvaraApp/Style/ChalkPaint.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Sketch.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace kelvara::ChalkPaint {

void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, double width,
            const std::vector<double>& dashes) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // The `width > 0` check avoids dividing by zero, so a dashed pattern at zero width stays
    // solid. At width 1.2, dashes {7, 5} become about 5.83 and 4.17 pen widths.
    if (!dashes.empty() && width > 0) {
        // Qt measures dashes in pen widths.
        QList<qreal> pattern;
        for (double d : dashes) {
            pattern.append(d / width);
        }
        pen.setDashPattern(pattern);
        pen.setDashOffset(0);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen);
    painter.drawPath(path);
    painter.restore();
}

void panel(QPainter& painter, const QRectF& bounds, const Panel& style) {
    const QPainterPath shape = Sketch::rect(bounds, style.radius, 1.6, style.seed);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    if (style.filled) {
        // The tint is laid down at 7%, then a dark panel colour at 55% is multiplied over it,
        // which darkens whatever lies beneath. Source-over is restored before the grain so the
        // grain composes normally.
        painter.fillPath(shape, Chalk::withOpacity(style.tint, 0.07));
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillPath(shape, Chalk::withOpacity(Chalk::panel(), 0.55));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // IntersectClip keeps any clip the caller already set, and the restore below lifts this clip
    // again.
    painter.setClipPath(shape, Qt::IntersectClip);
    // The grain gets its own derived seed, so its specks do not follow the fill's jitter.
    Sketch::paintGrain(painter, bounds, style.seed + "g", 0.05);
    painter.restore();

    const QPainterPath outline =
        Sketch::rect(bounds, style.radius, 1.6, style.seed + "b", style.lineWidth / 2);
    // The outline is drawn after the restore, so it is neither clipped to the shape nor affected
    // by the multiply mode.
    stroke(painter, outline, Chalk::withOpacity(style.tint, 0.5), style.lineWidth,
           style.dashed ? std::vector<double>{7, 5} : std::vector<double>{});
}

void board(QPainter& painter, const QRectF& bounds, const QRectF& exposed) {
    painter.save();
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
    gradient.setColorAt(0, Chalk::board());
    gradient.setColorAt(1, Chalk::boardDeep());

    // Straight one-pixel lines: drawn as lines, not as a path filled span by span.
    QList<QLineF> grid;
    const double width = bounds.width(), height = bounds.height();
    // Grid lines go every 46 points from the top-left of `bounds` and cover the whole board,
    // whatever `exposed` is; for example, a width of 100 gives lines at 0, 46 and 92. The banded
    // clip below limits what actually gets drawn.
    for (double x = 0; width > 0 && x < width; x += 46) {
        grid.append(QLineF(bounds.left() + x, bounds.top(), bounds.left() + x, bounds.top() + height));
    }
    for (double y = 0; height > 0 && y < height; y += 46) {
        grid.append(QLineF(bounds.left(), bounds.top() + y, bounds.left() + width, bounds.top() + y));
    }
    QPen line(QColor::fromRgbF(1, 1, 1, 0.018f), 1);
    // A cosmetic pen stays one device pixel wide under any transform.
    line.setCosmetic(true);

    // The vignette has a fixed radius of 900. It is clear out to 240, then darkens to 28% black at
    // 900; beyond that the gradient's default padding keeps the last colour.
    QRadialGradient vignette(bounds.center(), 900);
    vignette.setColorAt(0, Qt::transparent);
    vignette.setColorAt(240.0 / 900.0, Qt::transparent);
    vignette.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.28f));

    // In bands of a few dozen rows, and only those `exposed` touches. Qt's raster painter hands every fill
    // of more rows than that to its thread pool and waits for it; for the grid's thin lines, fed to it a few
    // hundred pixels at a time, waking those threads cost twenty times the drawing (13 ms against 0.7 for a
    // 1040 x 734 board).
    constexpr double band = 64;
    // A null `exposed` means repaint the whole board; otherwise only the part that lies inside
    // `bounds`.
    const QRectF asked = exposed.isNull() ? bounds : exposed & bounds;
    const auto eachBand = [&](auto&& draw) {
        // Bands are aligned to multiples of 64 measured from the top of `bounds`, so the strips
        // are the same whatever area a repaint asks for. With the top at 0 and the asked area
        // starting at 150, floor(150 / 64) = 2, so the first band starts at 128, then 192, and so
        // on up to the asked bottom.
        const double first = bounds.top() + std::floor((asked.top() - bounds.top()) / band) * band;
        // An empty asked area runs no band at all.
        for (double top = first; !asked.isEmpty() && top < asked.bottom(); top += band) {
            // The last strip is cut short at the bottom of `bounds`.
            const QRectF strip(bounds.left(), top, width, std::min(band, bounds.bottom() - top));
            painter.save();
            painter.setClipRect(strip, Qt::IntersectClip);
            draw(strip);
            painter.restore();
        }
    };
    eachBand([&](const QRectF& strip) {
        painter.fillRect(strip, gradient);
        // Antialiasing goes off only inside the band's save and restore, so the grid lines land
        // crisply on whole pixels.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(line);
        painter.drawLines(grid);
    });
    // Specks a few pixels wide: never more rows than the painter keeps to itself.
    Sketch::paintGrain(painter, bounds, "board", 0.035);
    eachBand([&](const QRectF& strip) { painter.fillRect(strip, vignette); });
    painter.restore();
}

void iconTile(QPainter& painter, const QPointF& origin, double side, const std::string& symbol,
              const QColor& color, const std::string& seed) {
    const QRectF tile(origin, QSizeF(side, side));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Fill and outline use different seeds, and the corner radius is 0.3 of the side. A side of 40
    // gives a radius of 12 and an 18-point glyph, centred in the tile.
    painter.fillPath(Sketch::rect(tile, side * 0.3, 1.2, seed), Chalk::withOpacity(color, 0.16));
    stroke(painter, Sketch::rect(tile, side * 0.3, 1.2, seed + "s", 0.7), Chalk::withOpacity(color, 0.75),
           1.4);
    const double glyph = side * 0.45;
    Symbols::paint(painter,
                   QRectF(tile.center().x() - glyph / 2, tile.center().y() - glyph / 2, glyph, glyph), symbol,
                   color);
    painter.restore();
}

namespace {

// The first `share` of a curve's length, for a stroke that draws itself. The curve is flattened and
// measured once: asking the path for each point by its share of the length measures the whole curve
// anew every time, which in an entrance is every frame.
QPainterPath leadingPart(const QPainterPath& curve, double share) {
    // Only the first subpath is measured and drawn; any later subpaths are dropped.
    const QList<QPolygonF> pieces = curve.toSubpathPolygons();
    if (pieces.isEmpty() || pieces.front().isEmpty()) {
        return {};
    }
    const QPolygonF& points = pieces.front();
    double total = 0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        total += QLineF(points[i - 1], points[i]).length();
    }
    // Whole segments are added until one is at least as long as what remains, and that one is cut
    // part way. With a total of 100 and a share of 0.3, 30 points remain: segments of 20 and 25
    // give the first 20 whole and 10/25 = 0.4 of the second.
    double left = total * share;
    QPainterPath path(points.front());
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QLineF piece(points[i - 1], points[i]);
        const double length = piece.length();
        if (length >= left) {
            // A zero-length segment reached with nothing left is cut at its start instead of
            // dividing by zero.
            path.lineTo(piece.pointAt(length > 0 ? left / length : 0));
            break;
        }
        path.lineTo(points[i]);
        left -= length;
    }
    return path;
}

} // namespace

void focusRing(QPainter& painter, const QRectF& bounds, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Chalk::withOpacity(Chalk::sky(), 0.9), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void underline(QPainter& painter, const QRectF& bounds, const std::string& seed, const QColor& color,
               double progress) {
    // Values outside 0–1 are clamped. Zero progress or a zero-width box draws nothing. At 1 the
    // full path is stroked as it is, which skips the measuring.
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress <= 0 || bounds.width() <= 0) {
        return;
    }
    const QPainterPath full = Sketch::underline(bounds, seed);
    stroke(painter, progress < 1 ? leadingPart(full, progress) : full, Chalk::withOpacity(color, 0.85), 2.4);
}

void curvedText(QPainter& painter, const QPointF& centre, const QString& text, double radius,
                const QFont& font, const QColor& color, double centerAngle, double spacingDegrees) {
    const qsizetype count = text.size();
    if (count == 0) {
        return;
    }
    // This is the whole angular span, centred on `centerAngle`. Five letters 10° apart span 40°,
    // so at 90° the first letter sits at 110° and the last at 70°. With y pointing down, 110° lies
    // left of the bottom, so the text runs left to right there.
    const double total = spacingDegrees * static_cast<double>(count - 1);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(color);
    for (qsizetype i = 0; i < count; ++i) {
        const double degrees = centerAngle + total * 0.5 - spacingDegrees * static_cast<double>(i);
        const double radians = degrees * M_PI / 180;
        const QString letter = text.mid(i, 1);
        painter.save();
        painter.translate(centre + QPointF(std::cos(radians) * radius, std::sin(radians) * radius));
        // At 90° the turn is zero, so a letter at the bottom stands upright.
        painter.rotate(degrees - 90);
        const double width = metrics.horizontalAdvance(letter);
        // Each letter is centred on its own point on the circle, in a box as wide as its advance
        // and as tall as the line height.
        painter.drawText(QRectF(-width / 2, -metrics.height() / 2, width, metrics.height()), Qt::AlignCenter,
                         letter);
        painter.restore();
    }
    painter.restore();
}

void brandMark(QPainter& painter, const QRectF& bounds) {
    // Loaded once per process, and null when the resource is absent.
    static const QImage icon = [] {
        const QString path = QStringLiteral(":/images/AppIcon.png");
        return QFile::exists(path) ? QImage(path) : QImage();
    }();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!icon.isNull()) {
        // The image is stretched to fill `bounds` as given, without keeping its aspect ratio.
        painter.drawImage(bounds, icon);
    } else {
        // The fallback symbol is 0.7 of the shorter side, centred in `bounds`.
        const double side = std::min(bounds.width(), bounds.height()) * 0.7;
        Symbols::paint(painter,
                       QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side),
                       "sparkles", Chalk::pink());
    }
    painter.restore();
}

} // namespace kelvara::ChalkPaint
