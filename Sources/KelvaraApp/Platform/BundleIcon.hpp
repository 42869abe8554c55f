#pragma once

#include <QString>

#include <optional>

class QIcon;

namespace kelvara {

// The icon file an application bundle names in its Info.plist ("CFBundleIconFile", ".icns" added when
// the name has no extension), inside "Contents/Resources"; none when it names none or the file is missing.
std::optional<QString> bundleIconFile(const QString& bundlePath);

// The icon of an application without one of its own, drawn at whatever size is asked.
QIcon genericApplicationIcon();

// That file read as an icon, else the generic application icon (never a null icon).
QIcon bundleIcon(const QString& bundlePath);

} // namespace kelvara
