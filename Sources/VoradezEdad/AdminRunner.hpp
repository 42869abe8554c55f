#pragma once

#include "Shell.hpp"

#include <string>
#include <vector>

namespace vz::AdminRunner {

// Runs `script` once as root through the system's administrator password prompt ("ztv Kelvara: " +
// `prompt`). Never throws: a missing prompt tool gives 127, a time-out -1, a cancelled prompt the
// prompt tool's own status and text ("User canceled. (-128)").
Shell::Result oneShot(const std::string& script, const std::string& prompt);

// Removes protected paths with one elevation of rights: system launch daemons among them are booted out
// first, then everything goes through the privileged session's root helper (or its one-time fallback).
// Status 0 when the helper (or fallback) reported success; callers look at every path again afterwards.
// An empty list returns status 0 at once. A cancelled prompt ends the whole call: no further prompt.
Shell::Result remove(const std::vector<std::string>& paths);

// `text` made safe inside an AppleScript string literal: backslashes doubled, then double quotes escaped.
std::string appleScriptEscaped(const std::string& text);
// `text` as one shell word in single quotes ('\'' for each quote inside).
std::string shellQuoted(const std::string& text);

} // namespace vz::AdminRunner
