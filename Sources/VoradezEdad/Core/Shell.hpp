#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vz::Shell {

// The status of a run that was stopped before its tool ended, or that was asked for after stopAll().
inline constexpr int stoppedStatus = -2;

struct Result {
    int status = 0;  // exit status; 127 not found, 126 cannot start, -1 timed out, -2 stopped
    std::string out; // standard output, UTF-8 repaired, not trimmed
    std::string err; // standard error, or the runner's own message
    // The signal that ended the tool (its number is then also `status`), 0 when it exited; `err` is then
    // the runner's "<tool> was stopped by signal 9". A time-out's own stop is not counted here.
    int signal = 0;
    // The tool wrote more than the runner keeps: `out` and `err` hold only the start, `err` is then the
    // runner's "<tool> printed more output than could be read", and the run is not ok.
    bool outputCut = false;
    // The runner found no such tool where it searches (an absolute path that is no executable, or a bare
    // name in none of its folders) and started nothing: `status` is then 127 and `err` "<tool> not found".
    // A tool that was found and exits with 127 by itself is not missing.
    bool notFound = false;

    bool ok() const noexcept { return status == 0 && !outputCut; }
    bool operator==(const Result&) const = default;
};

// Whether the tool gave an answer of its own: it ran to its end, by itself, and all it wrote was read.
// False when it is missing (127) or could not start (126), timed out, was stopped, was killed by a signal,
// or its output was cut; its own non-zero exit status is an answer.
bool answered(const Result& result) noexcept;

// What a reading of a tool's output says when the tool answered with status 0 but not in its format:
// "<tool> gave an answer that could not be read".
std::string unreadableAnswer(const std::string& tool);

// Why a run failed, in words on one line, for sentences such as "Update failed: " + reason. The one
// translation of a tool's failure that every screen and the engine show, the first that fits:
// - the tool is missing (status 127 from this runner or from a shell, also inside an administrator
//   prompt's answer): "qlmanage is not on this system";
// - the password prompt was cancelled (isCancelledPrompt): "the password prompt was cancelled";
// - the system refused it: "macOS refused the request (Operation not permitted)" (also "Permission
//   denied");
// - the runner's own words for a time-out, a stop, a signal or an output cut, as they are;
// - the tool said why: the first line of its standard error, else of its standard output, cleaned of
//   control characters, shortened to 300 characters, each path in the user's `home` (when given) written
//   "~/…"; with `tool` named: "launchctl said “Bootstrap failed: 5: Input/output error”";
// - it said nothing: "launchctl gave no reason (status 113)", or "no reason given (status 113)" when no
//   `tool` is named.
std::string failureReason(const Result& result, const std::string& home = {}, const std::string& tool = {});
// Whether a failed run is the administrator password prompt's answer for the user's cancel ("User
// canceled", "-128"). Status 0 never is.
bool isCancelledPrompt(const Result& result);

// The absolute path of an executable: an absolute `tool` as given when executable, else the first
// hit in the fixed tool folders, then in $PATH.
std::optional<std::string> which(const std::string& tool);

// Runs a tool with its arguments (no shell in between), standard input from the null device (a tool never
// reads what was typed into the agent's terminal), collecting both outputs, with a time-out in seconds:
// SIGTERM at the deadline, SIGKILL 2 s later. A run whose `stop` is requested, or that is running when
// stopAll() is called, ends its tool at once the same way with a shorter grace and returns `stoppedStatus`
// with what the tool wrote so far and "<tool> was stopped". Never throws.
Result run(const std::string& tool, const std::vector<std::string>& args, double timeout,
           std::stop_token stop = {});

// For the program's quit: every run in progress ends its tool (SIGTERM, then SIGKILL if it lingers)
// and returns within a moment, and every later run returns at once with `stoppedStatus` without
// starting anything. Returns at once; there is no way back.
void stopAll() noexcept;

// The folders searched for bare tool names, in order.
std::vector<std::string> searchFolders();

// Test seam: replaces the fixed folders and $PATH by `folders`; nullopt restores the real list.
void setSearchFoldersForTesting(std::optional<std::vector<std::string>> folders);
// The same from a colon-separated list such as $KELVARA_TEST_TOOL_FOLDERS, through which whole-program
// tests put their fake tools in front of the fixed tool folders; null or empty changes nothing. Only
// builds with tests call it.
void useSearchFoldersForTesting(const char* colonSeparated);
// Test seams: every run's time-out is at most `seconds`, and output beyond `bytes` is cut; absent restores
// the callers' time-outs (every tool's, also those capped one by one) and the real limit.
void setTimeoutLimitForTesting(std::optional<double> seconds);
void setOutputLimitForTesting(std::optional<std::size_t> bytes);
// Test seam: only runs of `tool` (named as called, or by its file name) have a time-out of at most
// `seconds`; absent lifts that tool's cap. A test that makes one tool hang ends it soon while every other
// tool keeps its caller's time-out, however slowly a loaded machine starts it.
void setTimeoutLimitForTesting(const std::string& tool, std::optional<double> seconds);

} // namespace vz::Shell
