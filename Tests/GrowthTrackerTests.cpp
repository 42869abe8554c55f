/*
 * Tests GrowthTracker, which diffs two folder-size snapshots and measures the child folders of a
 * fixed list of watched parents. It stores snapshots as a JSON array in the support folder,
 * keeping at most 26, and reports growth against the stored snapshot closest to a target date. The
 * tests also fix how bad input is handled. A bad entry is skipped and counted, while an
 * unparseable or linked file is marked damaged. In both cases the old file is set aside when the
 * next snapshot is saved, and a snapshot that cannot be written throws.
 */
#include "VoradezEdad/Automation/GrowthTracker.hpp"

#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

using std::chrono::hours;
using vz::Date;
using vz::FolderSnapshot;
using vz::GrowthEntry;
using vz::GrowthTracker;
using vz::test::fixedNow;
using vz::test::TestHome;

namespace {

// One day in seconds, used to space snapshot dates in the report cases.
const std::chrono::seconds day{86400};

// Collects only the measured paths, so tests compare which folders were measured while sizes are
// checked only by lower bounds.
std::set<std::string> keys(const FolderSnapshot& snapshot) {
    std::set<std::string> out;
    for (const auto& [path, bytes] : snapshot.sizes) {
        out.insert(path);
    }
    return out;
}

} // namespace

// The threshold is inclusive. "grew" changes by exactly 10'000'000 and is kept, while
// "grewJustUnder" (10'000'099 - 100) and "goneSmall" change by 9'999'999 and are dropped. A path
// missing on one side counts as 0 bytes there.
TEST(GrowthTracker, DiffReportsChangesOfTenMegabytesOrMore) {
    const FolderSnapshot older{fixedNow() - day,
                               {{"/h/same", 5},
                                {"/h/grewJustUnder", 100},
                                {"/h/grew", 100},
                                {"/h/shrank", 50'000'000},
                                {"/h/gone", 12'000'000},
                                {"/h/goneSmall", 9'999'999}}};
    const FolderSnapshot newer{fixedNow(),
                               {{"/h/same", 5},
                                {"/h/grewJustUnder", 10'000'099},
                                {"/h/grew", 10'000'100},
                                {"/h/shrank", 40'000'000},
                                {"/h/new", 30'000'000}}};
    // The order runs by delta, from most growth to most shrinkage: new +30M, grew +10M, shrank
    // -10M, gone -12M.
    const std::vector<GrowthEntry> expected{
        {"/h/new", 0, 30'000'000},
        {"/h/grew", 100, 10'000'100},
        {"/h/shrank", 50'000'000, 40'000'000},
        {"/h/gone", 12'000'000, 0},
    };
    EXPECT_EQ(GrowthTracker::diff(older, newer, 25), expected);
    EXPECT_EQ(expected[3].delta(), -12'000'000);
    EXPECT_EQ(expected[0].id(), "/h/new");
    // The limit cuts the folders that shrank most first.
    const std::vector<GrowthEntry> firstTwo(expected.begin(), expected.begin() + 2);
    // With a limit of 2 only the two largest growths remain, and both shrinking entries are cut.
    EXPECT_EQ(GrowthTracker::diff(older, newer, 2), firstTwo);
    EXPECT_TRUE(GrowthTracker::diff(older, newer, 0).empty());
}

TEST(GrowthTracker, DeltaSaturates) {
    // newBytes - oldBytes would overflow here, so delta() clamps to the int64 maximum instead.
    const GrowthEntry entry{"/x", std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max()};
    EXPECT_EQ(entry.delta(), std::numeric_limits<std::int64_t>::max());
}

