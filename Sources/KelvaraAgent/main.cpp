#include "AgentCommands.hpp"

#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
#ifdef KELVARA_TEST_SEAMS
    // Builds with tests only: the agent tests run this program as a user would, with their fake tools
    // standing in for the fixed tool folders (which come before PATH and may hold real tools here).
    vz::Shell::useSearchFoldersForTesting(std::getenv("KELVARA_TEST_TOOL_FOLDERS"));
#endif
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    vz::Paths paths = vz::Paths::forCurrentUser();
    // Before any command: what a killed process left in hand goes back where it belongs.
    vz::StepSettle::atStart(paths);
    const auto invocation = vz::agent::Invocation::parse(std::move(paths), arguments);
    return vz::agent::run(invocation, std::cout, std::cerr);
}
