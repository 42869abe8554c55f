#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vz {

// When a rule is due: a wall-clock time (daily, weekly, monthly), an interval, a free-space threshold
// or a disk-full forecast. Payloads are stored as given, ranges unchecked. (No member initialisers in
// the cases: they would keep the variant from being default-constructible inside this class.)
struct ScheduleTrigger {
    struct Daily {
        std::int64_t hour;
        std::int64_t minute;
        bool operator==(const Daily&) const = default;
    };
    struct Weekly {
        std::int64_t weekday; // 1 Sunday ... 7 Saturday
        std::int64_t hour;
        std::int64_t minute;
        bool operator==(const Weekly&) const = default;
    };
    struct Monthly {
        std::int64_t day;
        std::int64_t hour;
        std::int64_t minute;
        bool operator==(const Monthly&) const = default;
    };
    struct EveryHours {
        std::int64_t hours;
        bool operator==(const EveryHours&) const = default;
    };
    struct DiskFreeBelowPercent {
        double percent;
        bool operator==(const DiskFreeBelowPercent&) const = default;
    };
    struct DiskFreeBelowGB {
        double gigabytes; // of 1,000,000,000 bytes
        bool operator==(const DiskFreeBelowGB&) const = default;
    };
    struct ForecastFullWithinDays {
        std::int64_t days;
        bool operator==(const ForecastFullWithinDays&) const = default;
    };
    using Value = std::variant<Daily, Weekly, Monthly, EveryHours, DiskFreeBelowPercent, DiskFreeBelowGB,
                               ForecastFullWithinDays>;
    Value value;

    static ScheduleTrigger daily(std::int64_t hour, std::int64_t minute) { return {Daily{hour, minute}}; }
    static ScheduleTrigger weekly(std::int64_t weekday, std::int64_t hour, std::int64_t minute) {
        return {Weekly{weekday, hour, minute}};
    }
    static ScheduleTrigger monthly(std::int64_t day, std::int64_t hour, std::int64_t minute) {
        return {Monthly{day, hour, minute}};
    }
    static ScheduleTrigger everyHours(std::int64_t hours) { return {EveryHours{hours}}; }
    static ScheduleTrigger diskFreeBelowPercent(double percent) { return {DiskFreeBelowPercent{percent}}; }
    static ScheduleTrigger diskFreeBelowGB(double gigabytes) { return {DiskFreeBelowGB{gigabytes}}; }
    static ScheduleTrigger forecastFullWithinDays(std::int64_t days) {
        return {ForecastFullWithinDays{days}};
    }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&value);
    }

    bool isCalendar() const noexcept { return is<Daily>() || is<Weekly>() || is<Monthly>(); }
    bool isDiskSpace() const noexcept { return is<DiskFreeBelowPercent>() || is<DiskFreeBelowGB>(); }

    // The trigger as one sentence, "Every Sunday at 03:00".
    std::string summary() const;

    bool operator==(const ScheduleTrigger&) const = default;
};

// Circumstances that hold a due rule back.
struct ScheduleConditions {
    bool requireACPower = true;
    std::optional<std::int64_t> minBatteryPercent;
    std::optional<std::int64_t> minIdleMinutes;
    std::vector<std::string> skipIfAppsRunning; // bundle identifiers
    double cooldownHours = 6;

    bool operator==(const ScheduleConditions&) const = default;
};

struct ScheduleRule {
    std::string id; // canonical upper-case UUID
    std::string name;
    bool enabled = true;
    ScheduleTrigger trigger;
    ScheduleConditions conditions;
    std::vector<CleanCategory> categories;
    Risk maxRisk = Risk::safe;
    bool notify = true;
    bool dryRun = false;
    Date createdAt{};
    std::optional<Date> lastRun;
    std::optional<std::string> lastResult;

    // An empty record for decoders; rules are made with the constructor below.
    ScheduleRule() = default;
    // A new rule: fresh identifier, created now, every other field at its default.
    ScheduleRule(std::string name, ScheduleTrigger trigger, std::vector<CleanCategory> categories);

    // The four built-in rules, made afresh (new identifiers, created now) on every call.
    static std::vector<ScheduleRule> defaults();

    bool operator==(const ScheduleRule&) const = default;
};

// What loading the rules found, for the one notice the app shows about it.
struct RuleLoad {
    std::vector<ScheduleRule> rules;
    std::size_t unreadRules = 0; // rules left out because their id, name or trigger did not read
    bool damaged = false;        // the file could not be read at all (or is a link): no rules
    // Rules kept although some members did not read: the rule's name and those members.
    std::vector<std::pair<std::string, std::vector<std::string>>> unreadMembers;

    // "" when everything read; otherwise the sentence to show the user once.
    std::string notice() const;
    bool complete() const noexcept;
};

// The rule list in rules.json. No lock: every writer replaces the whole file atomically.
class RuleStore {
public:
    explicit RuleStore(Paths paths) : paths_(std::move(paths)) {}

    // The stored rules that decode; the built-in rules only when there is no file. A damaged file gives
    // no rules rather than the built-in ones, so nothing the user did not set runs on its own. A rule is
    // read member by member: without its id, name or trigger it is left out; a member that does not read
    // takes its default, except that an unread `enabled` reads as off and an unread `dryRun` as on, and
    // categories that do not read are dropped alone.
    std::vector<ScheduleRule> load() const;
    // The same, saying what did not read. Never writes.
    RuleLoad loadReporting() const;
    // Throws Error when the file cannot be written; the previous file then stays intact. A stored file
    // with anything that did not read is first set aside with its date, never written over unread.
    void save(const std::vector<ScheduleRule>& rules) const;

private:
    Paths paths_;
};

// Strict JSON forms: a trigger is an object with exactly one case key.
void to_json(nlohmann::json& j, const ScheduleTrigger& value);
void from_json(const nlohmann::json& j, ScheduleTrigger& value);
void to_json(nlohmann::json& j, const ScheduleConditions& value);
void from_json(const nlohmann::json& j, ScheduleConditions& value);
void to_json(nlohmann::json& j, const ScheduleRule& value);
void from_json(const nlohmann::json& j, ScheduleRule& value);
// The same, naming the members that did not read in `unread`; throws without an id, name or trigger.
ScheduleRule decodeRule(const nlohmann::json& j, std::vector<std::string>& unread);

} // namespace vz
