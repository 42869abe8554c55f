/*
 * Builds fake tools that each fail in one way, lists those faults, and gives the reason a reader
 * should report for each. installFaultyTool writes a script into the FakeTools folder and, for a
 * hanging tool, sets a per-tool time-out on the shell runner. ShortToolLimits lowers the runner's
 * output cap while it lives and clears both caps when it ends, so faulty tools are meant to run
 * inside its lifetime.
 */
#include "Support/ToolFaults.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <filesystem>

namespace vz::test {

const std::vector<ToolFaultCase>& allToolFaults() {
    static const std::vector<ToolFaultCase> faults = {{ToolFault::missing, "missing"},
                                                      {ToolFault::hanging, "hanging"},
                                                      {ToolFault::killed, "killed by a signal"},
                                                      {ToolFault::garbage, "nonsense with status 0"},
                                                      {ToolFault::cut, "output cut at the limit"}};
    return faults;
}

void installFaultyTool(FakeTools& tools, const std::string& tool, ToolFault fault, const std::string& answer,
                       bool onStandardError, int status) {
    const std::string to = onStandardError ? " >&2" : "";
    // The answer is shell-quoted and printed without a trailing newline, so the good part of the
    // output is exactly `answer`.
    const std::string print = "printf '%s' " + Text::shellQuoted(answer) + to + "\n";
    switch (fault) {
    case ToolFault::missing:
        // Besides removing the script, this drops any time-out cap that an earlier hanging install
        // of the same tool left behind.
        std::filesystem::remove(tools.folder() + "/" + tool);
        Shell::setTimeoutLimitForTesting(tool, std::nullopt);
        return;
    case ToolFault::hanging:
        // exec: the time-out's signal reaches the sleeper itself, which holds the pipes.
        tools.addScript(tool, print + "exec sleep 30\n");
        // Only the hanging tool is cut short: the others answer however slowly a busy machine runs them.
        Shell::setTimeoutLimitForTesting(tool, ShortToolLimits::hangingLimit);
        return;
    case ToolFault::killed:
        // The answer is printed first, then the script kills its own shell, so `status` never
        // reaches the runner.
        tools.addScript(tool, print + "kill -9 $$\n");
        return;
    case ToolFault::garbage:
        // Ignores both `answer` and `status`.
        tools.addScript(tool, "printf '\\001\\377 nonsense { ] 42 =\\n'" + to + "\nexit 0\n");
        return;
    case ToolFault::cut:
        // The whole answer first, then line feeds past the limit: only the cut is wrong with it.
        tools.addScript(tool, print + "head -c " + std::to_string(2 * ShortToolLimits::outputLimit) +
                                  " /dev/zero | tr '\\000' '\\n'" + to + "\nexit " + std::to_string(status) +
                                  "\n");
        return;
    }
}

std::string faultReason(const std::string& tool, ToolFault fault) {
    switch (fault) {
    case ToolFault::missing:
        return tool + " is not on this system";
    case ToolFault::hanging:
        return tool + " timed out after 0s";
    case ToolFault::killed:
        return tool + " was stopped by signal 9";
    case ToolFault::garbage:
        return tool + " gave an answer that could not be read";
    case ToolFault::cut:
        return tool + " printed more output than could be read";
    }
    // Reached only for a value outside the enum.
    return {};
}

ShortToolLimits::ShortToolLimits() {
    Shell::setOutputLimitForTesting(outputLimit);
}

ShortToolLimits::~ShortToolLimits() {
    // Called without a tool name: this clears the cap of every tool that was installed hanging.
    Shell::setTimeoutLimitForTesting(std::nullopt);
    Shell::setOutputLimitForTesting(std::nullopt);
}

} // namespace vz::test
