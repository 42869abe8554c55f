#pragma once

#include <QColor>

namespace kelvara::SystemColors {

// The desktop's fixed status colours (their dark-appearance values), for good-or-bad tints that must read
// the same on every screen, apart from the chalk sticks.
QColor blue();
QColor green();
QColor red();
QColor orange();
QColor purple();
QColor teal();

} // namespace kelvara::SystemColors
