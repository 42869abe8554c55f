/*
 * Checks schedule triggers, rules and the store that reads and writes them as a JSON array in the
 * support folder. Trigger tests cover the one-line summaries, the single-key JSON encoding and
 * strict decoding. Rule tests cover the defaults and the four built-in rules. Store tests cover
 * loading damaged or partial files, setting a file that did not read aside on the next save,
 * per-member fallback values, and a save/load round trip. Each store case uses its own `TestHome`,
 * so no rules file carries over from one case to the next.
 */
#include "VoradezEdad/Automation/ScheduleRule.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Text.hpp"

#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

using nlohmann::json;
using vz::CleanCategory;
using vz::Risk;
using vz::RuleStore;
using vz::ScheduleConditions;
using vz::ScheduleRule;
using vz::ScheduleTrigger;
using vz::test::TestHome;

namespace {

// One rule as the store writes it, with the given trigger and without the optional keys.
json ruleJson(const json& trigger) {
    // Every read-back check in the store tests expects this id and the name "Nightly". Any change
    // here must be made there too.
    return json{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                {"name", "Nightly"},
                {"enabled", true},
                {"trigger", trigger},
                {"conditions",
                 {{"requireACPower", true}, {"skipIfAppsRunning", json::array()}, {"cooldownHours", 6}}},
                {"categories", {"userCaches", "logs"}},
                {"maxRisk", 0},
                {"notify", true},
                {"dryRun", false},
                {"createdAt", "2026-05-01T08:30:00Z"}};
}

// The support folder is created first so the write lands where `RuleStore` looks. The text is
// written exactly as given, including empty or non-JSON text.
void writeRules(const TestHome& home, const std::string& text) {
    std::filesystem::create_directories(home.paths().supportDir());
    std::ofstream(home.paths().rulesFile()) << text;
}

// Returns the message of the JSON exception that decoding throws, or an empty string when the
// trigger decodes. Other exception types are not caught and would fail the test.
std::string decodeError(const json& j) {
    try {
        (void)j.get<ScheduleTrigger>();
    } catch (const json::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Summaries do no range checks on hours, minutes or counts: 25:61 and "Every 0 hours" are printed
// as given. Only 1 takes the singular "hour". Weekday 1 is Sunday and 7 is Saturday; values at or
// below 0 read as Sunday and values at or above 8 read as Saturday. Amounts are cut to whole
// numbers toward zero: 9.99 gives 9, -0.5 gives 0 and -2.5 GB gives -2. 1e300 GB gives the
// `int64_t` maximum, and NaN gives 0.
TEST(ScheduleTrigger, SummariesReadAsOneSentence) {
    struct Case {
        ScheduleTrigger trigger;
        std::string summary;
    };
    const Case cases[] = {
        {ScheduleTrigger::daily(3, 5), "Every day at 03:05"},
        {ScheduleTrigger::daily(25, 61), "Every day at 25:61"},
        {ScheduleTrigger::weekly(1, 3, 0), "Every Sunday at 03:00"},
        {ScheduleTrigger::weekly(4, 14, 30), "Every Wednesday at 14:30"},
        {ScheduleTrigger::weekly(7, 4, 0), "Every Saturday at 04:00"},
        {ScheduleTrigger::weekly(0, 4, 0), "Every Sunday at 04:00"},
        {ScheduleTrigger::weekly(-5, 4, 0), "Every Sunday at 04:00"},
        {ScheduleTrigger::weekly(9, 4, 0), "Every Saturday at 04:00"},
        {ScheduleTrigger::monthly(1, 9, 30), "Monthly on day 1 at 09:30"},
        {ScheduleTrigger::everyHours(6), "Every 6 hours"},
        {ScheduleTrigger::everyHours(1), "Every 1 hour"},
        {ScheduleTrigger::everyHours(0), "Every 0 hours"},
        {ScheduleTrigger::everyHours(-1), "Every -1 hours"},
        {ScheduleTrigger::diskFreeBelowPercent(10), "When free space drops below 10%"},
        {ScheduleTrigger::diskFreeBelowPercent(9.99), "When free space drops below 9%"},
        {ScheduleTrigger::diskFreeBelowPercent(12.5), "When free space drops below 12%"},
        {ScheduleTrigger::diskFreeBelowPercent(-0.5), "When free space drops below 0%"},
        {ScheduleTrigger::diskFreeBelowGB(7.9), "When free space drops below 7 GB"},
        {ScheduleTrigger::diskFreeBelowGB(-2.5), "When free space drops below -2 GB"},
        {ScheduleTrigger::diskFreeBelowGB(1e300), "When free space drops below 9223372036854775807 GB"},
        {ScheduleTrigger::diskFreeBelowGB(std::numeric_limits<double>::quiet_NaN()),
         "When free space drops below 0 GB"},
        {ScheduleTrigger::forecastFullWithinDays(14), "When the disk is predicted to fill within 14 days"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.trigger.summary(), c.summary);
    }
}

// Calendar cases carry named fields. The other cases carry one unnamed value under "_0". The
// dumped keys come out in alphabetical order, so "weekday" follows "minute". Each text must also
// decode back to an equal trigger.
TEST(ScheduleTrigger, EncodesOneCaseKeyWithLabelledOrUnlabelledPayload) {
    struct Case {
        ScheduleTrigger trigger;
        std::string text;
    };
    const Case cases[] = {
        {ScheduleTrigger::daily(3, 0), R"({"daily":{"hour":3,"minute":0}})"},
        {ScheduleTrigger::weekly(1, 3, 0), R"({"weekly":{"hour":3,"minute":0,"weekday":1}})"},
        {ScheduleTrigger::monthly(1, 9, 30), R"({"monthly":{"day":1,"hour":9,"minute":30}})"},
        {ScheduleTrigger::everyHours(6), R"({"everyHours":{"_0":6}})"},
        {ScheduleTrigger::diskFreeBelowPercent(12.5), R"({"diskFreeBelowPercent":{"_0":12.5}})"},
        {ScheduleTrigger::diskFreeBelowGB(20), R"({"diskFreeBelowGB":{"_0":20}})"},
        {ScheduleTrigger::forecastFullWithinDays(14), R"({"forecastFullWithinDays":{"_0":14}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.trigger).dump(), c.text);
        EXPECT_EQ(json::parse(c.text).get<ScheduleTrigger>(), c.trigger) << c.text;
    }
}

// Exactly one known case key must be present. Two case keys and no case key fail with the same
// message, and an unknown key such as "hourly" counts as none. Unknown keys beside the case, and
// extra fields inside it, are ignored. An "*" in `error` accepts any non-empty message. Use it
// where only failure matters, such as a non-integer hour, a string or boolean count, a bare
// number, a null or an array.
TEST(ScheduleTrigger, DecodingIsStrict) {
    const std::string keys = "Invalid number of keys found, expected one.";
    struct Case {
        std::string text;
        std::string error; // empty: decodes
    };
    const Case cases[] = {
        {R"({"daily":{"hour":3,"minute":0},"weekly":{"weekday":1,"hour":3,"minute":0}})", keys},
        {R"({})", keys},
        {R"({"hourly":{"_0":1}})", keys},
        {R"({"daily":{"hour":3,"minute":0},"note":"ignored"})", ""},
        {R"({"daily":{"hour":3,"minute":0,"second":9}})", ""},
        {R"({"diskFreeBelowPercent":{"_0":10}})", ""},
        {R"({"daily":{"hour":3}})", "No value associated with key \"minute\"."},
        {R"({"daily":{"hour":3.5,"minute":0}})", "*"},
        {R"({"everyHours":{"_0":"6"}})", "*"},
        {R"({"everyHours":{"_0":true}})", "*"},
        {R"({"everyHours":6})", "*"},
        {R"({"diskFreeBelowGB":{"_0":null}})", "*"},
        {R"([{"daily":{"hour":3,"minute":0}}])", "*"},
    };
    for (const auto& c : cases) {
        const std::string error = decodeError(json::parse(c.text));
        if (c.error == "*") {
            EXPECT_FALSE(error.empty()) << c.text;
        } else {
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
}

TEST(ScheduleRule, NewRuleTakesTheDefaults) {
    const auto before = std::chrono::system_clock::now();
    const ScheduleRule rule("Mine", ScheduleTrigger::daily(3, 0), {CleanCategory::logs});
    const auto after = std::chrono::system_clock::now();

    // 36 characters is the length of the usual hyphenated UUID text.
    EXPECT_EQ(rule.id.size(), 36u);
    EXPECT_EQ(rule.name, "Mine");
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.conditions, ScheduleConditions{});
    EXPECT_TRUE(rule.conditions.requireACPower);
    EXPECT_FALSE(rule.conditions.minBatteryPercent);
    EXPECT_FALSE(rule.conditions.minIdleMinutes);
    EXPECT_TRUE(rule.conditions.skipIfAppsRunning.empty());
    EXPECT_EQ(rule.conditions.cooldownHours, 6);
    EXPECT_EQ(rule.maxRisk, Risk::safe);
    EXPECT_TRUE(rule.notify);
    EXPECT_FALSE(rule.dryRun);
    EXPECT_GE(rule.createdAt, before);
    EXPECT_LE(rule.createdAt, after);
    EXPECT_FALSE(rule.lastRun);
    EXPECT_FALSE(rule.lastResult);
    // Even with the same name and trigger, each new rule gets its own id.
    EXPECT_NE(ScheduleRule("Mine", ScheduleTrigger::daily(3, 0), {}).id, rule.id);
}

// Each row lists the parts that differ between built-in rules. Members that all four share are
// checked inside the loop. Rows are matched to rules by position, so the order of `defaults()` is
// part of what is tested.
TEST(ScheduleRule, BuiltInRules) {
    using C = CleanCategory;
    struct Row {
        std::string name;
        bool enabled;
        ScheduleTrigger trigger;
        bool ac;
        std::optional<std::int64_t> idle;
        std::vector<std::string> skip;
        std::vector<C> categories;
    };
    const Row rows[] = {
        {"Weekly deep clean",
         true,
         ScheduleTrigger::weekly(1, 3, 0),
         true,
         10,
         {},
         {C::userCaches, C::logs, C::crashReports, C::savedAppState, C::mailDownloads, C::iosUpdates}},
        {"Developer junk",
         true,
         ScheduleTrigger::weekly(7, 4, 0),
         true,
         10,
         {"com.apple.dt.Xcode"},
         {C::xcode, C::simulators, C::packageCaches, C::projectArtifacts}},
        {"Low disk emergency",
         true,
         ScheduleTrigger::diskFreeBelowPercent(10),
         false,
         std::nullopt,
         {},
         {C::userCaches, C::xcode, C::packageCaches, C::logs, C::trash}},
        {"Stay ahead of a full disk",
         false,
         ScheduleTrigger::forecastFullWithinDays(14),
         true,
         std::nullopt,
         {},
         {C::userCaches, C::xcode, C::simulators, C::packageCaches}},
    };
    const auto rules = ScheduleRule::defaults();
    // This assert must hold before `rows[i]` is read, because `rows` has exactly four entries.
    ASSERT_EQ(rules.size(), 4u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto& rule = rules[i];
        const auto& row = rows[i];
        EXPECT_EQ(rule.name, row.name);
        EXPECT_EQ(rule.enabled, row.enabled) << row.name;
        EXPECT_EQ(rule.trigger, row.trigger) << row.name;
        EXPECT_EQ(rule.conditions.requireACPower, row.ac) << row.name;
        EXPECT_EQ(rule.conditions.minIdleMinutes, row.idle) << row.name;
        EXPECT_EQ(rule.conditions.skipIfAppsRunning, row.skip) << row.name;
        EXPECT_EQ(rule.categories, row.categories) << row.name;
        EXPECT_FALSE(rule.conditions.minBatteryPercent);
        EXPECT_EQ(rule.conditions.cooldownHours, 6);
        EXPECT_EQ(rule.maxRisk, Risk::safe);
        EXPECT_TRUE(rule.notify);
        EXPECT_FALSE(rule.dryRun);
        EXPECT_FALSE(rule.lastRun);
    }
}

// `rules` is -1 for the built-in rules, which are known by their count and first name. Any other
// case expects that many copies of the "good" rule. A missing file gives the built-in rules, but
// an empty, non-JSON or non-array file gives none. A bad id or a bad trigger drops the whole rule.
// A bad category, risk, missing cooldown or null optional only loses that member.
TEST(RuleStore, ReadsTheRulesThatDecodeAndTheBuiltInOnesOnlyWithoutAFile) {
    const json good = ruleJson(json{{"daily", {{"hour", 3}, {"minute", 0}}}});
    json lacking = good;
    lacking.erase("enabled");
    json badCategory = good;
    badCategory["categories"] = {"userCaches", "spaceDust"};
    json badTrigger = good;
    badTrigger["trigger"] = {{"daily", {{"hour", 3}, {"minute", 0}}}, {"weekly", {{"weekday", 1}}}};
    json badUUID = good;
    badUUID["id"] = "not-a-uuid";
    json badRisk = good;
    badRisk["maxRisk"] = 3;
    json noConditionsKey = good;
    noConditionsKey["conditions"].erase("cooldownHours");
    json nulls = good;
    nulls["lastRun"] = nullptr;
    nulls["lastResult"] = nullptr;
    nulls["conditions"]["minBatteryPercent"] = nullptr;
    json lowerCase = good;
    lowerCase["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

    struct Case {
        std::string label;
        std::optional<std::string> file; // absent: no file
        int rules;                       // -1: the built-in rules
    };
    const Case cases[] = {
        {"missing", std::nullopt, -1},
        {"empty array", "[]", 0},
        // A damaged file gives no rules: the built-in ones would run what the user never set.
        {"empty file", "", 0},
        {"not JSON", "[{", 0},
        {"an object", "{}", 0},
        {"one good rule", json::array({good}).dump(), 1},
        // A rule without its identity or trigger costs only itself; any other member that does not read
        // costs only that member.
        {"good and lacking enabled", json::array({good, lacking}).dump(), 2},
        {"unknown category", json::array({badCategory}).dump(), 1},
        {"two trigger cases", json::array({good, badTrigger}).dump(), 1},
        {"bad id", json::array({badUUID}).dump(), 0},
        {"risk 3", json::array({badRisk}).dump(), 1},
        {"conditions without cooldown", json::array({noConditionsKey}).dump(), 1},
        {"null optionals", json::array({nulls}).dump(), 1},
        {"lower-case id", json::array({lowerCase, good}).dump(), 2},
    };
    for (const auto& c : cases) {
        TestHome home;
        if (c.file) {
            writeRules(home, *c.file);
        }
        const auto rules = RuleStore(home.paths()).load();
        if (c.rules < 0) {
            ASSERT_EQ(rules.size(), 4u) << c.label;
            EXPECT_EQ(rules[0].name, "Weekly deep clean") << c.label;
        } else {
            ASSERT_EQ(rules.size(), static_cast<std::size_t>(c.rules)) << c.label;
            for (const auto& rule : rules) {
                EXPECT_EQ(rule.id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F") << c.label;
                EXPECT_EQ(rule.name, "Nightly") << c.label;
                EXPECT_FALSE(rule.lastRun) << c.label;
                EXPECT_FALSE(rule.conditions.minBatteryPercent) << c.label;
            }
        }
    }
}

// `loadReporting` reports how many rules it read, how many it could not read, and whether the file
// is damaged. A non-empty `notice` means the next `save` moves the old file aside before writing.
// A rule that lacks only a member is still counted as read, yet the file is kept aside. A rules
// file that is a symbolic link counts as damaged and reads no rules, even when its target holds
// good rules.
TEST(RuleStore, SavingOverAFileThatDidNotReadKeepsItAsideFirst) {
    const json good = ruleJson(json{{"daily", {{"hour", 3}, {"minute", 0}}}});
    json lacking = good;
    lacking.erase("enabled");
    struct Case {
        std::string label;
        std::string file;
        std::size_t read;
        std::size_t unread;
        bool damaged;
        bool keptAside;
        bool link = false; // the rules file is a link to a file holding `file`
    };
    json noTrigger = good;
    noTrigger.erase("trigger");
    const Case cases[] = {
        {"not JSON", "[{", 0, 0, true, true},
        {"an object", "{}", 0, 0, true, true},
        {"one rule without a trigger", json::array({good, noTrigger}).dump(), 1, 1, false, true},
        {"one rule lacking a member", json::array({good, lacking}).dump(), 2, 0, false, true},
        {"all good", json::array({good}).dump(), 1, 0, false, false},
        {"a link to good rules", json::array({good}).dump(), 0, 0, true, true, true},
    };
    for (const auto& c : cases) {
        TestHome home;
        std::string target;
        if (c.link) {
            std::filesystem::create_directories(home.paths().supportDir());
            target = home.fileWithText("elsewhere.json", c.file);
            std::filesystem::create_symlink(target, home.paths().rulesFile());
        } else {
            writeRules(home, c.file);
        }
        const RuleStore store(home.paths());
        const vz::RuleLoad loaded = store.loadReporting();
        EXPECT_EQ(loaded.rules.size(), c.read) << c.label;
        EXPECT_EQ(loaded.unreadRules, c.unread) << c.label;
        EXPECT_EQ(loaded.damaged, c.damaged) << c.label;
        EXPECT_EQ(loaded.notice().empty(), !c.keptAside) << c.label;
        // Loading never moves the file; only `save` does.
        EXPECT_TRUE(vz::test::keptAside(home.paths().rulesFile()).empty()) << c.label; // loads move nothing
        store.save(loaded.rules);
        const auto aside = vz::test::keptAside(home.paths().rulesFile());
        ASSERT_EQ(aside.size(), c.keptAside ? 1u : 0u) << c.label;
        if (c.keptAside) {
            // A link is set aside itself: the file it names is never written.
            EXPECT_EQ(std::filesystem::is_symlink(aside[0]), c.link) << c.label;
            // Reads the whole file into a string, so the file kept aside must match the original
            // text byte for byte.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(aside[0]).rdbuf()), {}),
                      c.file)
                << c.label;
        }
        if (c.link) {
            // After the save, the rules file is a regular file and the link's target still holds
            // its old text.
            EXPECT_FALSE(std::filesystem::is_symlink(home.paths().rulesFile())) << c.label;
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(target).rdbuf()), {}), c.file)
                << c.label;
        }
        // Once the new file is written, a second load has nothing to report and finds exactly the
        // rules that were saved.
        EXPECT_EQ(store.loadReporting().notice(), "") << c.label;
        EXPECT_EQ(store.load().size(), c.read) << c.label;
    }
    // The fields are set by position: rules, count of unread rules, damaged flag, unread members.
    // A damaged file takes priority in the message, and the count picks between singular and
    // plural wording.
    const vz::RuleLoad damaged{{}, 0, true, {}};
    EXPECT_EQ(damaged.notice(),
              "Your schedule rules couldn\u2019t be read, so none will run. The file will be "
              "kept aside when rules are next saved.");
    const vz::RuleLoad one{{}, 1, false, {}};
    EXPECT_EQ(one.notice(), "1 schedule rule couldn\u2019t be read and is left out. The file will be kept "
                            "aside when rules are next saved.");
    const vz::RuleLoad partial{{}, 2, false, {}};
    EXPECT_EQ(partial.notice(), "2 schedule rules couldn\u2019t be read and are left out. The file will be "
                                "kept aside when rules are next saved.");
}

// A member that does not read costs only itself, and never makes the rule remove more than it was set to:
// an unread `enabled` reads as off and an unread `dryRun` as reporting only.
TEST(RuleStore, EachMemberThatDoesNotReadTakesAValueThatRemovesNoMore) {
    // Every member gets a value different from its default, so each fallback shows as a change
    // from `read`.
    json stored = ruleJson(json{{"daily", {{"hour", 3}, {"minute", 0}}}});
    stored["maxRisk"] = 1;
    stored["notify"] = false;
    stored["conditions"] = {{"requireACPower", false},
                            {"skipIfAppsRunning", {"com.example.a", "com.example.b"}},
                            {"cooldownHours", 2},
                            {"minIdleMinutes", 5}};
    stored["lastRun"] = "2026-05-02T08:30:00Z";
    stored["lastResult"] = "Freed 1 MB";
    // `read` is decoded directly, without the store. Each case expects this rule with just the one
    // member changed by `expect`.
    const ScheduleRule read = stored.get<ScheduleRule>();
    struct Case {
        const char* member; // "conditions.x" names a member of the conditions
        json value;
        std::function<void(ScheduleRule&)> expect;
    };
    // Fallbacks worth noting: risk 3 becomes `safe`. A list with an unknown category keeps the
    // known ones, while a non-list empties `categories`. A non-object `conditions` resets all its
    // members to their defaults. A string cooldown goes back to 6. A fractional idle time is
    // dropped. Only the string entries of `skipIfAppsRunning` are kept. An unparseable `lastRun`
    // or `lastResult` becomes absent.
    const Case cases[] = {
        {"enabled", "yes",
         [](ScheduleRule& r) {
             r.enabled = false;
         }},
        {"enabled", nullptr,
         [](ScheduleRule& r) {
             r.enabled = false;
         }},
        {"dryRun", 0,
         [](ScheduleRule& r) {
             r.dryRun = true;
         }},
        {"maxRisk", 3,
         [](ScheduleRule& r) {
             r.maxRisk = Risk::safe;
         }},
        {"notify", "no",
         [](ScheduleRule& r) {
             r.notify = true;
         }},
        {"categories",
         {"logs", "spaceDust"},
         [](ScheduleRule& r) {
             r.categories = {CleanCategory::logs};
         }},
        {"categories", "logs",
         [](ScheduleRule& r) {
             r.categories.clear();
         }},
        {"conditions", "always",
         [](ScheduleRule& r) {
             r.conditions = ScheduleConditions{};
         }},
        {"conditions.requireACPower", 0,
         [](ScheduleRule& r) {
             r.conditions.requireACPower = true;
         }},
        {"conditions.cooldownHours", "2",
         [](ScheduleRule& r) {
             r.conditions.cooldownHours = 6;
         }},
        {"conditions.minIdleMinutes", 5.5,
         [](ScheduleRule& r) {
             r.conditions.minIdleMinutes.reset();
         }},
        {"conditions.skipIfAppsRunning",
         {"com.example.a", 2},
         [](ScheduleRule& r) {
             r.conditions.skipIfAppsRunning = {"com.example.a"};
         }},
        {"lastRun", "yesterday",
         [](ScheduleRule& r) {
             r.lastRun.reset();
         }},
        {"lastResult", 5,
         [](ScheduleRule& r) {
             r.lastResult.reset();
         }},
    };
    for (const auto& c : cases) {
        json file = stored;
        const std::string member = c.member;
        if (member.starts_with("conditions.")) {
            // `substr(11)` drops the "conditions." prefix, which is 11 characters long.
            file["conditions"][member.substr(11)] = c.value;
        } else {
            file[member] = c.value;
        }
        TestHome home;
        writeRules(home, json::array({file}).dump());
        const vz::RuleLoad loaded = RuleStore(home.paths()).loadReporting();
        ASSERT_EQ(loaded.rules.size(), 1u) << member;
        ScheduleRule want = read;
        c.expect(want);
        EXPECT_EQ(loaded.rules[0], want) << member;
        EXPECT_EQ(loaded.unreadRules, 0u) << member;
        // Each entry pairs a rule's name with the names of its members that did not read, written
        // in the same dotted form used here.
        ASSERT_EQ(loaded.unreadMembers.size(), 1u) << member;
        EXPECT_EQ(loaded.unreadMembers[0].first, "Nightly") << member;
        EXPECT_EQ(loaded.unreadMembers[0].second, std::vector<std::string>{member}) << member;
        // The rule still loads, but a single unread member is enough to make the load incomplete.
        EXPECT_FALSE(loaded.complete()) << member;
    }
    // A missing creation date reads as the moment of reading, so an interval rule is not due at once.
    json undated = stored;
    undated.erase("createdAt");
    TestHome home;
    writeRules(home, json::array({undated}).dump());
    const auto before = std::chrono::system_clock::now();
    const auto rules = RuleStore(home.paths()).load();
    ASSERT_EQ(rules.size(), 1u);
    // Only the lower bound is checked; it shows the date is taken at load time, not copied from
    // elsewhere.
    EXPECT_GE(rules[0].createdAt, before);

    vz::RuleLoad partial;
    // The second name holds control characters. The message shows it through
    // `Text::nameForDisplay`, with each rule's unread members in parentheses after its name.
    partial.unreadMembers = {{"Nightly", {"enabled", "dryRun"}}, {"Bad\x1b[31m", {"notify"}}};
    EXPECT_EQ(partial.notice(), "Some rule settings couldn\u2019t be read and are back to a safe value: "
                                "Nightly (enabled, dryRun), " +
                                    vz::Text::nameForDisplay("Bad\x1b[31m") +
                                    " (notify). The file will be kept aside when rules are next saved.");
}

// With no file, each load makes four new rules with new ids and creation times, so two loads give
// 8 distinct ids. Nothing is written, which is why the second load does not see the first load's
// rules.
TEST(RuleStore, MissingFileGivesFreshBuiltInRulesOnEveryLoad) {
    TestHome home;
    const RuleStore store(home.paths());
    const auto before = std::chrono::system_clock::now();
    const auto first = store.load();
    const auto second = store.load();
    std::set<std::string> ids;
    for (const auto& rule : first) {
        ids.insert(rule.id);
        EXPECT_GE(rule.createdAt, before);
        EXPECT_LE(rule.createdAt, std::chrono::system_clock::now());
    }
    for (const auto& rule : second) {
        ids.insert(rule.id);
    }
    EXPECT_EQ(ids.size(), 8u);
}

// Each built-in rule gets a changed optional member or trigger, so the round trip covers members
// that are set and members that are absent.
TEST(RuleStore, SaveAndLoadRoundTrip) {
    TestHome home;
    const RuleStore store(home.paths());
    auto rules = ScheduleRule::defaults();
    for (auto& rule : rules) {
        rule.createdAt = vz::test::fixedNow(); // stored dates keep whole seconds
    }
    rules[0].lastRun = vz::test::fixedNow() + std::chrono::hours(1);
    rules[0].lastResult = "Freed 1.2 GB";
    rules[1].conditions.minBatteryPercent = 40;
    rules[1].maxRisk = Risk::review;
    rules[2].dryRun = true;
    rules[3].trigger = ScheduleTrigger::diskFreeBelowGB(7.5);

    store.save(rules);
    EXPECT_EQ(store.load(), rules);

    // The file on disk is checked as well. Dates are UTC text ending in "Z", risk is a number
    // (`safe` is 0, `review` is 1), and unset optionals are left out rather than written as null.
    // Conditions come out in alphabetical key order.
    const json file = json::parse(std::ifstream(home.paths().rulesFile()));
    ASSERT_TRUE(file.is_array());
    // `lastRun` was set one hour after the fixed creation time, and both come out as whole-second
    // text.
    EXPECT_EQ(file[0]["lastRun"], "2026-06-01T13:00:00Z");
    EXPECT_EQ(file[0]["createdAt"], "2026-06-01T12:00:00Z");
    EXPECT_EQ(file[0]["maxRisk"], 0);
    EXPECT_EQ(file[1]["maxRisk"], 1);
    EXPECT_EQ(file[0]["categories"][0], "userCaches");
    EXPECT_EQ(file[0]["id"], rules[0].id);
    EXPECT_FALSE(file[1].contains("lastRun"));
    EXPECT_FALSE(file[1].contains("lastResult"));
    EXPECT_EQ(file[1]["conditions"]["minBatteryPercent"], 40);
    EXPECT_FALSE(file[0]["conditions"].contains("minBatteryPercent"));
    EXPECT_EQ(file[0]["conditions"]["minIdleMinutes"], 10);
    EXPECT_EQ(file[0]["conditions"].dump(),
              R"({"cooldownHours":6,"minIdleMinutes":10,"requireACPower":true,"skipIfAppsRunning":[]})");
    EXPECT_EQ(file[3]["trigger"].dump(), R"({"diskFreeBelowGB":{"_0":7.5}})");
    EXPECT_FALSE(file[2]["conditions"].contains("minIdleMinutes"));

    // An empty save writes an empty array. Unlike a missing file, that reads back as no rules at
    // all.
    store.save({});
    EXPECT_TRUE(store.load().empty());
}

TEST(RuleStore, SaveReportsAWriteFailure) {
    TestHome home;
    // The support folder's place is taken by a file, so the folder cannot be made.
    home.fileWithText("Library/Application Support", "in the way");
    // A failed write must throw `vz::Error`, so the caller sees the failure rather than rules that
    // were never saved.
    EXPECT_THROW(RuleStore(home.paths()).save(ScheduleRule::defaults()), vz::Error);
}
