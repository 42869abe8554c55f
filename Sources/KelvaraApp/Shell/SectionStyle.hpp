#pragma once

#include "KelvaraApp/Model/SidebarItem.hpp"

#include <QColor>

namespace kelvara::Chalk {

// The fixed accent of a sidebar section; Terms & Privacy alone is drawn in dust.
QColor color(SidebarItem section);

} // namespace kelvara::Chalk
