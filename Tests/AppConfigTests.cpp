/*
 * Tests for AppConfig and ConfigStore: the defaults, the order of rules in disposal, the JSON the
 * config always writes, and how a settings file on disk is read. read() returns a ConfigLoad
 * carrying the config, the names of members that did not read, a damaged flag and notice and
 * refusal texts. load() returns only the config and never moves the file; loadReporting() sets a
 * damaged file aside once; save() keeps an unread or partly read file aside before replacing it.
 * Each test builds its own TestHome, so no test sees another's files.
 */
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

using namespace vz;
using nlohmann::json;

namespace {

// What the store reads from a settings file holding `text`.
AppConfig loadFrom(const std::string& text) {
    test::TestHome home;
    // Written at the store's settings path inside a fresh TestHome per call, so each text is read
    // on its own.
    home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
    return ConfigStore(home.paths()).load();
}

} // namespace

TEST(AppConfig, DefaultsAreTheDocumentedOnes) {
    const AppConfig c;
    // These values must match the defaults written out in WritingAlwaysPutsAllFourteenMembers.
    EXPECT_EQ(c.quarantineRetentionDays, 7);
    EXPECT_FALSE(c.quarantineEverything);
    EXPECT_TRUE(c.disposalOverrides.empty());
    EXPECT_TRUE(c.protectedPaths.empty());
    EXPECT_TRUE(c.developerRoots.empty());
    EXPECT_EQ(c.staleProjectDays, 30);
    EXPECT_EQ(c.oldDownloadsDays, 180);
    EXPECT_EQ(c.largeFileMinMB, 500);
    EXPECT_EQ(c.largeFileAgeDays, 120);
    EXPECT_EQ(c.xcodeArchiveAgeDays, 180);
    EXPECT_EQ(c.logAgeDays, 3);
    EXPECT_EQ(c.minItemAgeHours, 1);
    EXPECT_FALSE(c.hasCompletedOnboarding);
    EXPECT_TRUE(c.queueAdminRemovals);
}

TEST(AppConfig, DisposalFollowsItsOrderOfRules) {
    struct Case {
        bool everything;
        std::map<std::string, Disposal> overrides;
        CleanCategory category;
        Disposal expected;
    };
    using enum CleanCategory;
    // One-letter names keep the table below readable.
    const Disposal Q = Disposal::quarantine, T = Disposal::trash, D = Disposal::deleteNow;
    // The cases show the order. Docker always resolves to deleteNow, even with an override.
    // Otherwise an override wins, so everything=true with userCaches set to T gives T. Then
    // quarantineEverything quarantines every category except trash. Last comes each category's own
    // default.
    const Case cases[] = {
        {false, {}, userCaches, D},
        {false, {}, oldDownloads, Q},
        {false, {}, cloudLocalCopies, D},
        {false, {}, securityThreats, Q},
        {true, {}, trash, D},
        {true, {}, userCaches, Q},
        {true, {}, oldDownloads, Q},
        {true, {}, cloudLocalCopies, Q},
        {true, {{"userCaches", T}}, userCaches, T},
        {true, {{"logs", D}}, logs, D},
        {false, {{"oldDownloads", D}}, oldDownloads, D},
        {true, {{"trash", Q}}, trash, Q},
        {false, {{"docker", Q}}, docker, D},
        {true, {{"docker", T}}, docker, D},
        {true, {}, docker, D},
        {false, {{"UserCaches", T}}, userCaches, D}, // keys match exactly
    };
    for (const auto& c : cases) {
        AppConfig config;
        config.quarantineEverything = c.everything;
        config.disposalOverrides = c.overrides;
        EXPECT_EQ(config.disposal(c.category), c.expected)
            << rawValue(c.category) << " everything=" << c.everything << " overrides=" << c.overrides.size();
    }
}

