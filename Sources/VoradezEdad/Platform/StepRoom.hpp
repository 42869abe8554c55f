#pragma once

// The room the step records need, made before any step: record files written out in full when a process
// starts keeping records, each held locked while its process runs (the lock tells settlers that its owner
// still runs; the kernel drops it however the process ends) and lent to one step at a time, and a reserve
// given up when the volume fills. A process leaves no more record files than the room it found.

#include <sys/stat.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vz::StepJournal {

inline constexpr std::string_view recordPrefix = "steps-";
// A file being made, locked, written out in full and then renamed to its record name, so that no settler
// ever takes a record whose owner has not locked it yet.
inline constexpr std::string_view newPrefix = "new-steps-";

// The names in the folder `dir` (held open) that start with one of `prefixes`.
std::vector<std::string> namesIn(int dir, std::initializer_list<std::string_view> prefixes);

// Opens `name` in `dir` when it is a regular file of this user, looked at before it is opened so that
// nothing else (a device, a pipe) is ever opened; -1 otherwise. `info`: what was looked at.
int openOwnFile(int dir, const std::string& name, struct stat& info);

// After a settler took the record out of the file `name` (open as `fd`, locked, looked at as `info`): an
// emptied file of full room is room for the next steps, any other goes. Whether it was emptied or removed.
bool emptyOrRemove(int dir, const std::string& name, int fd, const struct stat& info);

} // namespace vz::StepJournal
