#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vz::Shell {

struct Result {
    int status = 0;  // exit status; 127 not found, 126 cannot start, -1 timed out
    std::string out; // standard output, UTF-8 repaired, not trimmed
    std::string err; // standard error, or the runner's own message

    bool ok() const noexcept { return status == 0; }
    bool operator==(const Result&) const = default;
};

// The absolute path of an executable: an absolute `tool` as given when executable, else the first
// hit in the fixed tool folders, then in $PATH.
std::optional<std::string> which(const std::string& tool);

// Runs a tool with its arguments (no shell in between), collecting both outputs, with a time-out in
// seconds: SIGTERM at the deadline, SIGKILL 2 s later. Never throws.
Result run(const std::string& tool, const std::vector<std::string>& args, double timeout);

// The folders searched for bare tool names, in order.
std::vector<std::string> searchFolders();

// Test seam: replaces the fixed folders and $PATH by `folders`; nullopt restores the real list.
void setSearchFoldersForTesting(std::optional<std::vector<std::string>> folders);
// The same from a colon-separated list such as $KELVARA_TEST_TOOL_FOLDERS, through which whole-program
// tests put their fake tools in front of the fixed tool folders; null or empty changes nothing. Only
// builds with tests call it.
void useSearchFoldersForTesting(const char* colonSeparated);

} // namespace vz::Shell