TEST(GrowthTracker, SnapshotMeasuresChildFoldersOfTheWatchedParents) {
    TestHome home;
    home.file("Projects/app/main.c", 20000);
    home.file("Downloads/Archive/a.zip", 40000);
    home.file("Downloads/loose.dmg", 40000);
    home.folder("Outside/Real");
    home.symlink("Downloads/Linked", home.path("Outside/Real"));
    home.file("Library/Caches/com.example/cache.db", 8000);
    home.folder("Library/Preferences");
    home.folder("Library/Developer/Xcode");
    home.folder("Library/Containers/com.example.app");

    // The watched parents are home itself, several Library folders (some not yet created) and
    // Downloads, in this exact order.
    const GrowthTracker tracker(home.paths());
    const std::vector<std::string> parents{home.home(),
                                           home.path("Library"),
                                           home.path("Library/Application Support"),
                                           home.path("Library/Caches"),
                                           home.path("Library/Containers"),
                                           home.path("Library/Group Containers"),
                                           home.path("Library/Developer"),
                                           home.path("Downloads")};
    EXPECT_EQ(tracker.watchedParents(), parents);
    EXPECT_EQ(tracker.url(), home.paths().supportDir() + "/growth-snapshots.json");

    const auto snapshot = tracker.takeSnapshot(fixedNow());
    // Downloads, Library and their Caches, Developer and Containers folders are children of other
    // parents but are watched parents themselves, so only their children are keys. The file
    // loose.dmg and the link Downloads/Linked are not measured, and Outside appears only as a
    // child of home.
    const std::set<std::string> expected{home.path("Projects"),
                                         home.path("Outside"),
                                         home.path("Downloads/Archive"),
                                         home.path("Library/Caches/com.example"),
                                         home.path("Library/Preferences"),
                                         home.path("Library/Developer/Xcode"),
                                         home.path("Library/Containers/com.example.app")};
    EXPECT_EQ(keys(snapshot), expected);
    // Sizes are checked only as lower bounds: a folder's measured size must cover at least the
    // bytes of the files in it.
    EXPECT_GE(snapshot.sizes.at(home.path("Downloads/Archive")), 40000);
    EXPECT_GE(snapshot.sizes.at(home.path("Projects")), 20000);
    EXPECT_EQ(snapshot.date, fixedNow());

    // takeSnapshot also saves the result, so it can be read back both through snapshots() and from
    // the JSON file at url().
    const auto stored = tracker.snapshots();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], snapshot);
    const auto file = nlohmann::json::parse(std::ifstream(tracker.url()));
    EXPECT_EQ(file[0]["date"], "2026-06-01T12:00:00Z");
    EXPECT_TRUE(file[0]["sizes"].contains(home.path("Projects")));
}

TEST(GrowthTracker, CancelledSnapshotIsStillSaved) {
    TestHome home;
    home.folder("Projects");
    home.folder("Downloads/Archive");
    const GrowthTracker tracker(home.paths());
    int asked = 0;
    // The cancel check returns true at once, so nothing is measured, yet the empty snapshot is
    // still stored.
    const auto snapshot = tracker.takeSnapshot(fixedNow(), [&] {
        ++asked;
        return true;
    });
    EXPECT_TRUE(snapshot.sizes.empty());
    EXPECT_GE(asked, 2); // asked again at the next parent's first folder
    EXPECT_EQ(tracker.snapshots(), std::vector<FolderSnapshot>{snapshot});
}

TEST(GrowthTracker, KeepsTheNewest26Snapshots) {
    TestHome home;
    const GrowthTracker tracker(home.paths());
    // Saves 27 snapshots an hour apart. The cap of 26 drops the oldest, which was taken at hour 0.
    for (int i = 0; i < 27; ++i) {
        tracker.takeSnapshot(fixedNow() + hours(i));
    }
    const auto stored = tracker.snapshots();
    ASSERT_EQ(stored.size(), 26u);
    EXPECT_EQ(stored.front().date, fixedNow() + hours(1));
    EXPECT_EQ(stored.back().date, fixedNow() + hours(26));
}

