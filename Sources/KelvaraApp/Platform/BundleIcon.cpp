#include "KelvaraApp/Platform/BundleIcon.hpp"

#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>

namespace kelvara {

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
    if (QFileInfo(name).suffix().isEmpty()) {
        name += QStringLiteral(".icns");
    }
    const QString file = QDir(bundlePath).filePath(QStringLiteral("Contents/Resources/") + name);
    if (!QFileInfo(file).isFile()) {
        return std::nullopt;
    }
    return file;
}

QIcon bundleIcon(const QString& bundlePath) {
    if (const auto file = bundleIconFile(bundlePath)) {
        QIcon icon(*file);
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            return icon;
        }
    }
    QIcon generic = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (generic.isNull()) {
        generic = QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
    }
    return generic;
}

} // namespace kelvara
