/*
 * Finds an application bundle's own icon file and falls back to a drawn generic icon.
 * bundleIconFile reads the bundle's Info.plist through the inventory, accepts only a bare file
 * name, adds ".icns" when the name has no extension and checks that the file exists under
 * Contents/Resources. bundleIcon loads that file and turns to genericApplicationIcon when nothing
 * usable loads. The generic icon is an icon engine that paints vector shapes at whatever size is
 * asked, so no bitmap is ever scaled.
 */
#include "KelvaraApp/Platform/BundleIcon.hpp"

#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kelvara {

namespace {

// The icon of an application that has none of its own: a tile with a window on it, drawn for the size
// asked, so it fills a 56-point box as sharply as a 16-point one.
class GenericApplicationIcon final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The shorter side sets a square tile, centred along the longer side and inset by 6% of
        // the side on every edge. Example: a 100x60 rect gives side 60, a tile at x 23.6 and y
        // 3.6, 52.8 wide and high.
        const qreal side = std::min(rect.width(), rect.height());
        const QRectF tile(rect.x() + (rect.width() - side) / 2 + side * 0.06,
                          rect.y() + (rect.height() - side) / 2 + side * 0.06, side * 0.88, side * 0.88);
        // save and restore wrap the antialiasing, opacity, pen and brush changes, so the caller's
        // painter comes back unchanged.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Disabled draws the same shapes at lower opacity; every other mode draws identically.
        if (mode == QIcon::Disabled) {
            painter->setOpacity(0.45);
        }
        QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
        fill.setColorAt(0, QColor(0x8a, 0x95, 0xa3));
        fill.setColorAt(1, QColor(0x55, 0x5f, 0x6b));
        // The outline widens with the icon but never drops below one pixel: at 16 px, side / 48 is
        // a third, so it becomes 1.
        painter->setPen(QPen(QColor(0x2d, 0x33, 0x3a), std::max<qreal>(1, side / 48)));
        painter->setBrush(fill);
        painter->drawRoundedRect(tile, side * 0.2, side * 0.2);
        // The window: a light pane with a title bar.
        const QRectF pane = tile.adjusted(side * 0.18, side * 0.22, -side * 0.18, -side * 0.2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xee, 0xf1, 0xf4));
        painter->drawRoundedRect(pane, side * 0.05, side * 0.05);
        painter->setBrush(QColor(0x3f, 0x48, 0x53));
        // The title bar's edge is a strip across the pane at 22% of its height, at least one pixel
        // thick.
        painter->drawRect(QRectF(pane.left(), pane.top() + pane.height() * 0.22, pane.width(),
                                 std::max<qreal>(1, side / 40)));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // A transparent pixmap of exactly the asked size, painted over its whole area; actualSize
        // returns the same size, so Qt has no reason to rescale it.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // The engine holds no state, so a fresh instance is a full copy.
    QIconEngine* clone() const override { return new GenericApplicationIcon; }
};

} // namespace

// Returns none at each failed step: Info.plist unreadable, CFBundleIconFile missing or empty, a
// name with a slash or one that is "." or "..", or no regular file at the joined path.
std::optional<QString> bundleIconFile(const QString& bundlePath) {
    const auto info = vz::AppInventory::readInfo(bundlePath.toStdString());
    if (!info) {
        return std::nullopt;
    }
    const auto entry = info->find("CFBundleIconFile");
    if (entry == info->end() || !entry->second || entry->second->empty()) {
        return std::nullopt;
    }
    QString name = QString::fromStdString(*entry->second);
    // The name is the bundle's own text: only a plain file name inside Resources is followed.
    if (name.contains(QLatin1Char('/')) || name == u".." || name == u".") {
        return std::nullopt;
    }
    // "AppIcon" becomes "AppIcon.icns"; "AppIcon.png" is kept as it is.
    if (QFileInfo(name).suffix().isEmpty()) {
        name += QStringLiteral(".icns");
    }
    const QString file = QDir(bundlePath).filePath(QStringLiteral("Contents/Resources/") + name);
    if (!QFileInfo(file).isFile()) {
        return std::nullopt;
    }
    return file;
}

QIcon genericApplicationIcon() {
    return QIcon(new GenericApplicationIcon);
}

QIcon bundleIcon(const QString& bundlePath) {
    if (const auto file = bundleIconFile(bundlePath)) {
        // A file QIcon cannot read gives a null icon or one with no sizes; both fall through to
        // the generic icon.
        QIcon icon(*file);
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            return icon;
        }
    }
    return genericApplicationIcon();
}

} // namespace kelvara
