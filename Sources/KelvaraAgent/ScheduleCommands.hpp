#pragma once

#include "AgentCommands.hpp"
#include "Terminal.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace vz::agent {

// The command words of the schedules and the space insights: run-scheduled, run-rule, forecast, growth
// and rules. Returns the exit status, or nothing when the command word is not one of these.
std::optional<int> runScheduleCommand(const Invocation& invocation, Terminal& out, Terminal& err);

// A whole decimal number with an optional sign and nothing else; absent for anything else, also a number
// beyond 64 bits.
std::optional<std::int64_t> wholeNumber(const std::string& text);

} // namespace vz::agent