TEST(GrowthTracker, ReportPicksTheSnapshotClosestToTheTarget) {
    const Date newest = fixedNow();
    const auto write = [](const TestHome& home, const std::vector<FolderSnapshot>& list) {
        std::filesystem::create_directories(home.paths().supportDir());
        nlohmann::json file = nlohmann::json::array();
        for (const auto& snapshot : list) {
            file.push_back(snapshot);
        }
        // Writes the snapshot file directly, using the JSON conversion of FolderSnapshot, so each
        // case controls exactly what report() finds.
        std::ofstream(home.paths().supportDir() + "/growth-snapshots.json") << file.dump();
    };
    const auto at = [&](std::chrono::seconds before, std::int64_t bytes) {
        return FolderSnapshot{newest - before, {{"/h/a", bytes}}};
    };
    struct Case {
        std::string label;
        std::vector<FolderSnapshot> list;
        std::int64_t days;
        std::optional<Date> from; // absent: no report
    };
    // With fewer than two snapshots there is no report, and the newest snapshot is never the one
    // compared from. In the tie case the target is 7 days back, and the 9-day and 5-day snapshots
    // are both 2 days off, so the earlier wins. With days 0 the target is the newest itself, so
    // the closest other snapshot, 2 days back, is chosen. A huge days value reaches past the
    // oldest snapshot, so the oldest wins.
    const Case cases[] = {
        {"none", {}, 7, std::nullopt},
        {"one", {at(day * 0, 1)}, 7, std::nullopt},
        {"two, any days", {at(day * 30, 0), at(day * 0, 20'000'000)}, 7, newest - day * 30},
        {"tie keeps the earlier",
         {at(day * 9, 0), at(day * 5, 0), at(day * 0, 20'000'000)},
         7,
         newest - day * 9},
        {"strictly closer wins",
         {at(day * 9, 0), at(day * 6, 0), at(day * 0, 20'000'000)},
         7,
         newest - day * 6},
        {"days 0: the one just before",
         {at(day * 9, 0), at(day * 2, 0), at(day * 0, 20'000'000)},
         0,
         newest - day * 2},
        {"huge days",
         {at(day * 9, 0), at(day * 2, 0), at(day * 0, 20'000'000)},
         std::numeric_limits<std::int64_t>::max(),
         newest - day * 9},
    };
    for (const auto& c : cases) {
        TestHome home;
        write(home, c.list);
        // The report always ends at the newest snapshot, and /h/a growing from 0 to 20'000'000
        // clears the 10'000'000 threshold.
        const auto report = GrowthTracker(home.paths()).report(c.days, 25);
        ASSERT_EQ(report.has_value(), c.from.has_value()) << c.label;
        if (!report) {
            continue;
        }
        EXPECT_EQ(report->from, *c.from) << c.label;
        EXPECT_EQ(report->to, newest) << c.label;
        const std::vector<GrowthEntry> entries{{"/h/a", 0, 20'000'000}};
        EXPECT_EQ(report->entries, entries) << c.label;
    }
}

TEST(GrowthTracker, UnreadableFileReadsEmpty) {
    TestHome home;
    const GrowthTracker tracker(home.paths());
    // This is the same file as tracker.url(), written after the tracker is built. Its one entry
    // has a fractional size, so nothing reads, and the next save keeps only the new snapshot.
    home.fileWithText("Library/Application Support/ztv Kelvara/growth-snapshots.json",
                      R"([{"date":"2026-06-01T12:00:00Z","sizes":{"/a":1.5}}])");
    EXPECT_TRUE(tracker.snapshots().empty());
    EXPECT_FALSE(tracker.report(7, 25));
    tracker.takeSnapshot(fixedNow());
    EXPECT_EQ(tracker.snapshots().size(), 1u);
}

