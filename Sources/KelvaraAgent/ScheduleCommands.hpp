#pragma once

#include "AgentCommands.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace vz::agent {

// The command words of the schedules and the space insights: run-scheduled, run-rule, forecast, growth
// and rules. Returns the exit status, or nothing when the command word is not one of these.
std::optional<int> runScheduleCommand(const Invocation& invocation, std::ostream& out);

// One line "<UTC time, ISO 8601> <message>", flushed at once so that it reaches the log file while the
// agent is still running.
void stamp(std::ostream& out, const std::string& message);

} // namespace vz::agent
