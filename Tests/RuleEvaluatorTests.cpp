/*
 * Tests RuleEvaluator::evaluate, which turns a rule, a system state, the current time and a
 * calendar into run, notDue or waiting with a reason. It also tests Calendar's latestMatch and how
 * the current zone is read from TZ. Helpers build a Date from ISO text and a rule with a creation
 * anchor and an optional last run. Another helper builds a state with known volume space. Calendar
 * cases trace slots around the creation time and the last run, daylight-saving gaps and overlaps,
 * and days missing from a month. Other cases cover interval, disk-space and forecast triggers with
 * their cool-downs, and conditions that hold a due rule back.
 */
#include "VoradezEdad/Automation/RuleEvaluator.hpp"

#include "VoradezEdad/Platform/Calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using vz::Calendar;
using vz::CleanCategory;
using vz::Date;
using vz::ScheduleRule;
using vz::ScheduleTrigger;
using vz::SystemState;
using vz::RuleEvaluator::Decision;
using vz::RuleEvaluator::evaluate;

namespace vz::RuleEvaluator {
// Readable failures.
void PrintTo(const Decision& decision, std::ostream* os) {
    // GoogleTest finds PrintTo through the namespace of Decision, so failed comparisons print run,
    // notDue or waiting("reason") instead of raw bytes.
    if (const auto* waiting = decision.as<Decision::Waiting>()) {
        *os << "waiting(\"" << waiting->reason << "\")";
    } else {
        *os << (decision.is<Decision::Run>() ? "run" : "notDue");
    }
}
} // namespace vz::RuleEvaluator

namespace {

Date at(const std::string& iso) {
    const auto date = vz::Iso8601::parse(iso);
    EXPECT_TRUE(date) << iso;
    // A parse failure is recorded, and the default Date keeps the test running.
    return date.value_or(Date{});
}

Calendar newYork() {
    const auto calendar = Calendar::named("America/New_York");
    EXPECT_TRUE(calendar);
    // If the zone database lacks the name, the failure is recorded and UTC is used so the test
    // keeps running.
    return calendar.value_or(Calendar::utc());
}

ScheduleRule rule(ScheduleTrigger trigger, Date createdAt, std::optional<Date> lastRun = std::nullopt) {
    // A single category keeps the rule from counting as empty; an empty lastRun means the rule has
    // never run.
    ScheduleRule r("Test", std::move(trigger), {CleanCategory::userCaches});
    r.createdAt = createdAt;
    r.lastRun = lastRun;
    return r;
}

SystemState space(std::int64_t free, std::int64_t total) {
    SystemState state;
    // The helper takes free space first, while VolumeSpace takes the total first.
    state.space = vz::FS::VolumeSpace{total, free};
    return state;
}

const Decision run = Decision::run();
const Decision notDue = Decision::notDue();

} // namespace

TEST(RuleEvaluator, DisabledOrEmptyRulesAreNeverDue) {
    const Date now = at("2026-06-01T12:00:00Z");
    // An interval of 0 hours with an anchor 100 hours back is due at once, which makes it a
    // baseline that only enabled and categories change.
    auto r = rule(ScheduleTrigger::everyHours(0), now - hours(100));
    EXPECT_EQ(evaluate(r, {}, now, Calendar::utc()), run);
    r.enabled = false;
    EXPECT_EQ(evaluate(r, {}, now, Calendar::utc()), notDue);
    r.enabled = true;
    r.categories.clear();
    // Even 0 bytes free out of 100 does not make a rule with no categories due.
    EXPECT_EQ(evaluate(r, space(0, 100), now, Calendar::utc()), notDue);
}

