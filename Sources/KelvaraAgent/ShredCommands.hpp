#pragma once

#include "AgentCommands.hpp"
#include "Terminal.hpp"

#include <optional>
#include <ostream>

namespace vz::agent {

// The Shredder's command words: shred-watch, shred-now and shred-history. Returns the exit status, or
// nothing when the command word is not one of these.
std::optional<int> runShredCommand(const Invocation& invocation, Terminal& out, Terminal& err);

} // namespace vz::agent
