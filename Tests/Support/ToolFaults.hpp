#pragma once

// The ways a tool gives no answer of its own, as fake tools: missing, hanging, killed by a signal, printing
// nonsense with status 0, and printing more than the runner keeps. Each fault is the tool's good answer
// gone wrong, so a reader that ignores the fault reads the answer.

#include "Support/FakeTools.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace vz::test {

enum class ToolFault { missing, hanging, killed, garbage, cut };

struct ToolFaultCase {
    ToolFault fault;
    const char* name;
};
// Every fault once, named for SCOPED_TRACE.
const std::vector<ToolFaultCase>& allToolFaults();

// Installs `tool` in `tools` showing `fault`; `answer` is what the good tool prints (to standard error
// when `onStandardError`, as codesign does) with status `status`. A hanging tool's runs time out after
// ShortToolLimits::hangingLimit; every other tool keeps its caller's time-out.
void installFaultyTool(FakeTools& tools, const std::string& tool, ToolFault fault, const std::string& answer,
                       bool onStandardError = false, int status = 0);

// What a reader says of `tool` showing `fault` under ShortToolLimits: the runner's own words, or the
// unreadable-answer words for nonsense.
std::string faultReason(const std::string& tool, ToolFault fault);

// While alive, output beyond 4 KiB is cut, so the cut needs little output; when it ends, so does the time-out
// cap of every tool installed hanging.
class ShortToolLimits {
public:
    static constexpr std::size_t outputLimit = 4096;
    static constexpr double hangingLimit = 0.3; // seconds a hanging tool runs
    ShortToolLimits();
    ~ShortToolLimits();
    ShortToolLimits(const ShortToolLimits&) = delete;
    ShortToolLimits& operator=(const ShortToolLimits&) = delete;
};

} // namespace vz::test
