#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <gtest/gtest.h>

namespace vz {
namespace {

TEST(ShredderSettings, MissingFileGivesTheDefaults) {
    test::TestHome home;
    const auto s = ShredderStore(home.paths()).load();
    EXPECT_FALSE(s.approved);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.folders, (std::vector<std::string>{"~/Downloads", "~/Desktop"}));
    EXPECT_TRUE(s.dedupeDownloads);
    EXPECT_EQ(s.shredInstallersAfterDays, 14);
    EXPECT_EQ(s.emptyTrashAfterDays, 30);
    EXPECT_EQ(s.tidyScreenshotsAfterDays, 0);
    EXPECT_EQ(s.maxAutoSizeMB, 4096);
    EXPECT_TRUE(s.quarantineFirst);
    EXPECT_FALSE(s.notifyEachEvent);
    EXPECT_EQ(s.skipExtensions,
              (std::vector<std::string>{"mp4", "mov", "m4v", "html", "htm", "psd", "ai", "sketch", "fig",
                                        "docx", "xlsx", "pptx", "key", "pages", "numbers", "indd"}));
    EXPECT_TRUE(s.reviewSkipped);
    EXPECT_FALSE(s.keepNewest);
    EXPECT_EQ(s.settleSeconds, 120);
    EXPECT_TRUE(s.ignoredPaths.empty());
    EXPECT_EQ(s, ShredderSettings{});
}

TEST(ShredderSettings, ArmedRecordRoundTrips) {
    test::TestHome home;
    ShredderStore store(home.paths());
    ShredderSettings s;
    s.approved = s.enabled = true;
    s.folders = {"/tmp/x"};
    s.ignoredPaths = {"/a"};
    s.settleSeconds = 5;
    store.save(s);
    EXPECT_EQ(store.load(), s);
}

TEST(ShredderSettings, DecodingIsAllOrNothing) {
    ShredderSettings armed;
    armed.approved = armed.enabled = true;
    armed.maxAutoSizeMB = 10;
    const nlohmann::json complete = armed;
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool expectArmed;
    };
    const Case cases[] = {
        {"complete", [](nlohmann::json&) {}, true},
        {"extra key ignored", [](nlohmann::json& j) { j["somethingNew"] = 1; }, true},
        {"missing ignoredPaths", [](nlohmann::json& j) { j.erase("ignoredPaths"); }, false},
        {"size as text", [](nlohmann::json& j) { j["maxAutoSizeMB"] = "4096"; }, false},
        {"null key", [](nlohmann::json& j) { j["enabled"] = nullptr; }, false},
        {"float for int", [](nlohmann::json& j) { j["settleSeconds"] = 1.5; }, false},
        {"number for bool", [](nlohmann::json& j) { j["approved"] = 1; }, false},
        {"list of numbers",
         [](nlohmann::json& j) {
             j["folders"] = {1, 2};
         },
         false},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        ShredderStore store(home.paths());
        auto j = complete;
        c.change(j);
        AtomicFile::makeDirectories(home.paths().supportDir());
        AtomicFile::write(store.path(), j.dump());
        EXPECT_EQ(store.load(), c.expectArmed ? armed : ShredderSettings{}) << c.name;
    }
    test::TestHome home;
    AtomicFile::makeDirectories(home.paths().supportDir());
    AtomicFile::write(ShredderStore(home.paths()).path(), "{not json");
    EXPECT_EQ(ShredderStore(home.paths()).load(), ShredderSettings{});
}

TEST(ShredderSettings, IsSkippedLooksAtTheLastExtensionIgnoringCase) {
    ShredderSettings s;
    struct Case {
        const char* path;
        bool skipped;
    };
    const Case cases[] = {{"/d/movie.MOV", true},   {"/d/notes", false}, {"/d/clip.mp4.download", false},
                          {"/d/Report.DOCX", true}, {"/d/a.txt", false}, {"/d/clip.mp4.part", false},
                          {"/d/x.tar.mp4", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.isSkipped(c.path), c.skipped) << c.path;
    }
    s.skipExtensions = {"DocX"};
    EXPECT_TRUE(s.isSkipped("/d/report.docx"));
}

TEST(ShredderSettings, RuleSummaryListsTheActiveRules) {
    ShredderSettings s;
    EXPECT_EQ(s.ruleSummary(),
              (std::vector<std::string>{"Duplicate downloads, the moment they land",
                                        "Installers older than 14 days", "Trash older than 30 days"}));
    s.dedupeDownloads = false;
    s.shredInstallersAfterDays = 0;
    s.emptyTrashAfterDays = -1;
    s.tidyScreenshotsAfterDays = 7;
    EXPECT_EQ(s.ruleSummary(), (std::vector<std::string>{"Screenshots older than 7 days"}));
}

} // namespace
} // namespace vz
