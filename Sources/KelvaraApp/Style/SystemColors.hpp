#pragma once

#include <QColor>

namespace kelvara::SystemColors {

// The desktop's own signal colours (severity, warnings, granted or not), fixed once here so every screen
// that uses "orange" means the same orange on the dark board, whatever the desktop theme says.
QColor orange();
QColor green();
QColor red();
QColor yellow();
QColor accent();
QColor blue(); // the same blue as the accent
QColor purple();
QColor teal();
QColor secondary();
// The faint fill of standard tiles and rows (a quaternary fill at the given opacity).
QColor fill(double opacity);

} // namespace kelvara::SystemColors
