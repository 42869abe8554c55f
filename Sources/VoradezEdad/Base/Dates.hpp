#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vz {

using Date = std::chrono::system_clock::time_point;

namespace Iso8601 {
// "2024-05-01T08:30:00Z": UTC, whole seconds.
std::string format(Date date);
// Accepts the form above, and an offset "+hh:mm"/"-hh:mm" in place of "Z"; absent for anything else.
std::optional<Date> parse(const std::string& text);
} // namespace Iso8601

// Drops the fraction of a second, as every stored date does.
Date wholeSeconds(Date date) noexcept;

// "2024-05-01 03:15:00 +0000": a date as the platform prints one by default (UTC, whole seconds).
std::string dateDescription(Date date);

} // namespace vz
