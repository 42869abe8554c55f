/*
 * Finds the app's SVG line drawings under :/symbols in the Qt resources, renders them tinted at
 * the painter's pixel density, and caches the results. paint checks has, sizes the image from the
 * bounds and the device pixel ratio, fetches it from the shared DrawnSymbols cache and scales it
 * into place. pixmap reuses paint on a fresh transparent pixmap. Both caches share one mutex, and
 * the resources are registered once, before the first lookup.
 */
#include "KelvaraApp/Style/Symbols.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the registration lives in this file-level
// helper.
static void initSymbolResources() {
    Q_INIT_RESOURCE(symbols);
}

namespace kelvara::Symbols {

namespace {

QString resourcePath(const std::string& name) {
    return QStringLiteral(":/symbols/") + QString::fromStdString(name) + QStringLiteral(".svg");
}

void ensureResources() {
    // A function-local static is initialised once, even with concurrent callers, so the resource
    // is registered only on the first has or names call.
    static const bool done = (initSymbolResources(), true);
    (void)done;
}

void paintFallback(QPainter& painter, const QRectF& bounds, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, std::max(1.0, bounds.width() / 14), Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = bounds.width() * 0.1;
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), 2, 2);
    QFont font = painter.font();
    font.setPixelSize(std::max(6, static_cast<int>(bounds.height() * 0.6)));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(bounds, Qt::AlignCenter, QStringLiteral("?"));
    painter.restore();
}

// Symbols tinted and drawn at one pixel size and scale. The screens paint the same few dozen symbols on
// every repaint, and parsing and drawing the SVG each time showed in every frame. Kept by name, pixel size,
// scale and colour; the least recently used go past a few megabytes.
class DrawnSymbols {
public:
    QImage get(const std::string& name, QSize pixels, double scale, const QColor& color) {
        const Key key{name, pixels.width(), pixels.height(), scale, color.rgba()};
        {
            const std::lock_guard lock(mutex_);
            if (const auto found = index_.find(key); found != index_.end()) {
                // Moving the hit to the front marks it most recently used, so the back of order_
                // is always the next entry to go.
                order_.splice(order_.begin(), order_, found->second);
                return found->second->second;
            }
        }
        // Rendering happens outside the lock so other threads can read the cache meanwhile. Two
        // threads missing the same key may both draw it.
        QImage image = draw(name, pixels, color);
        image.setDevicePixelRatio(scale);
        const std::lock_guard lock(mutex_);
        // Rechecked because another thread may have stored this key while the lock was free. In
        // that case this image is returned but not stored.
        if (index_.find(key) == index_.end()) {
            order_.emplace_front(key, image);
            index_.emplace(key, order_.begin());
            bytes_ += image.sizeInBytes();
            // Evicts from the least recently used end until the total is under 8 MB, but never the
            // entry just added. A single image larger than the limit is therefore kept until the
            // next insert.
            while (bytes_ > maxBytes && order_.size() > 1) {
                bytes_ -= order_.back().second.sizeInBytes();
                index_.erase(order_.back().first);
                order_.pop_back();
            }
        }
        return image;
    }

    bool has(const std::string& name) {
        const std::lock_guard lock(mutex_);
        const auto found = known_.find(name);
        if (found != known_.end()) {
            return found->second;
        }
        // Both found and missing names are remembered, so each name costs one resource lookup. An
        // empty name counts as unknown without any lookup.
        const bool exists = !name.empty() && QFile::exists(resourcePath(name));
        known_.emplace(name, exists);
        return exists;
    }

private:
    using Key = std::tuple<std::string, int, int, double, QRgb>;
    static constexpr qsizetype maxBytes = 8 * 1024 * 1024;

    static QImage draw(const std::string& name, QSize pixels, const QColor& color) {
        QSvgRenderer renderer(resourcePath(name));
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // The drawings are black lines; tinting keeps their alpha and takes the colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
        return image;
    }

    std::mutex mutex_;
    std::list<std::pair<Key, QImage>> order_;
    std::map<Key, std::list<std::pair<Key, QImage>>::iterator> index_;
    std::map<std::string, bool> known_;
    qsizetype bytes_ = 0;
};

DrawnSymbols& drawnSymbols() {
    static DrawnSymbols symbols;
    return symbols;
}

} // namespace

bool has(const std::string& name) {
    ensureResources();
    return drawnSymbols().has(name);
}

std::vector<std::string> names() {
    ensureResources();
    std::vector<std::string> out;
    for (const QString& file : QDir(QStringLiteral(":/symbols")).entryList(QDir::Files, QDir::Name)) {
        // chopped(4) drops the ".svg" suffix, so the names match what has and paint take.
        out.push_back(file.chopped(4).toStdString());
    }
    return out;
}

void paint(QPainter& painter, const QRectF& bounds, const std::string& name, const QColor& color) {
    if (bounds.isEmpty()) {
        return;
    }
    if (!has(name)) {
        paintFallback(painter, bounds, color);
        return;
    }
    // The scale never drops below 1, and a painter without a device counts as 1.
    const double scale = std::max(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // Pixel size rounds up: 13×13 bounds need 20×20 pixels at scale 1.5 and exactly 26×26 at scale
    // 2.
    const QSize pixels(static_cast<int>(std::ceil(bounds.width() * scale)),
                       static_cast<int>(std::ceil(bounds.height() * scale)));
    const QImage image = drawnSymbols().get(name, pixels, scale, color);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The image carries the scale as its device pixel ratio, so drawImage fits it into bounds
    // given in points.
    painter.drawImage(bounds, image);
    painter.restore();
}

QPixmap pixmap(const std::string& name, int side, const QColor& color, double devicePixelRatio) {
    // A side of 16 at ratio 2 gives a 32-pixel pixmap. With the ratio set on it, paint reads 2
    // from the device and renders at 32 pixels instead of scaling up a 16-pixel image.
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QPixmap out(pixels, pixels);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&out);
    paint(painter, QRectF(0, 0, side, side), name, color);
    return out;
}

} // namespace kelvara::Symbols