TEST(AppConfig, WritingAlwaysPutsAllFourteenMembers) {
    // Converting a default AppConfig must give all 14 members, with none left out for holding its
    // default value.
    const json j = AppConfig{};
    EXPECT_EQ(j.size(), 14u);
    // The keys come out sorted and indented by four spaces, so the expected text spells out the
    // whole file.
    EXPECT_EQ(JSONStore::encode(j), R"({
    "developerRoots": [],
    "disposalOverrides": {},
    "hasCompletedOnboarding": false,
    "largeFileAgeDays": 120,
    "largeFileMinMB": 500,
    "logAgeDays": 3,
    "minItemAgeHours": 1,
    "oldDownloadsDays": 180,
    "protectedPaths": [],
    "quarantineEverything": false,
    "quarantineRetentionDays": 7,
    "queueAdminRemovals": true,
    "staleProjectDays": 30,
    "xcodeArchiveAgeDays": 180
})");
    AppConfig c;
    c.disposalOverrides = {{"userCaches", Disposal::trash}, {"logs", Disposal::deleteNow}};
    // deleteNow is written as "delete" and trash as "trash".
    EXPECT_EQ(json(c)["disposalOverrides"], json::parse(R"({"logs":"delete","userCaches":"trash"})"));
}

TEST(AppConfig, MissingOrNullMembersTakeTheirDefaults) {
    // Missing, null and unknown members all leave their defaults in place; only members that are
    // present and readable change the result.
    EXPECT_EQ(loadFrom("{}"), AppConfig{});
    AppConfig logs;
    logs.logAgeDays = 10;
    EXPECT_EQ(loadFrom(R"({"logAgeDays": 10})"), logs);
    EXPECT_EQ(loadFrom(R"({"queueAdminRemovals": null, "protectedPaths": null})"), AppConfig{});
    AppConfig other;
    other.queueAdminRemovals = false;
    EXPECT_EQ(loadFrom(R"({"queueAdminRemovals": false, "someFutureSetting": [1, 2]})"), other);
    // Override names are not checked; values are.
    AppConfig unknownKey;
    unknownKey.disposalOverrides["noSuchCategory"] = Disposal::trash;
    EXPECT_EQ(loadFrom(R"({"disposalOverrides": {"noSuchCategory": "trash"}})"), unknownKey);
    // Values are not clamped.
    AppConfig extreme;
    extreme.largeFileMinMB = std::numeric_limits<std::int64_t>::max();
    extreme.logAgeDays = -5;
    // int64 max and a negative log age are both accepted as written. quarantineRetentionDays is
    // the member that is range-checked, in the next tests.
    EXPECT_EQ(loadFrom(R"({"largeFileMinMB": 9223372036854775807, "logAgeDays": -5})"), extreme);
}

// Every member set, none at its default, so that a member falling back shows.
AppConfig everythingSet() {
    AppConfig c;
    c.quarantineRetentionDays = 30;
    c.quarantineEverything = true;
    c.disposalOverrides = {{"userCaches", Disposal::trash}, {"logs", Disposal::quarantine}};
    c.protectedPaths = {"~/Downloads/keep", "~/Library/Caches/com.important"};
    c.developerRoots = {"~/Code"};
    c.staleProjectDays = 1;
    c.oldDownloadsDays = 2;
    c.largeFileMinMB = 3;
    c.largeFileAgeDays = 4;
    c.xcodeArchiveAgeDays = 5;
    c.logAgeDays = 6;
    // Zero differs from the default of 1, so this member shows when it falls back.
    c.minItemAgeHours = 0;
    c.hasCompletedOnboarding = true;
    c.queueAdminRemovals = false;
    return c;
}

