#pragma once

// Runs the built agent as a user would: its own process, HOME set to a fake home, the fake tools first on
// the search path (and in place of the fixed tool folders, through the test build's seam).

#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vz::test {

struct AgentRun {
    int status = -1;                  // the exit status; -1 when it did not exit normally
    std::string out;                  // everything written to standard output
    std::string err;                  // everything written to standard error
    std::int64_t peakMemoryBytes = 0; // the agent's largest resident size
};

// The built agent's path; empty when the agent is not part of this build.
std::string agentProgram();

// `homeAs`, when given, is how HOME spells the home folder (a link to it, say).
AgentRun runAgent(const TestHome& home, const FakeTools& tools, std::vector<std::string> args,
                  const std::string& homeAs = {});

// The same as the user `user` (its group the same number), for a test running as root: the agent acts as
// that user with the fixture home as HOME. The temporary folders on the way to the home are opened to the
// user's search (never to listing); a status of -1 when another folder bars the way.
AgentRun runAgentAs(uid_t user, const TestHome& home, const FakeTools& tools, std::vector<std::string> args);

// Starts the agent as runAgent does, with its output thrown away, and returns its process id at once
// (-1 when it could not be started), for a test that ends it when it chooses; reap it with waitpid.
int startAgent(const TestHome& home, const FakeTools& tools, std::vector<std::string> args);

// The lines of an output, each without its line end; an empty line counts.
std::vector<std::string> linesOf(const std::string& text);

// What in one printed line could act on a terminal or pass for other text, described; empty when nothing
// does. Invalid UTF-8, a control character (a tab only where `tabs` allows), a C1 control, a line or
// paragraph separator, a direction embedding or override, or a direction isolate other than the
// first-strong isolates that keep a shown name apart (each closed on the same line).
std::string terminalHazard(const std::string& line, bool tabs = false);

} // namespace vz::test

#define REQUIRE_BUILT_AGENT()                                                                                \
    do {                                                                                                     \
        if (::vz::test::agentProgram().empty()) {                                                            \
            GTEST_SKIP() << "the agent is not built";                                                        \
        }                                                                                                    \
    } while (false)
