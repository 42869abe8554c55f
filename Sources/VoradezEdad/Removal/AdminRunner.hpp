#pragma once

#include "VoradezEdad/Core/Shell.hpp"

#include <string>
#include <vector>

namespace vz::AdminRunner {

// Removes protected paths with one elevation of rights: system launch daemons among them are booted out
// first, then everything goes through the privileged session's root helper (or its one-time fallback).
// Status 0 when the helper (or fallback) reported success; callers look at every path again afterwards.
// An empty list returns status 0 at once. A cancelled prompt ends the whole call: no further prompt.
Shell::Result remove(const std::vector<std::string>& paths);

} // namespace vz::AdminRunner