TEST(RuleEvaluator, CalendarSlotsRunOncePerSlot) {
    const Calendar utc = Calendar::utc();
    const auto daily = ScheduleTrigger::daily(3, 0);
    struct Case {
        std::string label;
        ScheduleRule rule;
        std::string now;
        Decision expected;
    };
    // Trace of "monthly, a second early": the latest 15th-at-09:30 before 09:29:59 is
    // 2026-05-15T09:30, which equals createdAt, so a slot at the creation instant does not count.
    // At 09:30 the slot of June 15 is newer and the rule runs. "missed slot runs late": last run
    // May 25; at June 1 01:00 the latest slot is May 31 03:00, which is after the last run, so the
    // rule runs once.
    const Case cases[] = {
        {"before today's slot", rule(daily, at("2026-05-31T12:00:00Z")), "2026-06-01T02:59:00Z", notDue},
        {"at the slot", rule(daily, at("2026-05-31T12:00:00Z")), "2026-06-01T03:00:00Z", run},
        {"after running at the slot", rule(daily, at("2026-05-31T12:00:00Z"), at("2026-06-01T03:00:00Z")),
         "2026-06-02T02:59:59Z", notDue},
        {"next slot", rule(daily, at("2026-05-31T12:00:00Z"), at("2026-06-01T03:00:00Z")),
         "2026-06-02T03:00:00Z", run},
        {"created after today's slot", rule(daily, at("2026-06-01T10:00:00Z")), "2026-06-01T23:59:00Z",
         notDue},
        {"missed slot runs late", rule(daily, at("2026-05-20T10:00:00Z"), at("2026-05-25T03:00:00Z")),
         "2026-06-01T01:00:00Z", run},
        // 2026-06-01 is a Monday.
        {"weekly Sunday", rule(ScheduleTrigger::weekly(1, 3, 0), at("2026-05-30T12:00:00Z")),
         "2026-06-01T12:00:00Z", run},
        {"weekly Sunday, created after", rule(ScheduleTrigger::weekly(1, 3, 0), at("2026-05-31T04:00:00Z")),
         "2026-06-06T12:00:00Z", notDue},
        {"weekly Saturday", rule(ScheduleTrigger::weekly(7, 4, 0), at("2026-05-31T12:00:00Z")),
         "2026-06-06T04:00:00Z", run},
        {"monthly", rule(ScheduleTrigger::monthly(15, 9, 30), at("2026-05-15T09:30:00Z")),
         "2026-06-15T09:30:00Z", run},
        {"monthly, a second early", rule(ScheduleTrigger::monthly(15, 9, 30), at("2026-05-15T09:30:00Z")),
         "2026-06-15T09:29:59Z", notDue},
        {"anchor in the future", rule(daily, at("2027-01-01T00:00:00Z")), "2026-06-01T12:00:00Z", notDue},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.rule, {}, at(c.now), utc), c.expected) << c.label;
    }
}

TEST(RuleEvaluator, SlotIsTheLatestMatchBeforeNowPlusOneSecond) {
    const auto r = rule(ScheduleTrigger::daily(3, 0), at("2026-05-31T12:00:00Z"));
    // Half a second before 03:00 the slot already counts.
    EXPECT_EQ(evaluate(r, {}, at("2026-06-01T03:00:00Z") - std::chrono::milliseconds(500), Calendar::utc()),
              run);
    EXPECT_EQ(evaluate(r, {}, at("2026-06-01T03:00:00Z") - seconds(1), Calendar::utc()), notDue);
}

TEST(RuleEvaluator, SkippedClockTimeFiresAtTheChange) {
    // New York springs forward on 2024-03-10: 02:00 EST becomes 03:00 EDT (07:00 UTC).
    const auto r = rule(ScheduleTrigger::daily(2, 30), at("2024-03-09T12:00:00Z"));
    EXPECT_EQ(evaluate(r, {}, at("2024-03-10T06:59:59Z"), newYork()), notDue);
    // 02:30 local never happens that day, so the slot moves to the instant of the change, 03:00
    // EDT = 07:00 UTC.
    EXPECT_EQ(evaluate(r, {}, at("2024-03-10T07:00:00Z"), newYork()), run);
    // Components are given as hour, minute and two more fields; here only the hour and minute are
    // set.
    EXPECT_EQ(newYork().latestMatch({2, 30, std::nullopt, std::nullopt}, at("2024-03-10T12:00:00Z")),
              at("2024-03-10T07:00:00Z"));
    // The next day 02:30 exists again.
    EXPECT_EQ(newYork().latestMatch({2, 30, std::nullopt, std::nullopt}, at("2024-03-11T12:00:00Z")),
              at("2024-03-11T06:30:00Z"));
}

