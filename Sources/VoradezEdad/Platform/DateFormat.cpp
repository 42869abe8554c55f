#include "VoradezEdad/Platform/DateFormat.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace vz::DateFormat {

namespace {

struct Override {
    std::mutex lock;
    std::optional<std::string> locale;
    std::optional<std::string> timeZone;
};

Override& testOverride() {
    static Override value;
    return value;
}

} // namespace

std::string mediumDate(Date date) {
    std::optional<std::string> localeID;
    std::optional<std::string> zoneID;
    {
        Override& o = testOverride();
        std::lock_guard guard(o.lock);
        localeID = o.locale;
        zoneID = o.timeZone;
    }
    const icu::Locale locale = localeID ? icu::Locale(localeID->c_str()) : icu::Locale::getDefault();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    if (!format) {
        // Without ICU data there is still a readable day.
        return Iso8601::format(date).substr(0, 10);
    }
    if (zoneID) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*zoneID)));
    }
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

void setLocaleForTesting(std::optional<std::string> locale, std::optional<std::string> timeZone) {
    Override& o = testOverride();
    std::lock_guard guard(o.lock);
    o.locale = std::move(locale);
    o.timeZone = std::move(timeZone);
}

} // namespace vz::DateFormat
