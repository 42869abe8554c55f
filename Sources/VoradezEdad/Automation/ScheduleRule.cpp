/*
 * Encodes and decodes schedule triggers, conditions and rules as JSON, writes their one-line
 * summaries, supplies the default rules, and loads and saves the rules file. A trigger is stored
 * as an object with a single key naming its case and an object payload; decoding picks that case
 * through Json::singleCase. A rule needs a readable id, name and trigger, or decoding throws.
 * Every other member is read through Json::Members, which keeps the default on failure and records
 * the member's name. RuleStore::loadReporting gathers those names and the count of whole rules
 * lost, and save uses that report to set an incompletely read file aside before writing over it.
 */
#include "VoradezEdad/Automation/ScheduleRule.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vz {

using nlohmann::json;

namespace {

// These are the only keys Json::singleCase accepts for a trigger; each must match a key written by
// to_json below.
const std::vector<std::string> scheduleTriggerCases{"daily",
                                                    "weekly",
                                                    "monthly",
                                                    "everyHours",
                                                    "diskFreeBelowPercent",
                                                    "diskFreeBelowGB",
                                                    "forecastFullWithinDays"};

// Full Gregorian weekday names, Sunday first.
constexpr std::array<const char*, 7> weekdayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Zero-padded to two digits: hour 3, minute 0 gives "03:00".
std::string clockTime(std::int64_t hour, std::int64_t minute) {
    return fmt::format("{:02d}:{:02d}", hour, minute);
}

// The integer part of a threshold, truncated toward zero; a value beyond 64 bits is clamped to them
// (and a non-number reads 0) so the conversion stays defined.
std::int64_t integerPart(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // This literal rounds to 2^63 as a double, so ">=" catches every value too large for the cast.
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // -2^63 is exactly representable, so it and anything below map to the minimum.
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// A whole number is written without a fraction: "cooldownHours": 6, not 6.0.
json numberValue(double value) {
    // 9007199254740992 is 2^53; every whole double below it converts to int64 exactly. For example
    // 6.0 is written as 6, 6.5 stays 6.5, and NaN or infinity stays a double.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

// `payload` comes from Json::singleCase; a non-object payload such as {"daily": 3} throws.
const json& payloadObject(const std::string& name, const json* payload) {
    if (!payload->is_object()) {
        Json::fail("Expected an object for the case \"" + name + "\".");
    }
    return *payload;
}

} // namespace

// ---- Trigger ------------------------------------------------------------------------------------------

std::string ScheduleTrigger::summary() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, Daily>) {
                return "Every day at " + clockTime(c.hour, c.minute);
            } else if constexpr (std::is_same_v<Case, Weekly>) {
                // Weekdays run 1 to 7 with 1 as Sunday, matching weekdayNames; out-of-range values
                // are clamped for display, so 9 shows Saturday and 0 shows Sunday.
                const std::int64_t index = std::clamp<std::int64_t>(c.weekday, 1, 7) - 1;
                return std::string("Every ") + weekdayNames[static_cast<std::size_t>(index)] + " at " +
                       clockTime(c.hour, c.minute);
            } else if constexpr (std::is_same_v<Case, Monthly>) {
                return "Monthly on day " + std::to_string(c.day) + " at " + clockTime(c.hour, c.minute);
            } else if constexpr (std::is_same_v<Case, EveryHours>) {
                // Singular only for exactly 1, so 0 reads "Every 0 hours".
                return "Every " + std::to_string(c.hours) + (c.hours == 1 ? " hour" : " hours");
            } else if constexpr (std::is_same_v<Case, DiskFreeBelowPercent>) {
                // Thresholds are shown truncated: 9.9 gives "below 9%".
                return "When free space drops below " + std::to_string(integerPart(c.percent)) + "%";
            } else if constexpr (std::is_same_v<Case, DiskFreeBelowGB>) {
                return "When free space drops below " + std::to_string(integerPart(c.gigabytes)) + " GB";
            } else {
                return "When the disk is predicted to fill within " + std::to_string(c.days) + " days";
            }
        },
        value);
}