TEST(RuleEvaluator, RepeatedClockTimeUsesTheFirstOccurrence) {
    // New York falls back on 2024-11-03: 01:30 happens at 05:30 UTC (EDT) and again at 06:30 UTC (EST).
    const auto fresh = rule(ScheduleTrigger::daily(1, 30), at("2024-11-02T16:00:00Z"));
    EXPECT_EQ(evaluate(fresh, {}, at("2024-11-03T05:29:59Z"), newYork()), notDue);
    EXPECT_EQ(evaluate(fresh, {}, at("2024-11-03T05:30:00Z"), newYork()), run);
    const auto ran =
        rule(ScheduleTrigger::daily(1, 30), at("2024-11-02T16:00:00Z"), at("2024-11-03T05:30:00Z"));
    // A rule that ran at the first 01:30 does not run again at the second 01:30 (06:30 UTC),
    // because both belong to the same slot.
    EXPECT_EQ(evaluate(ran, {}, at("2024-11-03T06:30:00Z"), newYork()), notDue);
    // On 2024-11-04, 01:30 EST is 06:30 UTC, which is a new slot.
    EXPECT_EQ(evaluate(ran, {}, at("2024-11-04T06:30:00Z"), newYork()), run);
}

TEST(RuleEvaluator, OutOfRangeCalendarPayloadsNeverMatch) {
    const Date now = at("2026-06-01T12:00:00Z");
    // The accepted ranges, judged by these cases, are hour 0–23, minute 0–59, weekday 1–7 and day
    // 1–31. The last case is far beyond any hour.
    const ScheduleTrigger triggers[] = {
        ScheduleTrigger::daily(25, 0),
        ScheduleTrigger::daily(-1, 0),
        ScheduleTrigger::daily(3, 60),
        ScheduleTrigger::weekly(9, 3, 0),
        ScheduleTrigger::weekly(0, 3, 0),
        ScheduleTrigger::monthly(32, 3, 0),
        ScheduleTrigger::monthly(0, 3, 0),
        ScheduleTrigger::monthly(15, 24, 0),
        ScheduleTrigger::daily(std::numeric_limits<std::int64_t>::max(), 0),
    };
    for (const auto& trigger : triggers) {
        // An anchor 400 days back means any valid slot would already be due, so notDue here can
        // only mean that nothing matched.
        EXPECT_EQ(evaluate(rule(trigger, now - hours(24 * 400)), {}, now, newYork()), notDue)
            << trigger.summary();
    }
}

TEST(RuleEvaluator, MonthWithoutTheDayTakesTheStartOfTheNextMonth) {
    const Calendar utc = Calendar::utc();
    const Calendar::Components day31{9, 30, std::nullopt, 31};
    // April has no 31st, so its slot becomes May 1 at 00:00, the start of the next month, without
    // the 09:30 time. At May 15 that is the latest match.
    EXPECT_EQ(utc.latestMatch(day31, at("2026-05-15T00:00:00Z")), at("2026-05-01T00:00:00Z"));
    // At April 30 23:00 the April slot (May 1) lies ahead, so the latest match falls back to March
    // 31 09:30.
    EXPECT_EQ(utc.latestMatch(day31, at("2026-04-30T23:00:00Z")), at("2026-03-31T09:30:00Z"));
    const Calendar::Components feb29{12, 0, std::nullopt, 29};
    // 2026 is not a leap year, so a 29th of February becomes March 1 at 00:00. In 2024 the real
    // February 29 at 12:00 is used.
    EXPECT_EQ(utc.latestMatch(feb29, at("2026-03-10T00:00:00Z")), at("2026-03-01T00:00:00Z"));
    EXPECT_EQ(utc.latestMatch(feb29, at("2024-03-10T00:00:00Z")), at("2024-02-29T12:00:00Z"));
}

