/*
 * Supplies the fixed maintenance tasks and runs them. A task that needs administrator rights is
 * wrapped in an `osascript` call that runs its script through the system's administrator prompt;
 * any other task runs as `shell -c script`. Test overrides for the shell and the time-out share
 * one mutex and are read on each call, so a change applies to the next `command` or `run`.
 */
#include "VoradezEdad/Scanning/MaintenanceTask.hpp"

#include "VoradezEdad/Base/Text.hpp"

#include <mutex>

namespace vz {

namespace {

// Seconds: `run` allows 600 s per task, and the snapshot listing allows 15 s.
constexpr double kTaskTimeout = 600;
constexpr double kSnapshotListTimeout = 15;

std::mutex shellLock;
std::optional<std::string> shellOverride;
std::optional<double> timeoutOverride;

// Returns a copy taken under the lock, so the caller keeps using the path after the lock is
// released.
std::string shell() {
    std::lock_guard guard(shellLock);
    return shellOverride.value_or("/bin/sh");
}

} // namespace

const std::vector<MaintenanceTask>& MaintenanceTask::all() {
    // Built once, on the first call; function-local static initialization is thread-safe in C++11.
    static const std::vector<MaintenanceTask> tasks{
        {"ram", "Free up inactive memory", "Purges disk cache held in RAM. Useful before heavy work.", true,
         "/usr/sbin/purge"},
        {"dns", "Flush DNS cache", "Fixes websites that won't load after network changes.", true,
         "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder"},
        {"ls", "Rebuild Launch Services", "Fixes duplicate or wrong apps in \u201COpen With\u201D.", false,
         "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/"
         "lsregister -kill -r -domain local -domain system -domain user"},
        {"spotlight", "Reindex Spotlight", "Fixes missing search results. Reindexing takes a while.", true,
         "/usr/bin/mdutil -E /"},
        {"tm", "Thin local Time Machine snapshots",
         "Reclaims \u201CSystem Data\u201D held by local snapshots.", true,
         "/usr/bin/tmutil thinlocalsnapshots / 999999999999 4"},
        {"ql", "Reset Quick Look", "Fixes broken previews and thumbnails.", false,
         "/usr/bin/qlmanage -r; /usr/bin/qlmanage -r cache"},
        {"fonts", "Clear font caches", "Fixes garbled or missing fonts. Log out afterwards.", false,
         "/usr/bin/atsutil databases -removeUser"},
        {"dock", "Restart Dock & Finder", "Clears a stuck Dock, Finder or Mission Control.", false,
         "/usr/bin/killall Dock; /usr/bin/killall Finder"},
    };
    return tasks;
}

CommandSpec MaintenanceTask::command() const {
    if (needsAdmin) {
        // The escaping keeps quotes and backslashes in the script from ending the AppleScript
        // string literal early.
        return CommandSpec("osascript",
                           {"-e", "do shell script \"" + Text::appleScriptEscaped(script) +
                                      "\" with administrator privileges"});
    }
    // With "-c" the whole line goes to the shell, so "a; b" runs both: the "dns" task flushes the
    // cache and then signals mDNSResponder.
    return CommandSpec(shell(), {"-c", script});
}

Shell::Result MaintenanceTask::run() const {
    const CommandSpec spec = command();
    // The override is read under the lock, and the lock is released before the task starts, so a
    // long task never holds it.
    double timeout = kTaskTimeout;
    {
        std::lock_guard guard(shellLock);
        timeout = timeoutOverride.value_or(kTaskTimeout);
    }
    return Shell::run(spec.executable, spec.arguments, timeout);
}

std::vector<std::string> MaintenanceTask::localSnapshots() {
    // The status is not judged: without snapshots tmutil may fail and print nothing useful either way.
    const auto result = Shell::run("tmutil", {"listlocalsnapshots", "/"}, kSnapshotListTimeout);
    std::vector<std::string> names;
    // Lines without "com.apple", such as headers or messages, are dropped.
    for (std::string& line : Text::split(result.out, '\n')) {
        if (Text::contains(line, "com.apple")) {
            names.push_back(std::move(line));
        }
    }
    return names;
}

void MaintenanceTask::setShellForTesting(std::optional<std::string> shellPath) {
    std::lock_guard guard(shellLock);
    shellOverride = std::move(shellPath);
}

void MaintenanceTask::setTimeoutForTesting(std::optional<double> seconds) {
    std::lock_guard guard(shellLock);
    timeoutOverride = seconds;
}

} // namespace vz
