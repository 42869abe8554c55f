#include "VoradezEdad/Platform/Calendar.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <string_view>

namespace vz {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const date::time_zone* lookUp(std::string_view name) noexcept {
    try {
        return date::locate_zone(name);
    } catch (...) {
        return nullptr; // no such zone, or no database on this system
    }
}

} // namespace

Calendar Calendar::utc() {
    return Calendar(lookUp("Etc/UTC"));
}

Calendar Calendar::current() {
    if (const char* tz = std::getenv("TZ")) {
        std::string_view name(tz);
        if (!name.empty() && name.front() == ':') {
            name.remove_prefix(1);
        }
        if (name.empty()) {
            return utc(); // an empty TZ means UTC to the C library as well
        }
        if (const auto* zone = lookUp(name)) {
            return Calendar(zone);
        }
    }
    try {
        return Calendar(date::current_zone());
    } catch (...) {
        return utc();
    }
}

std::optional<Calendar> Calendar::named(const std::string& zoneName) {
    if (const auto* zone = lookUp(zoneName)) {
        return Calendar(zone);
    }
    return std::nullopt;
}

std::string Calendar::zoneName() const {
    return zone_ ? zone_->name() : "Etc/UTC";
}

std::optional<Date> Calendar::latestMatch(const Components& c, Date limit) const {
    if (c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
        (c.weekday && (*c.weekday < 1 || *c.weekday > 7)) || (c.day && (*c.day < 1 || *c.day > 31))) {
        return std::nullopt;
    }
    const auto limitSeconds = date::floor<seconds>(limit);
    const date::local_seconds localLimit =
        zone_ ? zone_->to_local(limitSeconds) : date::local_seconds(limitSeconds.time_since_epoch());

    // Wall-clock time to the moment it names: a skipped time becomes the moment the clock jumped,
    // a repeated one its first pass.
    const auto resolve = [this](date::local_seconds local) -> Date {
        if (!zone_) {
            return Date(local.time_since_epoch());
        }
        const auto info = zone_->get_info(local);
        switch (info.result) {
        case date::local_info::nonexistent:
            return Date(info.second.begin.time_since_epoch());
        case date::local_info::ambiguous:
        case date::local_info::unique:
            break;
        }
        return Date((local - info.first.offset).time_since_epoch());
    };

    const auto timeOfDay = hours(c.hour) + minutes(c.minute);
    std::optional<Date> best;
    const auto consider = [&](Date candidate) {
        if (candidate < limit && (!best || candidate > *best)) {
            best = candidate;
        }
    };

    const auto today = date::floor<date::days>(localLimit);
    if (c.day) {
        // A month may lack the day: its slot is then the first moment of the next month. Fifteen
        // months around the limit always hold a match.
        const auto ymd = date::year_month_day(today);
        const auto thisMonth = ymd.year() / ymd.month();
        for (int back = -1; back <= 13; ++back) {
            const auto month = thisMonth - date::months(back);
            const auto wanted = month / date::day(static_cast<unsigned>(*c.day));
            if (wanted.ok()) {
                consider(resolve(date::local_days(wanted) + timeOfDay));
            } else {
                const auto next = month + date::months(1);
                consider(resolve(date::local_days(next / date::day(1))));
            }
        }
    } else {
        // One day ahead (a clock change can move a slot past midnight) and a week and a day back.
        for (int back = -1; back <= 8; ++back) {
            const auto day = today - date::days(back);
            if (c.weekday && date::weekday(day).c_encoding() + 1 != static_cast<unsigned>(*c.weekday)) {
                continue;
            }
            consider(resolve(day + timeOfDay));
        }
    }
    return best;
}

} // namespace vz