// Single-value cases keep their value under "_0"; the two double thresholds go through
// numberValue, so 10.0 is written as 10.
void to_json(json& j, const ScheduleTrigger& value) {
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, ScheduleTrigger::Daily>) {
                j = json{{"daily", {{"hour", c.hour}, {"minute", c.minute}}}};
            } else if constexpr (std::is_same_v<Case, ScheduleTrigger::Weekly>) {
                j = json{{"weekly", {{"weekday", c.weekday}, {"hour", c.hour}, {"minute", c.minute}}}};
            } else if constexpr (std::is_same_v<Case, ScheduleTrigger::Monthly>) {
                j = json{{"monthly", {{"day", c.day}, {"hour", c.hour}, {"minute", c.minute}}}};
            } else if constexpr (std::is_same_v<Case, ScheduleTrigger::EveryHours>) {
                j = json{{"everyHours", {{"_0", c.hours}}}};
            } else if constexpr (std::is_same_v<Case, ScheduleTrigger::DiskFreeBelowPercent>) {
                j = json{{"diskFreeBelowPercent", {{"_0", numberValue(c.percent)}}}};
            } else if constexpr (std::is_same_v<Case, ScheduleTrigger::DiskFreeBelowGB>) {
                j = json{{"diskFreeBelowGB", {{"_0", numberValue(c.gigabytes)}}}};
            } else {
                j = json{{"forecastFullWithinDays", {{"_0", c.days}}}};
            }
        },
        value.value);
}

void from_json(const json& j, ScheduleTrigger& value) {
    const auto [name, raw] = Json::singleCase(j, scheduleTriggerCases);
    const json& p = payloadObject(name, raw);
    if (name == "daily") {
        value = ScheduleTrigger::daily(Json::int64(p, "hour"), Json::int64(p, "minute"));
    } else if (name == "weekly") {
        value = ScheduleTrigger::weekly(Json::int64(p, "weekday"), Json::int64(p, "hour"),
                                        Json::int64(p, "minute"));
    } else if (name == "monthly") {
        value =
            ScheduleTrigger::monthly(Json::int64(p, "day"), Json::int64(p, "hour"), Json::int64(p, "minute"));
    } else if (name == "everyHours") {
        value = ScheduleTrigger::everyHours(Json::int64(p, "_0"));
    } else if (name == "diskFreeBelowPercent") {
        // Thresholds read as numbers, so a fractional value such as 7.5 survives a save and
        // reload.
        value = ScheduleTrigger::diskFreeBelowPercent(Json::number(p, "_0"));
    } else if (name == "diskFreeBelowGB") {
        value = ScheduleTrigger::diskFreeBelowGB(Json::number(p, "_0"));
    } else {
        value = ScheduleTrigger::forecastFullWithinDays(Json::int64(p, "_0"));
    }
}

// ---- Conditions ---------------------------------------------------------------------------------------

void to_json(json& j, const ScheduleConditions& value) {
    // The two optional members are written only when they hold a value.
    j = json{{"requireACPower", value.requireACPower},
             {"skipIfAppsRunning", value.skipIfAppsRunning},
             {"cooldownHours", numberValue(value.cooldownHours)}};
    Json::putOptional(j, "minBatteryPercent", value.minBatteryPercent);
    Json::putOptional(j, "minIdleMinutes", value.minIdleMinutes);
}

namespace {

// Conditions member by member; each one that does not read keeps its default.
ScheduleConditions decodeConditions(const json& j, std::vector<std::string>& unread) {
    if (!j.is_object()) {
        Json::fail("Expected an object for \"conditions\".");
    }
    ScheduleConditions c;
    const Json::Members members(j, unread, Json::Members::Missing::isUnread);
    members.flag("requireACPower", c.requireACPower);
    members.optionalWhole("minBatteryPercent", c.minBatteryPercent);
    members.optionalWhole("minIdleMinutes", c.minIdleMinutes);
    members.texts("skipIfAppsRunning", c.skipIfAppsRunning);
    members.number("cooldownHours", c.cooldownHours);
    return c;
}

} // namespace