TEST(AppConfig, EachMemberThatDoesNotReadTakesItsDefaultAlone) {
    const AppConfig stored = everythingSet();
    const AppConfig defaults;
    struct Case {
        const char* member;
        json value;
        std::function<void(AppConfig&)> expect; // the member as it reads
    };
    // Takes a member pointer whose type auto deduces, and returns a step that copies that one
    // member from defaults; it captures defaults by reference, which lives for the whole test.
    const auto fallsBack = [&](auto AppConfig::*field) {
        return [&defaults, field](AppConfig& c) {
            c.*field = defaults.*field;
        };
    };
    // Retention rejects 30.0 (whole, but not an integer), 9223372036854775808 (one past int64 max)
    // and 61 (past the maximum of 60), along with strings and bools.
    const Case cases[] = {
        {"quarantineRetentionDays", "30", fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineRetentionDays", 30.5, fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineRetentionDays", 30.0, fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineRetentionDays", true, fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineRetentionDays", json::parse("9223372036854775808"),
         fallsBack(&AppConfig::quarantineRetentionDays)},
        // A retention of no day turns the quarantine into deletion; one past the settings' days is none
        // the user chose.
        {"quarantineRetentionDays", 0, fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineRetentionDays", -1, fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineRetentionDays", 61, fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineRetentionDays", 1.5, fallsBack(&AppConfig::quarantineRetentionDays)},
        {"quarantineEverything", 1, fallsBack(&AppConfig::quarantineEverything)},
        {"quarantineEverything", "true", fallsBack(&AppConfig::quarantineEverything)},
        {"disposalOverrides", json::array({"trash"}), fallsBack(&AppConfig::disposalOverrides)},
        // A bad override costs only its own entry.
        {"disposalOverrides",
         {{"userCaches", "Trash"}, {"logs", "quarantine"}},
         [](AppConfig& c) {
             // Only the entry with the miscapitalised value is lost; logs keeps its quarantine.
             c.disposalOverrides.erase("userCaches");
         }},
        {"disposalOverrides",
         {{"userCaches", "trash"}, {"logs", nullptr}},
         [](AppConfig& c) {
             c.disposalOverrides.erase("logs");
         }},
        // A bad element of a list costs only itself.
        {"protectedPaths",
         {"~/Downloads/keep", "~/Library/Caches/com.important", 5},
         [](AppConfig&) {
         }},
        {"protectedPaths",
         {nullptr, "~/Downloads/keep", "~/Library/Caches/com.important"},
         [](AppConfig&) {
         }},
        // An entry that names no place (neither absolute nor in the home folder) costs only itself, and is
        // named: a removal stops until it is written again.
        {"protectedPaths",
         {"~/Downloads/keep", "Library/Caches/com.important", "~/Library/Caches/com.important"},
         [](AppConfig&) {
         }},
        {"protectedPaths",
         {"$HOME/Downloads/keep", "~/Downloads/keep", "~/Library/Caches/com.important"},
         [](AppConfig&) {
         }},
        {"protectedPaths",
         {"~/Downloads/keep", "~/Library/Caches/com.important", "~other/Downloads"},
         [](AppConfig&) {
         }},
        {"protectedPaths",
         {"~/Downloads/keep", "", "~/Library/Caches/com.important"},
         [](AppConfig&) {
         }},
        {"protectedPaths", "~/Downloads/keep", fallsBack(&AppConfig::protectedPaths)},
        {"protectedPaths", nullptr, fallsBack(&AppConfig::protectedPaths)},
        {"developerRoots", {{{"path", "~/Code"}}}, fallsBack(&AppConfig::developerRoots)},
        {"staleProjectDays", "1", fallsBack(&AppConfig::staleProjectDays)},
        {"oldDownloadsDays", -2.5, fallsBack(&AppConfig::oldDownloadsDays)},
        {"largeFileMinMB", json::object(), fallsBack(&AppConfig::largeFileMinMB)},
        {"largeFileAgeDays", json::array(), fallsBack(&AppConfig::largeFileAgeDays)},
        {"xcodeArchiveAgeDays", false, fallsBack(&AppConfig::xcodeArchiveAgeDays)},
        {"logAgeDays", 1e30, fallsBack(&AppConfig::logAgeDays)},
        {"minItemAgeHours", nullptr, fallsBack(&AppConfig::minItemAgeHours)},
        {"hasCompletedOnboarding", "yes", fallsBack(&AppConfig::hasCompletedOnboarding)},
        {"queueAdminRemovals", 0, fallsBack(&AppConfig::queueAdminRemovals)},
        {"queueAdminRemovals", nullptr, fallsBack(&AppConfig::queueAdminRemovals)},
    };
    for (const auto& c : cases) {
        // The stored config is written to JSON and exactly one member is replaced, so any other
        // member falling back would show as a mismatch.
        json file = stored;
        file[c.member] = c.value;
        const std::string text = file.dump();
        test::TestHome home;
        const std::string path =
            home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
        AppConfig want = stored;
        // want starts as stored and loses only what this case says: the one member reset, one
        // override entry removed, or nothing for a list that drops only its bad element.
        c.expect(want);
        const ConfigLoad loaded = ConfigStore(home.paths()).read();
        EXPECT_EQ(loaded.config, want) << text;
        // The member is named even when the dropped element leaves the list equal to what was
        // stored.
        EXPECT_EQ(loaded.unreadMembers, std::vector<std::string>{c.member}) << text;
        // The file still parsed as a whole, so it is not counted as damaged; only the member is.
        EXPECT_FALSE(loaded.damaged) << text;
        EXPECT_EQ(loaded.notice(),
                  std::string("Some settings couldn\u2019t be read and are back to their defaults: ") +
                      c.member + ".")
            << text;
        EXPECT_EQ(loaded.refusal(),
                  std::string("Nothing was removed: some settings couldn\u2019t be read (") + c.member + ").")
            << text;
        // The plain load yields the same config as read() does.
        EXPECT_EQ(ConfigStore(home.paths()).load(), want) << text;
        // Reading moves nothing: the file stays as it is until a save keeps it aside.
        EXPECT_TRUE(test::keptAside(path).empty()) << text;
        EXPECT_EQ(*AtomicFile::read(path), text) << text;
    }
    // A load with nothing unread gives empty texts, which callers can treat as "nothing to say".
    ConfigLoad whole;
    whole.config = stored;
    EXPECT_EQ(whole.notice(), "");
    EXPECT_EQ(whole.refusal(), "");
}

TEST(AppConfig, ARetentionReadsFromOneToSixtyDays) {
    // The two bounds, 1 and 60, and a value just inside each must all read and leave the load
    // complete.
    for (const std::int64_t days : {minRetentionDays, std::int64_t{2}, std::int64_t{59}, maxRetentionDays}) {
        test::TestHome home;
        home.fileWithText("Library/Application Support/ztv Kelvara/config.json",
                          json{{"quarantineRetentionDays", days}}.dump());
        const ConfigLoad loaded = ConfigStore(home.paths()).read();
        EXPECT_EQ(loaded.config.quarantineRetentionDays, days);
        EXPECT_TRUE(loaded.complete()) << days;
    }
    EXPECT_EQ(minRetentionDays, 1);
    EXPECT_EQ(maxRetentionDays, 60);
}

TEST(AppConfig, AnUnreadableFileIsKeptAsideAndReportedOnce) {
    // Empty text, JSON that is not an object, truncated JSON, bad bytes, a trailing comma, a
    // comment and trailing garbage all count as a damaged file.
    for (const char* text :
         {"", "null", "[]", "\"x\"", "{\"logAgeDays\": 4", "17", "\xff\xfe{}", "{\"logAgeDays\": 4,}",
          "// mine\n{\"logAgeDays\": 4}", "{\"logAgeDays\": 4}\xff"}) {
        test::TestHome home;
        const std::string path =
            home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
        const ConfigStore store(home.paths());
        EXPECT_EQ(store.read().refusal(), "Nothing was removed: the settings file couldn\u2019t be read.")
            << text;
        // loadReporting gives defaults, marks the load damaged and moves the file aside exactly
        // once, keeping its bytes unchanged.
        const ConfigLoad first = store.loadReporting();
        EXPECT_EQ(first.config, AppConfig{}) << text;
        EXPECT_TRUE(first.damaged) << text;
        const auto aside = test::keptAside(path);
        ASSERT_EQ(aside.size(), 1u) << text;
        ASSERT_TRUE(first.keptAs) << text;
        EXPECT_EQ(*first.keptAs, aside[0]) << text;
        EXPECT_EQ(*AtomicFile::read(aside[0]), text) << text;
        // The kept copy's name holds "config.json.damaged-20", and the notice quotes that file
        // name.
        EXPECT_NE(aside[0].find("config.json.damaged-20"), std::string::npos) << aside[0];
        EXPECT_EQ(first.notice(),
                  "Your settings couldn\u2019t be read, so Kelvara is using its defaults. The "
                  "unreadable file was kept as \u201c" +
                      std::filesystem::path(aside[0]).filename().string() + "\u201d.")
            << text;
        // Set aside, the file reads as missing: the notice comes once.
        const ConfigLoad second = store.loadReporting();
        EXPECT_FALSE(second.damaged) << text;
        EXPECT_EQ(second.notice(), "") << text;
    }
}

// A link in the settings' place is never followed, even to good settings: it is set aside like a damaged
// file, and the file it names is left as it was.
TEST(AppConfig, ALinkInPlaceOfTheFileIsNotReadAndIsSetAsideItself) {
    test::TestHome home;
    const std::string target = home.fileWithText("elsewhere.json", json(everythingSet()).dump());
    const std::string path = home.paths().configFile();
    std::filesystem::create_directories(home.paths().supportDir());
    std::filesystem::create_symlink(target, path);
    const ConfigStore store(home.paths());
    // load does not follow the link, so the good settings it points at are not returned.
    EXPECT_EQ(store.load(), AppConfig{});
    EXPECT_TRUE(store.read().damaged);
    EXPECT_FALSE(store.read().refusal().empty());
    const ConfigLoad loaded = store.loadReporting();
    EXPECT_TRUE(loaded.damaged);
    const auto aside = test::keptAside(path);
    ASSERT_EQ(aside.size(), 1u);
    // What is kept aside is the link itself, not a copy of its target, and nothing is left at the
    // settings path.
    EXPECT_TRUE(std::filesystem::is_symlink(aside[0]));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    store.save(AppConfig{});
    // The save writes a regular file in the link's old place, and the target keeps its original
    // text.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(*AtomicFile::read(target), json(everythingSet()).dump());
}

TEST(AppConfig, SavingOverAnUnreadFileKeepsItAsideFirst) {
    test::TestHome home;
    // Truncated JSON, so the file cannot be read as a whole.
    const std::string text = "{\"protectedPaths\": [\"/Users/me/Work\"], ";
    const std::string path = home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
    const ConfigStore store(home.paths());
    EXPECT_EQ(store.load(), AppConfig{}); // the plain load moves nothing
    EXPECT_EQ(*AtomicFile::read(path), text);
    AppConfig onboarded;
    onboarded.hasCompletedOnboarding = true;
    store.save(onboarded);
    EXPECT_EQ(store.load(), onboarded);
    const auto aside = test::keptAside(path);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*AtomicFile::read(aside[0]), text);
    // A readable file is replaced as always, with nothing more kept.
    store.save(AppConfig{});
    EXPECT_EQ(test::keptAside(path).size(), 1u);
    // One that did not wholly read is kept too: what is saved holds a default in place of its bad member.
    const std::string partial = R"({"protectedPaths": "/Users/me/Work"})";
    AtomicFile::write(path, partial);
    store.save(AppConfig{});
    const auto kept = test::keptAside(path);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(*AtomicFile::read(kept[0]) == partial || *AtomicFile::read(kept[1]) == partial);
}

