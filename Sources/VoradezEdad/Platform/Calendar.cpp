#include "VoradezEdad/Platform/Calendar.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <ctime>
#include <optional>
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

// The C library's offset from UTC at `moment`, in seconds.
std::int64_t cOffsetAt(std::int64_t moment) noexcept {
    const std::time_t t = static_cast<std::time_t>(moment);
    std::tm parts{};
    if (::localtime_r(&t, &parts) == nullptr) {
        return 0;
    }
    return parts.tm_gmtoff;
}

// The zone name inside a path into a zone folder ("/usr/share/zoneinfo/Asia/Tokyo" is "Asia/Tokyo").
std::optional<std::string_view> zoneNameInPath(std::string_view path) {
    constexpr std::string_view folder = "/zoneinfo/";
    const std::size_t at = path.rfind(folder);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return path.substr(at + folder.size());
}

// The moment a wall-clock time (seconds since 1970 as if it were UTC) names in the C library's zone,
// with the same rules as for a database zone: the first of two passes, or the moment the clock jumped
// over a skipped time. Offsets change at most once within a day of any moment that matters here.
Date resolveThroughC(std::int64_t local) noexcept {
    constexpr std::int64_t day = 86'400;
    const std::int64_t before = cOffsetAt(local - day);
    const std::int64_t after = cOffsetAt(local + day);
    std::optional<std::int64_t> best;
    for (const std::int64_t offset : {before, after}) {
        const std::int64_t moment = local - offset;
        if (cOffsetAt(moment) == offset && (!best || moment < *best)) {
            best = moment;
        }
    }
    if (best) {
        return dateFromEpoch(*best);
    }
    // Skipped: the first moment on the far side of the change, found by halving.
    std::int64_t low = local - before;
    std::int64_t high = local - after;
    if (low > high) {
        std::swap(low, high);
    }
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (cOffsetAt(middle) == cOffsetAt(low) ? low : high) = middle;
    }
    return dateFromEpoch(high);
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
        if (name.front() != '/') {
            if (const auto* zone = lookUp(name)) {
                return Calendar(zone);
            }
        } else if (const auto inFolder = zoneNameInPath(name)) {
            if (const auto* zone = lookUp(*inFolder)) {
                return Calendar(zone);
            }
        }
        // A POSIX rule ("JST-9") or a zone file elsewhere: the C library reads it, so it answers.
        ::tzset();
        return Calendar(std::string(tz));
    }
    try {
        return Calendar(date::current_zone());
    } catch (...) {
        // The system's zone has no database name (a copied /etc/localtime): the C library still reads it.
        ::tzset();
        return Calendar(std::string("localtime"));
    }
}

std::optional<Calendar> Calendar::named(const std::string& zoneName) {
    if (const auto* zone = lookUp(zoneName)) {
        return Calendar(zone);
    }
    return std::nullopt;
}

std::string Calendar::zoneName() const {
    if (cZone_) {
        return *cZone_;
    }
    return zone_ ? zone_->name() : "Etc/UTC";
}

std::optional<Date> Calendar::latestMatch(const Components& c, Date limit) const {
    if (c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
        (c.weekday && (*c.weekday < 1 || *c.weekday > 7)) || (c.day && (*c.day < 1 || *c.day > 31))) {
        return std::nullopt;
    }
    const auto limitSeconds = date::floor<seconds>(limit);
    date::local_seconds localLimit(limitSeconds.time_since_epoch());
    if (cZone_) {
        localLimit += seconds(cOffsetAt(limitSeconds.time_since_epoch().count()));
    } else if (zone_) {
        localLimit = zone_->to_local(limitSeconds);
    }

    // Wall-clock time to the moment it names: a skipped time becomes the moment the clock jumped,
    // a repeated one its first pass.
    const auto resolve = [this](date::local_seconds local) -> Date {
        if (cZone_) {
            return resolveThroughC(local.time_since_epoch().count());
        }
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
