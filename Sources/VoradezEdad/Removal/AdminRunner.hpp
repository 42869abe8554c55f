#pragma once

#include "VoradezEdad/Core/Shell.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vz::AdminRunner {

// Removes protected paths with one elevation of rights: system launch daemons among them are booted out
// first, then everything goes through the privileged session's root helper (or its one-time fallback).
// Status 0 when the helper (or fallback) reported success; callers look at every path again afterwards.
// An empty list returns status 0 at once. A cancelled prompt ends the whole call: no further prompt.
Shell::Result remove(const std::vector<std::string>& paths);

// `remove`, and then which of the paths it took away, one answer per path in their order. Root removes an
// entry from the folder it walks to (folder by folder, never through a link), so an entry counts as gone
// only when that same folder, looked at before and after, no longer holds it: a folder swapped on the
// way meanwhile never makes an entry look gone because the way now leads elsewhere. An entry whose way
// was already missing before is gone; one whose way went during the removal is gone when an entry above
// it in the same list went. `alreadyGone` tells, of those gone, the ones that were not there before the
// removal: nothing of them was removed by it.
struct Removal {
    Shell::Result result;
    std::vector<bool> gone;
    std::vector<bool> alreadyGone;
};
Removal removeAndLook(const std::vector<std::string>& paths);

// Why administrator rights cannot remove `path`, in words; absent when they may. Rights change only what
// lies in the folders the privileged session may act under (its path rule, on the path and on the way to
// its folder, which root never takes through a link), and never an item locked against change, or one in a
// folder so locked: no password can help those, so they are never queued for one nor retried with one.
std::optional<std::string> whyRightsCannotHelp(const std::string& path);
inline constexpr const char* outsideRightsReason = "Outside the folders administrator rights may change";
inline constexpr const char* lockedReason =
    "Locked against every change \u2014 not even administrator rights can remove it";

} // namespace vz::AdminRunner
