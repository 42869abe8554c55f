/*
 * Converts between the system clock's time points and seconds, nanoseconds, file times and text.
 * Arithmetic on the clock's tick count goes through the saturating helpers, so values past either
 * end of the clock hold there instead of wrapping. Iso8601::format and parse give the stored form
 * (UTC, whole seconds) and dateDescription the printable one. Each of these floors to whole
 * seconds before splitting into day and time of day.
 */
#include "VoradezEdad/Base/Dates.hpp"

#include "VoradezEdad/Base/Saturating.hpp"

#include <date/date.h>
#include <fmt/compile.h>

#include <cstdio>

namespace vz {

namespace {

// Reads exactly `count` decimal digits at `pos`; false when any of them is not a digit.
bool digits(const std::string& text, std::size_t pos, std::size_t count, int& out) {
    // The bound is checked before any read, so a short text fails instead of reading past its end;
    // `out` changes only on success.
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

} // namespace

Date::duration clockSeconds(std::int64_t seconds) noexcept {
    using Ticks = Date::duration::rep;
    // With num 1, period::den is the number of ticks per second, so multiplying by it converts:
    // with a microsecond clock, 3 s become 3'000'000 ticks. A product that overflows holds at the
    // clock's limit.
    static_assert(Date::period::num == 1, "the clock counts fractions of a second");
    return Date::duration(static_cast<Ticks>(saturatingMul(seconds, Date::period::den)));
}

Date dateFromEpoch(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
    // duration_cast drops any part of the nanoseconds finer than one tick. Seconds and fraction
    // are summed with saturation, so neither step wraps.
    const auto fraction = std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds));
    return Date(Date::duration(saturatingAdd(clockSeconds(seconds).count(), fraction.count())));
}

Date dateFromEpoch(const timespec& time) noexcept {
    return dateFromEpoch(time.tv_sec, time.tv_nsec);
}

Date addingSeconds(Date date, std::int64_t seconds) noexcept {
    return Date(
        Date::duration(saturatingAdd(date.time_since_epoch().count(), clockSeconds(seconds).count())));
}

Date::duration timeBetween(Date from, Date to) noexcept {
    // Saturating subtraction keeps the span at its limit when the two dates lie near opposite ends
    // of the clock.
    return Date::duration(saturatingSub(to.time_since_epoch().count(), from.time_since_epoch().count()));
}

double secondsBetween(Date from, Date to) noexcept {
    return std::chrono::duration<double>(timeBetween(from, to)).count();
}

Date wholeSeconds(Date date) noexcept {
    // This is floor, not truncation: a date 0.5 s before 1970 becomes 1 s before it, not the epoch
    // itself.
    return std::chrono::floor<std::chrono::seconds>(date);
}

std::string dateDescription(Date date) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    // Flooring to days keeps seconds - day within [0, 86400), so hh_mm_ss never sees a negative
    // time, even before 1970.
    const auto day = std::chrono::floor<date::days>(seconds);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{seconds - day};
    char buffer[48];
    // snprintf cuts the text short rather than overrunning the buffer. A four-digit year needs 26
    // bytes with the terminator.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d +0000", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

namespace Iso8601 {

std::string format(Date date) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    const auto day = std::chrono::floor<date::days>(seconds);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{seconds - day};
    // Every log line and record carries a date: formatted without a format string read at run time.
    return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z"), static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                       static_cast<int>(time.seconds().count()));
}

std::optional<Date> parse(const std::string& text) {
    // yyyy-MM-ddTHH:mm:ss followed by "Z" (20 characters) or "+hh:mm" / "-hh:mm" (25 characters).
    if (text.size() != 20 && text.size() != 25) {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Every separator sits at a fixed place, so "2024-5-01T..." fails. digits() refuses signs and
    // spaces, and this limits years to 0000 through 9999.
    if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') {
            return std::nullopt;
        }
    } else {
        int offsetHours = 0, offsetMins = 0;
        const char sign = text[19];
        // Offsets reach at most 23:59 in either direction.
        if ((sign != '+' && sign != '-') || !digits(text, 20, 2, offsetHours) || text[22] != ':' ||
            !digits(text, 23, 2, offsetMins) || offsetHours > 23 || offsetMins > 59) {
            return std::nullopt;
        }
        // For example, "-05:30" gives -330 minutes.
        offsetMinutes = (offsetHours * 60 + offsetMins) * (sign == '-' ? -1 : 1);
    }
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // ymd.ok() refuses dates such as 2023-02-29 or month 13. A second of 60 is refused too, so a
    // leap second does not read.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // Subtracting the offset gives UTC: "2024-05-01T10:30:00+02:00" becomes 08:30:00Z.
    const date::sys_seconds moment = date::sys_days{ymd} + std::chrono::hours{hour} +
                                     std::chrono::minutes{minute} + std::chrono::seconds{second} -
                                     std::chrono::minutes{offsetMinutes};
    // For a year outside the clock's range, dateFromEpoch holds the result at the clock's end.
    return dateFromEpoch(moment.time_since_epoch().count());
}

} // namespace Iso8601

} // namespace vz
