#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

using namespace vz;
using nlohmann::json;

namespace {

// What the store reads from a settings file holding `text`.
AppConfig loadFrom(const std::string& text) {
    test::TestHome home;
    home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
    return ConfigStore(home.paths()).load();
}

} // namespace

TEST(AppConfig, DefaultsAreTheDocumentedOnes) {
    const AppConfig c;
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
    const Disposal Q = Disposal::quarantine, T = Disposal::trash, D = Disposal::deleteNow;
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
    const json j = AppConfig{};
    EXPECT_EQ(j.size(), 14u);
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
    EXPECT_EQ(json(c)["disposalOverrides"], json::parse(R"({"logs":"delete","userCaches":"trash"})"));
}

TEST(AppConfig, MissingOrNullMembersTakeTheirDefaults) {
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
    EXPECT_EQ(loadFrom(R"({"largeFileMinMB": 9223372036854775807, "logAgeDays": -5})"), extreme);
}

TEST(AppConfig, OneMemberOfTheWrongTypeTakesItsDefaultAlone) {
    struct Case {
        const char* member;
        const char* name;
    };
    const Case cases[] = {
        {R"("logAgeDays": "10")", "logAgeDays"},
        {R"("logAgeDays": 10.5)", "logAgeDays"},
        {R"("logAgeDays": 10.0)", "logAgeDays"},
        {R"("logAgeDays": true)", "logAgeDays"},
        {R"("logAgeDays": 9223372036854775808)", "logAgeDays"},
        {R"("logAgeDays": 1e30)", "logAgeDays"},
        {R"("largeFileAgeDays": 120.5)", "largeFileAgeDays"},
        {R"("quarantineEverything": 1)", "quarantineEverything"},
        {R"("quarantineEverything": "true")", "quarantineEverything"},
        {R"("protectedPaths": ["/a", 1])", "protectedPaths"},
        {R"("protectedPaths": "/a")", "protectedPaths"},
        {R"("developerRoots": [null])", "developerRoots"},
        {R"("disposalOverrides": {"userCaches": "bin"})", "disposalOverrides"},
        {R"("disposalOverrides": {"userCaches": "Trash"})", "disposalOverrides"},
        {R"("disposalOverrides": {"logs": "trash", "userCaches": null})", "disposalOverrides"},
        {R"("disposalOverrides": ["trash"])", "disposalOverrides"},
        {R"("queueAdminRemovals": 0)", "queueAdminRemovals"},
    };
    AppConfig expected;
    expected.staleProjectDays = 99;
    expected.hasCompletedOnboarding = true;
    expected.protectedPaths = {"/Users/me/Work"};
    expected.quarantineRetentionDays = 30;
    for (const auto& c : cases) {
        // The valid members beside the bad one keep their values.
        const std::string text =
            std::string(R"({"staleProjectDays": 99, "hasCompletedOnboarding": true, )") +
            (std::string(c.name) == "protectedPaths" ? "" : R"("protectedPaths": ["/Users/me/Work"], )") +
            R"("quarantineRetentionDays": 30, )" + c.member + "}";
        AppConfig want = expected;
        if (std::string(c.name) == "protectedPaths") {
            want.protectedPaths.clear();
        }
        test::TestHome home;
        const std::string path =
            home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
        const ConfigLoad loaded = ConfigStore(home.paths()).loadReporting();
        EXPECT_EQ(loaded.config, want) << text;
        EXPECT_EQ(loaded.unreadMembers, std::vector<std::string>{c.name}) << text;
        EXPECT_FALSE(loaded.damaged) << text;
        EXPECT_EQ(loaded.notice(),
                  std::string("Some settings couldn\u2019t be read and are back to their defaults: ") +
                      c.name + ".")
            << text;
        EXPECT_EQ(ConfigStore(home.paths()).load(), want) << text;
        // Nothing is set aside for one member: the next save writes the rest as they were read.
        EXPECT_TRUE(test::keptAside(path).empty()) << text;
        EXPECT_EQ(*AtomicFile::read(path), text) << text;
    }
    for (const char* text : {"", "null", "[]", "\"x\"", "{", "17"}) {
        EXPECT_EQ(loadFrom(text), AppConfig{}) << text;
    }
}

TEST(AppConfig, AnUnreadableFileIsKeptAsideAndReportedOnce) {
    for (const char* text : {"", "null", "[]", "\"x\"", "{\"logAgeDays\": 4", "17", "\xff\xfe{}"}) {
        test::TestHome home;
        const std::string path =
            home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
        const ConfigStore store(home.paths());
        const ConfigLoad first = store.loadReporting();
        EXPECT_EQ(first.config, AppConfig{}) << text;
        EXPECT_TRUE(first.damaged) << text;
        const auto aside = test::keptAside(path);
        ASSERT_EQ(aside.size(), 1u) << text;
        ASSERT_TRUE(first.keptAs) << text;
        EXPECT_EQ(*first.keptAs, aside[0]) << text;
        EXPECT_EQ(*AtomicFile::read(aside[0]), text) << text;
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

TEST(AppConfig, SavingOverAnUnreadFileKeepsItAsideFirst) {
    test::TestHome home;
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
}

TEST(AppConfig, StoreRoundTripsAndNeverRewritesOnLoad) {
    test::TestHome home;
    ConfigStore store(home.paths());
    EXPECT_EQ(store.load(), AppConfig{}); // missing file

    AppConfig c;
    c.quarantineRetentionDays = 30;
    c.quarantineEverything = true;
    c.disposalOverrides = {{"userCaches", Disposal::trash}, {"docker", Disposal::quarantine}};
    c.protectedPaths = {"~/Work", "/Volumes/Backup"};
    c.developerRoots = {"~/Code"};
    c.staleProjectDays = 1;
    c.oldDownloadsDays = 2;
    c.largeFileMinMB = 3;
    c.largeFileAgeDays = 4;
    c.xcodeArchiveAgeDays = 5;
    c.logAgeDays = 6;
    c.minItemAgeHours = 0;
    c.hasCompletedOnboarding = true;
    c.queueAdminRemovals = false;
    store.save(c); // makes the support folder
    EXPECT_EQ(store.load(), c);

    const std::string damaged = "{\"logAgeDays\": \"x\"}";
    AtomicFile::write(home.paths().configFile(), damaged);
    EXPECT_EQ(store.load(), AppConfig{});
    EXPECT_EQ(*AtomicFile::read(home.paths().configFile()), damaged);
}

TEST(AppConfig, FailedSaveThrowsAndKeepsNothingHalfWritten) {
    test::TestHome home;
    // A file where the support folder belongs.
    home.fileWithText("Library/Application Support/ztv Kelvara", "x");
    EXPECT_THROW(ConfigStore(home.paths()).save(AppConfig{}), Error);
    EXPECT_EQ(*AtomicFile::read(home.paths().supportDir()), "x");
}
