#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vz::LineFile {

// A line longer than this is no line a log of ours wrote; it is passed on empty rather than held whole,
// so memory stays bounded whatever the file holds.
inline constexpr std::size_t maxLineBytes = 1024 * 1024;

// How far one read of a log goes at most. A visitor that has not stopped by then is cut short: no log
// of ours needs more to show its newest lines, and a damaged or foreign file (gigabytes without a line
// break) then costs a bounded time.
inline constexpr std::int64_t maxScanBytes = 64 * 1024 * 1024;

// What a visitor says after each line.
enum class Step { next, stop };

// Calls `visit` with each non-empty line of a regular file, the last one first, reading blocks from the
// end only as far as the visitor goes. A last line without its newline (a torn append) is passed too.
// A line over maxLineBytes is passed as an empty view, so it still uses its place. Reads at most
// `maxBytes`; returns false when it was cut short there, true otherwise (also when the file cannot be
// opened or is no regular file, where nothing happens). Never throws unless `visit` does.
bool eachFromEnd(const std::string& path, const std::function<Step(std::string_view line)>& visit,
                 std::int64_t maxBytes = maxScanBytes);
// The same for a file already open as `fd` (not closed; -1 reads as a file that cannot be opened).
bool eachFromEnd(int fd, const std::function<Step(std::string_view line)>& visit,
                 std::int64_t maxBytes = maxScanBytes);

// Calls `visit` with each non-empty, complete line (ended by a newline) that starts at or after byte
// `offset`, in file order, with the offset just past its newline. Stops at a line that is not complete
// yet, and after `maxBytes`, so a later call goes on from there. Returns the offset just past the last
// complete line read (`offset` when none), or -1 when the file cannot be read or is shorter than `offset`.
std::int64_t eachFrom(const std::string& path, std::int64_t offset,
                      const std::function<void(std::string_view line, std::int64_t end)>& visit,
                      std::int64_t maxBytes = maxScanBytes);
// The same for a file already open as `fd` (not closed; -1 reads as a file that cannot be opened).
std::int64_t eachFrom(int fd, std::int64_t offset,
                      const std::function<void(std::string_view line, std::int64_t end)>& visit,
                      std::int64_t maxBytes = maxScanBytes);

} // namespace vz::LineFile
