#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vz::Processes {

// The processes of this user (by real user id) whose executable file lies inside `folder`, in no
// particular order. Never this process and never a pid below 2, so nothing a caller signals can stand
// for a process group or every process. Links in `folder` are resolved before comparing; a folder that
// cannot be resolved is compared as written. Read from /proc where there is one, else from `ps`.
std::vector<pid_t> ownRunningFrom(const std::string& folder);

// Test seam: the folder read instead of /proc (a folder without "self" makes the `ps` fallback run);
// absent restores /proc.
void setProcRootForTesting(std::optional<std::string> root);

} // namespace vz::Processes
