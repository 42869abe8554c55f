/*
 * Exercises ShredderStore, which reads and writes ShredderSettings in a temporary home, along with
 * the settings' own isSkipped and ruleSummary helpers. read() returns a ShredderLoad carrying the
 * settings, the names of members that failed to read and a damaged flag, while load() gives just
 * the settings. A value that does not read costs only its own member. A file that cannot be read
 * as a whole gives the defaults, and the next save keeps a copy aside. Test files are planted as
 * raw text so that malformed content can reach the store.
 */
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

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
    // The expectations above spell out each default, so equality with a value-initialized struct
    // ties them to the struct's own initializers.
    EXPECT_EQ(s, ShredderSettings{});
}

TEST(ShredderSettings, ArmedRecordRoundTrips) {
    test::TestHome home;
    ShredderStore store(home.paths());
    ShredderSettings s;
    // Approved and enabled together are what the tests call armed.
    s.approved = s.enabled = true;
    s.folders = {"/tmp/x"};
    s.ignoredPaths = {"/a"};
    s.settleSeconds = 5;
    store.save(s);
    EXPECT_EQ(store.load(), s);
}

// Armed, with every member away from its default, so that a member falling back shows.
ShredderSettings everythingSet() {
    // Each value differs from its default, so a member that wrongly falls back shows up in a
    // comparison.
    ShredderSettings s;
    s.approved = s.enabled = true;
    s.folders = {"~/Downloads"};
    s.dedupeDownloads = false;
    s.shredInstallersAfterDays = 0;
    s.emptyTrashAfterDays = 0;
    s.tidyScreenshotsAfterDays = 9;
    s.maxAutoSizeMB = 10;
    s.quarantineFirst = false;
    s.notifyEachEvent = true;
    s.skipExtensions = {"mov"};
    s.reviewSkipped = false;
    s.keepNewest = true;
    s.settleSeconds = 5;
    s.ignoredPaths = {"/Users/me/Downloads/keep.dmg", "/Users/me/Downloads/also.zip"};
    return s;
}

// Creates the support directory, then writes the text as-is to the store's path, bypassing save().
void writeSettings(const test::TestHome& home, const std::string& text) {
    AtomicFile::makeDirectories(home.paths().supportDir());
    AtomicFile::write(ShredderStore(home.paths()).path(), text);
}