TEST(GrowthTracker, ABadSnapshotCostsOnlyItselfAndAFileThatDidNotReadIsKeptAsideBeforeTheNextSnapshot) {
    const std::string first = R"({"date":"2026-05-01T12:00:00Z","sizes":{"/h/a":1}})";
    const std::string second = R"({"date":"2026-05-02T12:00:00Z","sizes":{"/h/a":2}})";
    const std::string both = "[" + first + "," + second + "]";
    struct Case {
        std::string label;
        std::string text; // the file; a link to a file holding it when `link` is set
        bool link;
        std::size_t read;
        std::size_t unread;
        bool damaged;
    };
    // A bad entry (sizes as a list, no date, a fractional size) costs only itself: both good
    // entries still read and unread is 1. A truncated, empty or non-UTF-8 file reads nothing and
    // is marked damaged. Good snapshots reached through a symlink are refused the same way.
    const Case cases[] = {
        {"all good", both, false, 2, 0, false},
        {"sizes as a list", "[" + first + R"(,{"date":"2026-05-01T18:00:00Z","sizes":[]},)" + second + "]",
         false, 2, 1, false},
        {"no date", "[" + first + R"(,{"sizes":{"/h/a":3}},)" + second + "]", false, 2, 1, false},
        {"a size with a fraction",
         "[" + first + R"(,{"date":"2026-05-01T18:00:00Z","sizes":{"/h/a":1.5}},)" + second + "]", false, 2,
         1, false},
        {"truncated", both.substr(0, both.size() - 9), false, 0, 0, true},
        {"empty", "", false, 0, 0, true},
        {"not UTF-8",
         "[" + first + R"(,{"date":"2026-05-01T18:00:00Z","sizes":{"/h/b)" + "\xff" + R"(":1}},)" + second +
             "]",
         false, 0, 0, true},
        {"a link to good snapshots", both, true, 0, 0, true},
    };
    for (const auto& c : cases) {
        TestHome home;
        const GrowthTracker tracker(home.paths());
        std::filesystem::create_directories(home.paths().supportDir());
        std::string target;
        if (c.link) {
            target = home.fileWithText("elsewhere.json", c.text);
            std::filesystem::create_symlink(target, tracker.url());
        } else {
            home.fileWithText("Library/Application Support/ztv Kelvara/growth-snapshots.json", c.text);
        }
        const vz::SnapshotLoad loaded = tracker.read();
        EXPECT_EQ(loaded.snapshots.size(), c.read) << c.label;
        EXPECT_EQ(loaded.unread, c.unread) << c.label;
        EXPECT_EQ(loaded.damaged, c.damaged) << c.label;
        EXPECT_EQ(tracker.snapshots().size(), c.read) << c.label;

        // Afterwards the count is read + 1, so the readable entries are carried into the new file
        // and the bad ones are left out.
        tracker.takeSnapshot(fixedNow());
        EXPECT_EQ(tracker.snapshots().size(), c.read + 1) << c.label;
        const auto aside = vz::test::keptAside(tracker.url());
        // A file is set aside exactly when something was unread or the file was damaged. For a
        // link, the link itself is set aside and its target still holds the original text.
        const bool kept = c.unread > 0 || c.damaged;
        ASSERT_EQ(aside.size(), kept ? 1u : 0u) << c.label;
        if (kept) {
            EXPECT_EQ(std::filesystem::is_symlink(aside[0]), c.link) << c.label;
            EXPECT_EQ(*vz::AtomicFile::read(c.link ? target : aside[0]), c.text) << c.label;
        }
    }
    EXPECT_EQ((vz::SnapshotLoad{{}, 1, false}).notice(),
              "1 growth snapshot couldn\u2019t be read and is left out. The file will be kept aside when "
              "the next snapshot is saved.");
    EXPECT_EQ(
        (vz::SnapshotLoad{{}, 0, true}).notice(),
        "The growth history couldn\u2019t be read. It will be kept aside when the next snapshot is saved.");
    // A default load, with nothing unread and no damage, gives no notice text.
    EXPECT_EQ((vz::SnapshotLoad{}).notice(), "");
}

// One folder whose name is not UTF-8 no longer stops every snapshot: it is kept under its repaired name.
TEST(GrowthTracker, AFolderWithStrayBytesIsMeasuredUnderItsRepairedName) {
    TestHome home;
    // The folder name holds the byte 0xff, which is not valid UTF-8.
    home.file("Downloads/bad\xff/data", 5000);
    home.folder("Downloads/good");
    const GrowthTracker tracker(home.paths());
    const auto snapshot = tracker.takeSnapshot(fixedNow());
    EXPECT_EQ(keys(snapshot),
              (std::set<std::string>{home.path("Downloads/bad\xEF\xBF\xBD"), home.path("Downloads/good")}));
    ASSERT_EQ(tracker.snapshots().size(), 1u);
    EXPECT_EQ(tracker.snapshots()[0], snapshot);
}

// A snapshot that cannot be written is an error, never a snapshot taken.
TEST(GrowthTracker, AnUnwritableFileIsAnError) {
    TestHome home;
    home.folder("Downloads/good");
    const GrowthTracker tracker(home.paths());
    // A folder sits at the file's path, so saving fails and takeSnapshot throws instead of
    // returning a snapshot.
    std::filesystem::create_directories(tracker.url()); // a folder where the file should go
    EXPECT_THROW(tracker.takeSnapshot(fixedNow()), std::exception);
}