TEST(RuleEvaluator, EveryHoursCountsFromTheAnchor) {
    const Date now = at("2026-06-01T12:00:00Z");
    const auto trigger = ScheduleTrigger::everyHours(6);
    // Counting from the last run, 5 h 59 min is short of 6 hours and 6 hours exactly is due. With
    // no last run, counting starts from createdAt.
    EXPECT_EQ(
        evaluate(rule(trigger, now - hours(48), now - hours(5) - minutes(59)), {}, now, Calendar::utc()),
        notDue);
    EXPECT_EQ(evaluate(rule(trigger, now - hours(48), now - hours(6)), {}, now, Calendar::utc()), run);
    EXPECT_EQ(evaluate(rule(trigger, now - hours(5)), {}, now, Calendar::utc()), notDue);
    EXPECT_EQ(evaluate(rule(trigger, now - hours(6)), {}, now, Calendar::utc()), run);
    // A zero or negative interval is due even when the rule was created at this very instant.
    EXPECT_EQ(evaluate(rule(ScheduleTrigger::everyHours(0), now), {}, now, Calendar::utc()), run);
    EXPECT_EQ(evaluate(rule(ScheduleTrigger::everyHours(-3), now), {}, now, Calendar::utc()), run);
}

TEST(RuleEvaluator, DiskSpaceTriggers) {
    const Date now = at("2026-06-01T12:00:00Z");
    const Date created = now - hours(1);
    const auto percent = ScheduleTrigger::diskFreeBelowPercent(10);
    const auto gigabytes = ScheduleTrigger::diskFreeBelowGB(20);
    struct Case {
        std::string label;
        ScheduleRule rule;
        SystemState state;
        Decision expected;
    };
    // Thresholds are strict: 10 of 100 is not below 10%. Gigabytes are decimal, so 20 GB is
    // 20,000,000,000 bytes and one byte less runs. With default conditions a disk rule waits 6
    // hours after its last run. Creation time does not start a cool-down.
    const Case cases[] = {
        {"9% free", rule(percent, created), space(9, 100), run},
        {"10% free", rule(percent, created), space(10, 100), notDue},
        {"total 0 counts as 100%", rule(percent, created), space(0, 0), notDue},
        {"space unknown", rule(percent, created), SystemState{}, notDue},
        {"just under 20 GB", rule(gigabytes, created), space(19'999'999'999, 500'000'000'000), run},
        {"20 GB", rule(gigabytes, created), space(20'000'000'000, 500'000'000'000), notDue},
        {"cooling down", rule(percent, created, now - hours(5)), space(1, 100), notDue},
        {"cool-down over", rule(percent, created, now - hours(6)), space(1, 100), run},
        {"GB cooling down", rule(gigabytes, created, now - hours(5)), space(1, 100), notDue},
        {"never run: no cool-down", rule(percent, now - minutes(1)), space(1, 100), run},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.rule, c.state, now, Calendar::utc()), c.expected) << c.label;
    }
}

TEST(RuleEvaluator, ForecastTriggerCoolsDownAtLeastADay) {
    const Date now = at("2026-06-01T12:00:00Z");
    const auto trigger = ScheduleTrigger::forecastFullWithinDays(14);
    SystemState filling;
    filling.forecastDaysUntilFull = 13.9;
    SystemState slow;
    slow.forecastDaysUntilFull = 14;

    // 13.9 days is within 14; exactly 14 is not; an unknown forecast never fires.
    EXPECT_EQ(evaluate(rule(trigger, now), filling, now, Calendar::utc()), run);
    EXPECT_EQ(evaluate(rule(trigger, now), slow, now, Calendar::utc()), notDue);
    EXPECT_EQ(evaluate(rule(trigger, now), SystemState{}, now, Calendar::utc()), notDue);
    // With default conditions the forecast cool-down is 24 hours: a run 20 hours ago holds the
    // rule back and one 24 hours ago does not.
    EXPECT_EQ(evaluate(rule(trigger, now, now - hours(20)), filling, now, Calendar::utc()), notDue);
    EXPECT_EQ(evaluate(rule(trigger, now, now - hours(24)), filling, now, Calendar::utc()), run);
    auto longer = rule(trigger, now, now - hours(30));
    // A longer cool-down set on the rule replaces the 24 hours: 30 hours ago still waits, 36 runs.
    longer.conditions.cooldownHours = 36;
    EXPECT_EQ(evaluate(longer, filling, now, Calendar::utc()), notDue);
    longer.lastRun = now - hours(36);
    EXPECT_EQ(evaluate(longer, filling, now, Calendar::utc()), run);
}