TEST(AppConfig, StoreRoundTripsAndNeverRewritesOnLoad) {
    test::TestHome home;
    ConfigStore store(home.paths());
    EXPECT_EQ(store.load(), AppConfig{}); // missing file

    AppConfig c = everythingSet();
    // Docker ignores overrides when disposing, yet the entry still survives a save and load.
    c.disposalOverrides["docker"] = Disposal::quarantine; // stored, though never used
    c.protectedPaths.push_back("/Volumes/Backup");
    store.save(c); // makes the support folder
    EXPECT_EQ(store.load(), c);

    // With logAgeDays unreadable and every other member missing, load gives plain defaults and
    // leaves the file as written.
    const std::string damaged = "{\"logAgeDays\": \"x\"}";
    AtomicFile::write(home.paths().configFile(), damaged);
    EXPECT_EQ(store.load(), AppConfig{});
    EXPECT_EQ(*AtomicFile::read(home.paths().configFile()), damaged);
}

TEST(AppConfig, FailedSaveThrowsAndKeepsNothingHalfWritten) {
    test::TestHome home;
    // A file where the support folder belongs.
    home.fileWithText("Library/Application Support/ztv Kelvara", "x");
    // The save throws Error, and the file that blocked it still holds "x".
    EXPECT_THROW(ConfigStore(home.paths()).save(AppConfig{}), Error);
    EXPECT_EQ(*AtomicFile::read(home.paths().supportDir()), "x");
}