// The unread names are dropped here; decodeRule calls decodeConditions directly so that they can
// be reported.
void from_json(const json& j, ScheduleConditions& value) {
    std::vector<std::string> unread;
    value = decodeConditions(j, unread);
}

// ---- Rule ---------------------------------------------------------------------------------------------

ScheduleRule::ScheduleRule(std::string name, ScheduleTrigger trigger, std::vector<CleanCategory> categories)
    : id(Random::uuid()), name(std::move(name)), trigger(std::move(trigger)),
      categories(std::move(categories)), createdAt(std::chrono::system_clock::now()) {}

std::vector<ScheduleRule> ScheduleRule::defaults() {
    using C = CleanCategory;
    std::vector<ScheduleRule> rules;

    // Day 1 is Sunday, so this rule's summary is "Every Sunday at 03:00".
    ScheduleRule weekly(
        "Weekly deep clean", ScheduleTrigger::weekly(1, 3, 0),
        {C::userCaches, C::logs, C::crashReports, C::savedAppState, C::mailDownloads, C::iosUpdates});
    weekly.conditions.minIdleMinutes = 10;
    rules.push_back(std::move(weekly));

    // Day 7 is Saturday, at 04:00; the rule is held back while an app with this bundle ID is
    // running.
    ScheduleRule developer("Developer junk", ScheduleTrigger::weekly(7, 4, 0),
                           {C::xcode, C::simulators, C::packageCaches, C::projectArtifacts});
    developer.conditions.minIdleMinutes = 10;
    developer.conditions.skipIfAppsRunning = {"com.apple.dt.Xcode"};
    rules.push_back(std::move(developer));

    ScheduleRule lowDisk("Low disk emergency", ScheduleTrigger::diskFreeBelowPercent(10),
                         {C::userCaches, C::xcode, C::packageCaches, C::logs, C::trash});
    // evaluate already skips the AC requirement for disk-space triggers; this makes the stored
    // rule say so too.
    lowDisk.conditions.requireACPower = false;
    rules.push_back(std::move(lowDisk));

    ScheduleRule forecast("Stay ahead of a full disk", ScheduleTrigger::forecastFullWithinDays(14),
                          {C::userCaches, C::xcode, C::simulators, C::packageCaches});
    // Shipped switched off, so it runs only after the user enables it.
    forecast.enabled = false;
    rules.push_back(std::move(forecast));

    return rules;
}

void to_json(json& j, const ScheduleRule& value) {
    j = json{{"id", value.id},
             {"name", value.name},
             {"enabled", value.enabled},
             {"trigger", value.trigger},
             {"conditions", value.conditions},
             {"categories", value.categories},
             {"maxRisk", value.maxRisk},
             {"notify", value.notify},
             {"dryRun", value.dryRun},
             {"createdAt", Json::dateValue(value.createdAt)}};
    // lastRun and lastResult are written only when present.
    Json::putOptionalDate(j, "lastRun", value.lastRun);
    Json::putOptional(j, "lastResult", value.lastResult);
}

ScheduleRule decodeRule(const json& j, std::vector<std::string>& unread) {
    ScheduleRule rule;
    // The id is stored in canonical form; one that does not parse throws, and loadReporting counts
    // the rule as unread.
    const auto id = Text::canonicalUUID(Json::string(j, "id"));
    if (!id) {
        Json::fail("Attempted to decode UUID from invalid UUID string.");
    }
    rule.id = *id;
    rule.name = Json::string(j, "name");
    // The trigger is required: a missing or bad trigger throws out of decodeRule.
    rule.trigger = Json::member(j, "trigger").get<ScheduleTrigger>();
    // A flag that does not read takes the value that removes nothing by itself: off, and only reporting.
    rule.enabled = false;
    rule.dryRun = true;
    // An unreadable createdAt leaves the decode time in place.
    rule.createdAt = std::chrono::system_clock::now();
    const Json::Members members(j, unread, Json::Members::Missing::isUnread);
    members.flag("enabled", rule.enabled);
    // Nested names are reported with a prefix, such as "conditions.cooldownHours". Returning true
    // counts "conditions" itself as read even when some of its members were not.
    members.custom("conditions", [&](const json& v) {
        std::vector<std::string> inner;
        rule.conditions = decodeConditions(v, inner);
        for (const auto& name : inner) {
            unread.push_back("conditions." + name);
        }
        return true;
    });
    members.list("categories", rule.categories);
    members.custom("maxRisk", [&](const json& v) {
        rule.maxRisk = v.get<Risk>();
        return true;
    });
    members.flag("notify", rule.notify);
    members.flag("dryRun", rule.dryRun);
    members.date("createdAt", rule.createdAt);
    members.optionalDate("lastRun", rule.lastRun);
    members.optionalText("lastResult", rule.lastResult);
    return rule;
}

