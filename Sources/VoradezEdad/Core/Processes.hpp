#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vz::Processes {

// The processes of this user (by real user id) whose executable file lies inside `folder`, in no
// particular order. Never this process and never a pid below 2, so nothing a caller signals can stand
// for a process group or every process. Links in `folder` are resolved before comparing; a folder that
// cannot be resolved is compared as written. Read from /proc where there is one, else from `ps`.
std::vector<pid_t> ownRunningFrom(const std::string& folder);

// Whether the process has ended: no such process (a signal-0 probe says ESRCH), or a zombie that only
// waits for its parent to collect its status. A probe refused for want of rights (EPERM) means a process
// of another user lives on. Pids below 2 are never looked at (false).
bool isGone(pid_t pid);
// Looks every 50 ms until the process is gone or `grace` has passed; whether it is gone.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds grace);

// Test seam: the folder read instead of /proc (a folder without "self" makes the `ps` fallback run);
// absent restores /proc.
void setProcRootForTesting(std::optional<std::string> root);

} // namespace vz::Processes