TEST(RuleEvaluator, ConditionsHoldADueRuleBack) {
    const Date now = at("2026-06-01T12:00:00Z");
    const auto hourly = ScheduleTrigger::everyHours(1);
    const auto lowDisk = ScheduleTrigger::diskFreeBelowPercent(50);
    const auto forecast = ScheduleTrigger::forecastFullWithinDays(14);

    // battery40 has 1% disk free and a full disk forecast in 1 day, so every trigger below is due
    // and only conditions decide the result.
    SystemState battery40 = space(1, 100);
    battery40.onACPower = false;
    battery40.batteryPercent = 40;
    battery40.forecastDaysUntilFull = 1;
    SystemState mains40 = battery40;
    mains40.onACPower = true;
    SystemState unknownPower = battery40;
    unknownPower.onACPower.reset();
    SystemState idle599 = mains40;
    idle599.idleSeconds = 599;
    SystemState idle600 = mains40;
    idle600.idleSeconds = 600;
    SystemState apps = mains40;
    apps.runningBundleIDs = {"com.b", "com.a"};

    // The adjust callbacks take auto& so the conditions type need not be named; rules are created
    // 2 hours back so the hourly trigger is due.
    const auto make = [&](ScheduleTrigger trigger, auto&& adjust) {
        auto r = rule(std::move(trigger), now - hours(2));
        adjust(r.conditions);
        return r;
    };
    const auto nothing = [](auto&) {
    };
    const auto needsAC = [](auto& c) {
        c.requireACPower = true;
    };
    const auto battery50 = [](auto& c) {
        c.requireACPower = false;
        c.minBatteryPercent = 50;
    };
    const auto idle10 = [](auto& c) {
        c.requireACPower = false;
        c.minIdleMinutes = 10;
    };
    const auto skipApps = [](auto& c) {
        c.skipIfAppsRunning = {"com.x", "com.a", "com.b"};
    };
    const auto ac = Decision::waiting("Waiting for AC power");
    const auto low = Decision::waiting("Battery below 50%");
    const auto idle = Decision::waiting("Waiting until the Mac has been idle 10 min");

    struct Case {
        std::string label;
        ScheduleRule rule;
        SystemState state;
        Decision expected;
    };
    // As these cases show, unknown power or idle time never holds a rule back. AC and idle
    // conditions are skipped for the disk-percent trigger, while the battery minimum applies to
    // it. Being on mains lifts the battery minimum.
    const Case cases[] = {
        {"AC needed, on battery", make(hourly, needsAC), battery40, ac},
        {"AC needed, power unknown", make(hourly, needsAC), unknownPower, run},
        {"AC needed, forecast rule", make(forecast, needsAC), battery40, ac},
        {"AC ignored by a disk rule", make(lowDisk, needsAC), battery40, run},
        {"battery low", make(hourly, battery50), battery40, low},
        {"battery low, disk rule", make(lowDisk, battery50), battery40, low},
        {"battery low but on mains", make(hourly, battery50), mains40, run},
        {"battery low, power unknown", make(hourly, battery50), unknownPower, run},
        {"not idle long enough", make(hourly, idle10), idle599, idle},
        {"idle long enough", make(hourly, idle10), idle600, run},
        {"idle ignored by a disk rule", make(lowDisk, idle10), idle599, run},
        {"idle unknown", make(hourly, idle10), mains40, run},
        {"first listed app named", make(hourly, skipApps), apps,
         Decision::waiting("Waiting for com.a to quit")},
        {"no listed app running", make(hourly, skipApps), mains40, run},
        {"AC before apps", make(hourly, skipApps),
         [&] {
             auto s = apps;
             s.onACPower = false;
             return s;
         }(),
         ac},
        {"default conditions need AC", make(hourly, nothing), battery40, ac},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.rule, c.state, now, Calendar::utc()), c.expected) << c.label;
    }
}

