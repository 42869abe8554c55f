#pragma once

#include "VoradezEdad/Core/Paths.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vz {

enum class PermissionKind { fullDisk, automation, notifications, agent, adminBatch };
inline constexpr std::array allPermissionKinds{PermissionKind::fullDisk, PermissionKind::automation,
                                               PermissionKind::notifications, PermissionKind::agent,
                                               PermissionKind::adminBatch};
std::string rawValue(PermissionKind kind);
std::optional<PermissionKind> permissionKindFromRaw(std::string_view text);
std::string title(PermissionKind kind);
std::string icon(PermissionKind kind);
std::string detail(PermissionKind kind);
bool required(PermissionKind kind);

enum class PermissionState { granted, denied, unknown, off };
std::string rawValue(PermissionState state);
std::optional<PermissionState> permissionStateFromRaw(std::string_view text);
std::string label(PermissionState state);

namespace SystemPermissions {
// Whether the privacy database can be read: unknown when it does not exist.
PermissionState fullDiskAccess(const Paths& paths);
std::string settingsURL(PermissionKind kind);
// Asks System Events for consent; blocks up to 30 s.
PermissionState requestAutomation();
void sendTestNotification();
} // namespace SystemPermissions

} // namespace vz
