#include "AgentCommands.hpp"

#include "VoradezEdad/Core/Shell.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

#ifdef KELVARA_TEST_SEAMS
// Builds with tests only: the agent tests run this program as a user would, with their fake tools standing in
// for the fixed tool folders (which come before PATH and may hold real tools on the test machine).
void useTestToolFolders() {
    const char* folders = std::getenv("KELVARA_TEST_TOOL_FOLDERS");
    if (folders == nullptr || *folders == '\0') {
        return;
    }
    std::vector<std::string> list;
    std::string rest = folders;
    for (std::size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1)) {
        list.push_back(rest.substr(0, colon));
    }
    list.push_back(rest);
    vz::Shell::setSearchFoldersForTesting(list);
}
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef KELVARA_TEST_SEAMS
    useTestToolFolders();
#endif
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto invocation = vz::agent::Invocation::parse(vz::Paths::forCurrentUser(), arguments);
    return vz::agent::run(invocation, std::cout);
}