// The previous TZ is saved and put back before the last check. EXPECT failures do not abort the
// test, so later tests see the TZ they started with.
TEST(Calendar, CurrentFollowsTZ) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    const auto restore = [&] {
        if (previous) {
            setenv("TZ", previous->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    };
    setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(Calendar::current().zoneName(), "America/New_York");
    // A leading ":" is accepted and dropped from the zone name.
    setenv("TZ", ":Europe/Berlin", 1);
    EXPECT_EQ(Calendar::current().zoneName(), "Europe/Berlin");
    // An empty TZ gives the UTC calendar.
    setenv("TZ", "", 1);
    EXPECT_EQ(Calendar::current(), Calendar::utc());
    restore();
    EXPECT_FALSE(Calendar::named("Mars/Olympus_Mons"));
}

// TZ as a path or as a POSIX rule: the C library honours both, and so does the due-time calendar.
TEST(Calendar, CurrentFollowsTZPathsAndPosixRules) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    // A copy outside the zoneinfo tree means the zone cannot be named from its path and must be
    // read from the file itself.
    const std::string elsewhere = std::filesystem::temp_directory_path() / "kelvara-calendar-Tokyo";
    // copy_file throws if the system zone file is missing, which ends the test as a failure.
    std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Tokyo", elsewhere,
                               std::filesystem::copy_options::overwrite_existing);
    struct Case {
        std::string tz;
        Calendar::Components slot;
        Date limit;
        Date expected;
    };
    const Calendar::Components nineAM{9, 0, std::nullopt, std::nullopt};
    const Calendar::Components skipped{2, 30, std::nullopt, std::nullopt};
    const Calendar::Components repeated{1, 30, std::nullopt, std::nullopt};
    // JST-9 is a POSIX rule 9 hours ahead of UTC, so 09:00 local is 00:00 UTC, as with the Tokyo
    // zone file.
    const Case cases[] = {
        {"/usr/share/zoneinfo/Asia/Tokyo", nineAM, at("2026-06-01T12:00:00Z"), at("2026-06-01T00:00:00Z")},
        {":/usr/share/zoneinfo/Asia/Tokyo", nineAM, at("2026-06-01T12:00:00Z"), at("2026-06-01T00:00:00Z")},
        {elsewhere, nineAM, at("2026-06-01T12:00:00Z"), at("2026-06-01T00:00:00Z")},
        {"JST-9", nineAM, at("2026-06-01T12:00:00Z"), at("2026-06-01T00:00:00Z")},
        // 02:30 does not happen on 8 March: the clock jumps from 02:00 EST (07:00Z) to 03:00 EDT.
        {"EST5EDT,M3.2.0,M11.1.0", skipped, at("2026-03-08T12:00:00Z"), at("2026-03-08T07:00:00Z")},
        // 01:30 happens twice on 1 November: the first pass is at EDT (05:30Z).
        {"EST5EDT,M3.2.0,M11.1.0", repeated, at("2026-11-01T12:00:00Z"), at("2026-11-01T05:30:00Z")},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.tz.c_str(), 1);
        EXPECT_EQ(Calendar::current().latestMatch(c.slot, c.limit), c.expected) << c.tz;
    }
    setenv("TZ", "/usr/share/zoneinfo/Asia/Tokyo", 1);
    // A TZ that is a path into the zoneinfo tree gives a calendar equal to the one named by the
    // zone.
    EXPECT_EQ(Calendar::current(), Calendar::named("Asia/Tokyo"));
    if (previous) {
        setenv("TZ", previous->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // tzset makes the C library reread the restored TZ, so later tests do not keep the zone from
    // the last case.
    tzset();
    std::filesystem::remove(elsewhere);
}
