/*
 * Declares the permissions the app asks for and the states each can be in, with functions that
 * turn each one into its stored key, title, icon, detail, label or required flag and back. The
 * enums' declaration order matters, because the tables behind these functions are indexed by each
 * value's integer.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vz {

// The permissions the app asks for, their states, and the words and symbols it shows for them.
enum class PermissionKind { fullDisk, automation, notifications, agent, adminBatch };
// Lists every kind in declaration order, for code that walks all permissions.
inline constexpr std::array allPermissionKinds{PermissionKind::fullDisk, PermissionKind::automation,
                                               PermissionKind::notifications, PermissionKind::agent,
                                               PermissionKind::adminBatch};
std::string rawValue(PermissionKind kind);
std::optional<PermissionKind> permissionKindFromRaw(std::string_view text);
std::string title(PermissionKind kind);
std::string icon(PermissionKind kind);
std::string detail(PermissionKind kind);
bool required(PermissionKind kind);

// The order granted, denied, unknown, off is the order of the state table's rows.
enum class PermissionState { granted, denied, unknown, off };
std::string rawValue(PermissionState state);
std::optional<PermissionState> permissionStateFromRaw(std::string_view text);
std::string label(PermissionState state);

} // namespace vz
