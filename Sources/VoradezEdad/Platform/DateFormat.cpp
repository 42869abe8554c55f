/*
 * Formats dates for display through ICU in the user's locale and time zone, or in a fixed locale
 * and zone set by `setLocaleForTesting`. Each public call first takes a snapshot of the setting,
 * so the test values are read under their lock only once per call. The absolute formats share
 * `format`, which falls back to the ISO day when ICU cannot build a formatter. `relative` counts
 * on an ICU calendar for the largest unit that differs and hands the result to `numeric`.
 * `daysLeft` rounds whole days up, and below one day it defers to `relative`.
 */
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vz::DateFormat {

namespace {

// The "just now" window runs from one minute before `now` up to one second after it, with both
// ends excluded.
constexpr auto kJustNow = std::chrono::minutes(1);

// State shared by `setLocaleForTesting`, which writes it, and `currentSetting`, which reads it;
// both take `lock` first.
struct Override {
    std::mutex lock;
    std::optional<std::string> locale;
    std::optional<std::string> timeZone;
};

Override& testOverride() {
    static Override value;
    return value;
}

struct Setting {
    icu::Locale locale;
    std::optional<std::string> zone;
};

// Copies both values out under the lock, so that formatting runs without holding it; with no
// override, ICU's default locale is used.
Setting currentSetting() {
    Override& o = testOverride();
    std::lock_guard guard(o.lock);
    return {o.locale ? icu::Locale(o.locale->c_str()) : icu::Locale::getDefault(), o.timeZone};
}

// ICU's UDate is milliseconds since the Unix epoch, held as a double; the cast to milliseconds
// truncates finer precision.
UDate toUDate(Date date) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Takes ownership of the formatter that ICU's create functions return, which is null on failure;
// without a zone in the setting the formatter keeps ICU's default zone.
std::string format(icu::DateFormat* raw, const Setting& setting, Date date) {
    std::unique_ptr<icu::DateFormat> format(raw);
    if (!format) {
        // Without ICU data there is still a readable day.
        return Iso8601::format(date).substr(0, 10);
    }
    if (setting.zone) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*setting.zone)));
    }
    icu::UnicodeString text;
    format->format(toUDate(date), text);
    return utf8(text);
}

// `amount` of `unit` from now in the short units style ("in 7 days", "2 hr. ago"); empty without ICU data.
std::string numeric(const Setting& setting, std::int32_t amount, URelativeDateTimeUnit unit) {
    // A failure in the constructor skips formatting; a failure in either step yields an empty
    // string.
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(setting.locale, nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) {
        formatter.formatNumeric(amount, unit, text, status);
    }
    return U_FAILURE(status) ? std::string() : utf8(text);
}

} // namespace

std::string mediumDate(Date date) {
    const Setting setting = currentSetting();
    return format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, setting.locale), setting,
                  date);
}

std::string abbreviatedDateTime(Date date) {
    const Setting setting = currentSetting();
    return format(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                          setting.locale),
                  setting, date);
}

// For example, with now at 12:00:00, a date of 11:59:30 is "just now", but 11:59:00 falls outside
// the window because the bounds are strict.
std::string relative(Date date, Date now) {
    // A moment ago, or this very moment: "in 0 sec." would place a run that just ended in the future, and
    // "12 sec. ago" reads as a duration.
    if (date > now - kJustNow && date < now + std::chrono::seconds(1)) {
        return "just now";
    }
    const Setting setting = currentSetting();
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the created zone and works in it, so day and week boundaries fall on
    // local time.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
        setting.zone ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*setting.zone))
                     : icu::TimeZone::createDefault(),
        setting.locale, status));
    if (U_FAILURE(status) || !calendar) {
        return {};
    }
    struct Step {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    };
    // Ordered from largest to smallest unit, so the first nonzero difference wins; if every
    // difference is zero the result is "0 seconds".
    static constexpr Step steps[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    const UDate target = toUDate(date);
    std::int32_t amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Step& step : steps) {
        // The largest unit with a whole difference, counted on the calendar as people count it.
        calendar->setTime(toUDate(now), status);
        amount = calendar->fieldDifference(target, step.field, status);
        if (U_FAILURE(status)) {
            return {};
        }
        if (amount != 0) {
            unit = step.unit;
            break;
        }
    }
    return numeric(setting, amount, unit);
}

std::string daysLeft(Date date, Date now) {
    // For example, 6 days 23 hours ahead rounds up to 7 days; the clamp keeps the count within
    // int32 before the cast.
    if (date < now + std::chrono::days(1)) {
        return relative(date, now);
    }
    // A day begun counts whole: a term of 7 days set a moment ago still has its 7 days.
    const auto days = std::chrono::ceil<std::chrono::days>(date - now).count();
    return numeric(currentSetting(), static_cast<std::int32_t>(std::min<std::int64_t>(days, INT32_MAX)),
                   UDAT_REL_UNIT_DAY);
}

// Takes effect on the next call, since every call reads the setting again.
void setLocaleForTesting(std::optional<std::string> locale, std::optional<std::string> timeZone) {
    Override& o = testOverride();
    std::lock_guard guard(o.lock);
    o.locale = std::move(locale);
    o.timeZone = std::move(timeZone);
}

} // namespace vz::DateFormat
