#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vz {

using Date = std::chrono::system_clock::time_point;

inline constexpr std::int64_t secondsPerDay = 86'400;

namespace Iso8601 {
// "2024-05-01T08:30:00Z": UTC, whole seconds.
std::string format(Date date);
// Accepts the form above, and an offset "+hh:mm"/"-hh:mm" in place of "Z"; absent for anything else.
std::optional<Date> parse(const std::string& text);
} // namespace Iso8601

// Conversions to and from the clock hold at its ends (about 1677 and 2262) instead of wrapping: a file
// dated 2400 is in the far future, never in the distant past.
// `seconds` (and `nanoseconds`) after 1970-01-01T00:00:00Z.
Date dateFromEpoch(std::int64_t seconds, std::int64_t nanoseconds = 0) noexcept;
// A file date as `stat` gives it.
Date dateFromEpoch(const timespec& time) noexcept;
// `seconds` as a span of the clock.
Date::duration clockSeconds(std::int64_t seconds) noexcept;
// `date` moved by `seconds`.
Date addingSeconds(Date date, std::int64_t seconds) noexcept;
// `to` minus `from`.
Date::duration timeBetween(Date from, Date to) noexcept;
// The same in seconds.
double secondsBetween(Date from, Date to) noexcept;

// Drops the fraction of a second, as every stored date does.
Date wholeSeconds(Date date) noexcept;

// "2024-05-01 03:15:00 +0000": a date as the platform prints one by default (UTC, whole seconds).
std::string dateDescription(Date date);

} // namespace vz
