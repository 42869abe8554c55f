#pragma once

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/PermissionKind.hpp"

#include <string>

namespace vz {

namespace SystemPermissions {
// Whether the privacy database can be read: unknown when it does not exist.
PermissionState fullDiskAccess(const Paths& paths);
std::string settingsURL(PermissionKind kind);
// Asks System Events for consent; blocks up to 30 s.
PermissionState requestAutomation();
void sendTestNotification();
} // namespace SystemPermissions

} // namespace vz