TEST(ShredderSettings, EachMemberThatDoesNotReadTakesItsDefaultAlone) {
    const ShredderSettings stored = everythingSet();
    const ShredderSettings defaults;
    struct Case {
        const char* member;
        nlohmann::json value; // absent: the member is left out
        std::function<void(ShredderSettings&)> expect;
    };
    // Given a member pointer, returns an expectation that resets just that member to its default.
    // It captures defaults by reference, which stays valid for the test.
    const auto fallsBack = [&](auto ShredderSettings::*field) {
        return [&defaults, field](ShredderSettings& s) {
            s.*field = defaults.*field;
        };
    };
    // Each case puts one unacceptable value into one member. The last two put a bad element into a
    // list, and their expectation changes nothing, because dropping that element leaves exactly
    // the stored list.
    const Case cases[] = {
        {"approved", 1, fallsBack(&ShredderSettings::approved)},
        {"enabled", nullptr, fallsBack(&ShredderSettings::enabled)},
        {"folders", "~/Downloads", fallsBack(&ShredderSettings::folders)},
        {"dedupeDownloads", "false", fallsBack(&ShredderSettings::dedupeDownloads)},
        {"shredInstallersAfterDays", 1.5, fallsBack(&ShredderSettings::shredInstallersAfterDays)},
        {"emptyTrashAfterDays", "0", fallsBack(&ShredderSettings::emptyTrashAfterDays)},
        {"tidyScreenshotsAfterDays", true, fallsBack(&ShredderSettings::tidyScreenshotsAfterDays)},
        {"maxAutoSizeMB", "4096", fallsBack(&ShredderSettings::maxAutoSizeMB)},
        {"quarantineFirst", 0, fallsBack(&ShredderSettings::quarantineFirst)},
        {"notifyEachEvent", nlohmann::json::array(), fallsBack(&ShredderSettings::notifyEachEvent)},
        {"skipExtensions", {{"mov", true}}, fallsBack(&ShredderSettings::skipExtensions)},
        {"reviewSkipped", "no", fallsBack(&ShredderSettings::reviewSkipped)},
        {"keepNewest", nullptr, fallsBack(&ShredderSettings::keepNewest)},
        {"settleSeconds", 1e3, fallsBack(&ShredderSettings::settleSeconds)},
        {"ignoredPaths", "/Users/me/Downloads/keep.dmg", fallsBack(&ShredderSettings::ignoredPaths)},
        // A bad element of a list costs only itself.
        {"ignoredPaths",
         {"/Users/me/Downloads/keep.dmg", 7, "/Users/me/Downloads/also.zip"},
         [](ShredderSettings&) {
         }},
        {"folders",
         {"~/Downloads", nullptr},
         [](ShredderSettings&) {
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from the full stored JSON and overwrites only its member, in a fresh
        // home.
        nlohmann::json file = stored;
        file[c.member] = c.value;
        test::TestHome home;
        writeSettings(home, file.dump());
        ShredderSettings want = stored;
        c.expect(want);
        const ShredderLoad loaded = ShredderStore(home.paths()).read();
        EXPECT_EQ(loaded.settings, want) << file.dump();
        // Exactly the one member is reported unread, and the file as a whole is not marked
        // damaged.
        EXPECT_EQ(loaded.unreadMembers, std::vector<std::string>{c.member}) << file.dump();
        EXPECT_FALSE(loaded.damaged);
        // The refusal message names that member.
        EXPECT_EQ(loaded.refusal(),
                  std::string("Nothing was removed: some Shredder settings couldn\u2019t be "
                              "read (") +
                      c.member + ").");
        // load() gives the same settings that read() does.
        EXPECT_EQ(ShredderStore(home.paths()).load(), want) << file.dump();
    }
    // A member left out (a file written before it existed) takes its default without a word, and an extra
    // one is ignored.
    nlohmann::json older = stored;
    // A missing member takes its default and an unknown key is ignored. Neither counts as unread,
    // so complete() holds and refusal() is empty.
    older.erase("ignoredPaths");
    older["somethingNew"] = 1;
    test::TestHome home;
    writeSettings(home, older.dump());
    ShredderSettings want = stored;
    want.ignoredPaths.clear();
    const ShredderLoad loaded = ShredderStore(home.paths()).read();
    EXPECT_EQ(loaded.settings, want);
    EXPECT_TRUE(loaded.complete());
    EXPECT_EQ(loaded.refusal(), "");
}

TEST(ShredderSettings, AFileThatCannotBeReadGivesTheDefaultsAndIsKeptAsideBeforeASave) {
    const std::string good = nlohmann::json(everythingSet()).dump();
    struct Case {
        const char* name;
        std::function<void(test::TestHome&, const std::string& path)> make;
    };
    const Case cases[] = {
        {"not JSON",
         [](test::TestHome& home, const std::string&) {
             writeSettings(home, "{not json");
         }},
        {"empty",
         [](test::TestHome& home, const std::string&) {
             writeSettings(home, "");
         }},
        {"a list",
         [](test::TestHome& home, const std::string&) {
             writeSettings(home, "[]");
         }},
        {"a link to good settings",
         [&](test::TestHome& home, const std::string& path) {
             AtomicFile::makeDirectories(home.paths().supportDir());
             // Even though the link's target holds valid settings, a link at the store path reads
             // as damaged.
             std::filesystem::create_symlink(home.fileWithText("elsewhere.json", good), path);
         }},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        const ShredderStore store(home.paths());
        c.make(home, store.path());
        const ShredderLoad loaded = store.read();
        EXPECT_TRUE(loaded.damaged) << c.name;
        EXPECT_EQ(loaded.settings, ShredderSettings{}) << c.name;
        EXPECT_EQ(loaded.notice(),
                  "The Shredder\u2019s settings couldn\u2019t be read, so it is off until you arm it again.")
            << c.name;
        // read() leaves the bad file in place. Only the following save moves it aside: one copy,
        // and the saved settings then load back.
        EXPECT_TRUE(test::keptAside(store.path()).empty()) << c.name; // reading moves nothing
        store.save(everythingSet());
        EXPECT_EQ(test::keptAside(store.path()).size(), 1u) << c.name;
        EXPECT_EQ(store.load(), everythingSet()) << c.name;
    }
}

// Arming over a file with one bad value keeps what read, and a copy of the file as it was.
TEST(ShredderSettings, ArmingOverOneBadValueKeepsTheIgnoredPathsAndACopy) {
    test::TestHome home;
    nlohmann::json file = everythingSet();
    file["approved"] = false;
    file["enabled"] = false;
    // A string where a number belongs: only maxAutoSizeMB falls back, and ignoredPaths and folders
    // survive the load.
    file["maxAutoSizeMB"] = "4096";
    writeSettings(home, file.dump());
    const ShredderStore store(home.paths());
    ShredderSettings armed = store.load();
    EXPECT_EQ(armed.ignoredPaths, everythingSet().ignoredPaths);
    EXPECT_EQ(armed.folders, everythingSet().folders);
    armed.approved = armed.enabled = true;
    store.save(armed);
    EXPECT_EQ(store.load().ignoredPaths, everythingSet().ignoredPaths);
    const auto aside = test::keptAside(store.path());
    ASSERT_EQ(aside.size(), 1u);
    // The copy kept aside is byte-for-byte the file as it was before arming.
    EXPECT_EQ(*AtomicFile::read(aside[0]), file.dump());
}

TEST(ShredderSettings, IsSkippedLooksAtTheLastExtensionIgnoringCase) {
    ShredderSettings s;
    struct Case {
        const char* path;
        bool skipped;
    };
    // Only the final extension counts, ignoring case: clip.mp4.download is not skipped, x.tar.mp4
    // is, and a name without a dot is not.
    const Case cases[] = {{"/d/movie.MOV", true},   {"/d/notes", false}, {"/d/clip.mp4.download", false},
                          {"/d/Report.DOCX", true}, {"/d/a.txt", false}, {"/d/clip.mp4.part", false},
                          {"/d/x.tar.mp4", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.isSkipped(c.path), c.skipped) << c.path;
    }
    // Case is ignored on the configured side too.
    s.skipExtensions = {"DocX"};
    EXPECT_TRUE(s.isSkipped("/d/report.docx"));
}

TEST(ShredderSettings, RuleSummaryListsTheActiveRules) {
    ShredderSettings s;
    // The defaults give three rules, with the day counts 14 and 30 written into the text.
    EXPECT_EQ(s.ruleSummary(),
              (std::vector<std::string>{"Duplicate downloads, the moment they land",
                                        "Installers older than 14 days", "Trash older than 30 days"}));
    s.dedupeDownloads = false;
    s.shredInstallersAfterDays = 0;
    // Both 0 and -1 turn a rule off, and a positive screenshot age turns that rule on.
    s.emptyTrashAfterDays = -1;
    s.tidyScreenshotsAfterDays = 7;
    EXPECT_EQ(s.ruleSummary(), (std::vector<std::string>{"Screenshots older than 7 days"}));
}

} // namespace
} // namespace vz
