#pragma once

#include "VoradezEdad/Base/Dates.hpp"

#include <optional>
#include <string>

namespace vz::DateFormat {

// A day as people read it in their own locale and time zone: the medium date style without a time
// ("Jun 1, 2026" in American English).
std::string mediumDate(Date date);

// Test seam: a fixed ICU locale and time zone ("en_US", "UTC"); nullopt restores the user's own.
void setLocaleForTesting(std::optional<std::string> locale, std::optional<std::string> timeZone);

} // namespace vz::DateFormat