// Unread names are dropped; only RuleStore::loadReporting keeps them for the notice.
void from_json(const json& j, ScheduleRule& value) {
    std::vector<std::string> unread;
    value = decodeRule(j, unread);
}

// ---- Store --------------------------------------------------------------------------------------------

std::string RuleLoad::notice() const {
    // A damaged file yields no rules, so this sentence alone is returned.
    if (damaged) {
        return "Your schedule rules couldn\u2019t be read, so none will run. The file will be kept aside "
               "when rules are next saved.";
    }
    std::string text;
    if (unreadRules > 0) {
        // "is" is used for exactly one rule and "are" for more.
        text = Text::counted(unreadRules, "schedule rule", "schedule rules") + " couldn\u2019t be read and " +
               (unreadRules == 1 ? "is" : "are") + " left out.";
    }
    if (!unreadMembers.empty()) {
        std::vector<std::string> rules;
        for (const auto& [name, members] : unreadMembers) {
            // Each rule appears once, by its display name, followed by its unread member names
            // separated by commas.
            rules.push_back(Text::nameForDisplay(name) + " (" + Text::joined(members, ", ") + ")");
        }
        text += std::string(text.empty() ? "" : " ") +
                "Some rule settings couldn\u2019t be read and are back to a safe value: " +
                Text::joined(rules, ", ") + ".";
    }
    // The closing sentence is added only when something was said, so a complete load returns "".
    return text.empty() ? text : text + " The file will be kept aside when rules are next saved.";
}

bool RuleLoad::complete() const noexcept {
    return !damaged && unreadRules == 0 && unreadMembers.empty();
}

RuleLoad RuleStore::loadReporting() const {
    RuleLoad result;
    const auto file = JSONStore::read(SupportFile{paths_, SupportNames::rules});
    // A missing file, as opposed to a damaged one, gives the default rules; they are not written
    // until the next save.
    if (!file.damaged && !file.value) {
        result.rules = ScheduleRule::defaults();
        return result;
    }
    // A top level that is not an array counts as damaged, and no rules are returned.
    if (!file.value || !file.value->is_array()) {
        result.damaged = true;
        return result;
    }
    for (const auto& element : *file.value) {
        std::vector<std::string> unread;
        try {
            // A rule whose id, name or trigger fails is left out entirely; a rule that reads only
            // in part is kept, with its lost members recorded.
            result.rules.push_back(decodeRule(element, unread));
        } catch (const json::exception&) {
            ++result.unreadRules; // no id, name or trigger: no rule at all
            continue;
        }
        if (!unread.empty()) {
            // back() is the rule just pushed; entries are keyed by rule name, so two rules with
            // the same name appear separately.
            result.unreadMembers.emplace_back(result.rules.back().name, std::move(unread));
        }
    }
    return result;
}

std::vector<ScheduleRule> RuleStore::load() const {
    return loadReporting().rules;
}

void RuleStore::save(const std::vector<ScheduleRule>& rules) const {
    const SupportFile file{paths_, SupportNames::rules};
    // The file is read again before each save; if that read was incomplete, the stored file is set
    // aside first so that what did not read is not lost when it is overwritten.
    JSONStore::keepUnreadBeforeSave(file, !loadReporting().complete());
    JSONStore::saveJson(json(rules), file);
}

} // namespace vz
