#pragma once

#include "VoradezEdad/Base/Dates.hpp"

#include <optional>
#include <string>

namespace vz::DateFormat {

// A day as people read it in their own locale and time zone: the medium date style without a time
// ("Jun 1, 2026" in American English).
std::string mediumDate(Date date);

// A day and time in the abbreviated date style with the short time style ("Jun 1, 2026, 3:04 PM").
std::string abbreviatedDateTime(Date date);

// How far `date` lies from `now`, in the largest whole calendar unit and the short units style:
// "3 days ago", "in 6 days", "2 hr. ago"; "just now" for the last minute and this moment.
std::string relative(Date date, Date now);

// How long until `date`, the end of a term promised in whole days: "in 7 days" for a 7-day term set a
// moment ago, as each day begun counts whole. Under a day left, or past, as `relative` says it.
std::string daysLeft(Date date, Date now);

// Test seam: a fixed ICU locale and time zone ("en_US", "UTC"); nullopt restores the user's own.
void setLocaleForTesting(std::optional<std::string> locale, std::optional<std::string> timeZone);

} // namespace vz::DateFormat
