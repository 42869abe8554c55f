#include "Support/TestHome.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>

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

TEST(AppConfig, OneMemberOfTheWrongTypeCostsTheWholeFile) {
    const char* members[] = {
        R"("logAgeDays": "10")",
        R"("logAgeDays": 10.5)",
        R"("logAgeDays": 10.0)",
        R"("logAgeDays": true)",
        R"("logAgeDays": 9223372036854775808)",
        R"("logAgeDays": 1e30)",
        R"("quarantineEverything": 1)",
        R"("quarantineEverything": "true")",
        R"("protectedPaths": ["/a", 1])",
        R"("protectedPaths": "/a")",
        R"("developerRoots": [null])",
        R"("disposalOverrides": {"userCaches": "bin"})",
        R"("disposalOverrides": {"userCaches": "Trash"})",
        R"("disposalOverrides": {"userCaches": null})",
        R"("disposalOverrides": ["trash"])",
        R"("queueAdminRemovals": 0)",
    };
    for (const char* member : members) {
        // The valid members beside the bad one are lost as well.
        const std::string text =
            std::string(R"({"staleProjectDays": 99, "hasCompletedOnboarding": true, )") + member + "}";
        EXPECT_EQ(loadFrom(text), AppConfig{}) << text;
    }
    for (const char* text : {"", "null", "[]", "\"x\"", "{", "17"}) {
        EXPECT_EQ(loadFrom(text), AppConfig{}) << text;
    }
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
