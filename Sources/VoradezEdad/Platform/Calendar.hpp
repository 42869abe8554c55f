#pragma once

#include "VoradezEdad/Base/Dates.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace date {
class time_zone;
}

namespace vz {

// The Gregorian calendar in one time zone, for the schedule's wall-clock times.
class Calendar {
public:
    // The user's calendar, in the zone the C library uses for local time: the database zone $TZ names
    // (also as a path into the zone folder), a POSIX rule or any other zone file through the C library
    // itself; without TZ the system's zone, by its database name or else through the C library.
    static Calendar current();
    // A zone of the time-zone database ("America/New_York"); absent when there is no such zone.
    static std::optional<Calendar> named(const std::string& zoneName);
    static Calendar utc();

    std::string zoneName() const;

    // A wall-clock time, on every day or on one weekday (1 Sunday ... 7 Saturday) or one day of the month.
    struct Components {
        std::int64_t hour = 0;
        std::int64_t minute = 0;
        std::optional<std::int64_t> weekday;
        std::optional<std::int64_t> day;
        bool operator==(const Components&) const = default;
    };

    // The latest moment strictly before `limit` that matches, second 0. A time skipped by a clock
    // change takes the first moment after the change, a time the clock passes twice its first
    // occurrence, and a day the month lacks the start of the next month. Absent when nothing can
    // match (an hour outside 0...23, a minute outside 0...59, a weekday outside 1...7 or a day outside
    // 1...31).
    std::optional<Date> latestMatch(const Components& components, Date limit) const;

    bool operator==(const Calendar&) const = default;

private:
    explicit Calendar(const date::time_zone* zone) : zone_(zone) {}
    // Local time through the C library (localtime_r): a TZ the zone database cannot name.
    explicit Calendar(std::string cZone) : cZone_(std::move(cZone)) {}

    const date::time_zone* zone_ = nullptr; // null: UTC without the database, or the C library's zone
    std::optional<std::string> cZone_;      // the TZ text the C library follows
};

} // namespace vz
