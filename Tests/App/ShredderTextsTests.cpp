/*
 * Unit tests that pin down the user-facing text and small helpers the shredder screen builds from
 * settings, statistics and candidates. Each test calls one group of ShredderTexts functions with
 * fixed inputs and compares exact strings, colour and icon names, or numeric results. Most tests
 * loop over a case table and tag each failure with the case name or input. Tests share no state:
 * each builds its own settings, stats or candidate.
 */
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"

#include "VoradezEdad/Core/Models.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace kelvara {
namespace {

namespace T = ShredderTexts;

// Keeps only each promise's text, in order, so the consent checks can compare whole sentences
// without colours or icons.
std::vector<QString> texts(const std::vector<T::Promise>& promises) {
    std::vector<QString> out;
    for (const auto& p : promises) {
        out.push_back(p.text);
    }
    return out;
}

TEST(ShredderTexts, ConsentPromisesCarryTheLiveNumbers) {
    // The expected figures are what default settings produce when 7 is passed as the second
    // argument.
    const auto lines = texts(T::consentPromises(vz::ShredderSettings(), 7));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "Removes a file the moment it's byte-identical to one you already have in that folder. "
              "The original is always kept.");
    EXPECT_EQ(lines[1], "Removes disk images and installers after 14 days.");
    EXPECT_EQ(lines[2], "Empties items that have been in the Trash for 30+ days.");
    EXPECT_EQ(lines[3], "Everything goes to quarantine first, restorable for 7 days.");
    EXPECT_EQ(lines[4], "Only the folders you list. Never anything above 4 GB. Never your protected paths.");
    std::vector<QString> colours, icons;
    for (const auto& p : T::consentPromises(vz::ShredderSettings(), 7)) {
        colours.push_back(p.colour);
        icons.push_back(p.icon);
    }
    // Colours and icons run in the same order as the texts, one per promise.
    EXPECT_EQ(colours, (std::vector<QString>{"pink", "coral", "sand", "mint", "sky"}));
    EXPECT_EQ(icons, (std::vector<QString>{"doc.on.doc", "shippingbox", "trash", "arrow.uturn.backward",
                                           "lock.shield"}));
}

TEST(ShredderTexts, ConsentLeavesOutThePromisesOfRulesThatAreOff) {
    struct Case {
        const char* name;
        std::int64_t installers, trash;
        bool quarantine;
        std::vector<QString> keys;
    };
    // A rule's promise is dropped when its day count is zero or negative, or when quarantine is
    // off. Duplicates and limits stay in every case. The last case shows that a count of 1 is
    // enough to keep installers and trash.
    const Case cases[] = {
        {"all on", 14, 30, true, {"duplicates", "installers", "trash", "quarantine", "limits"}},
        {"installers at 0", 0, 30, true, {"duplicates", "trash", "quarantine", "limits"}},
        {"trash below 1", 14, -3, true, {"duplicates", "installers", "quarantine", "limits"}},
        {"quarantine off", 1, 1, false, {"duplicates", "installers", "trash", "limits"}},
    };
    for (const auto& c : cases) {
        vz::ShredderSettings s;
        s.shredInstallersAfterDays = c.installers;
        s.emptyTrashAfterDays = c.trash;
        s.quarantineFirst = c.quarantine;
        std::vector<QString> keys;
        for (const auto& p : T::consentPromises(s, 7)) {
            keys.push_back(p.key);
        }
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST(ShredderTexts, GigabytesDropTheFraction) {
    // Whole gigabytes are megabytes divided by 1024 with the remainder dropped: 1500 gives 1, 1792
    // gives 1, 768 gives 0 and 51200 gives 50. The label prints the same truncated number, so 768
    // MB reads as 0 GB.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1500, 1}, {256, 0},  {768, 0},  {1024, 1},
                                                           {1792, 1}, {4096, 4}, {4352, 4}, {51200, 50}};
    for (const auto& [mb, gb] : cases) {
        EXPECT_EQ(T::wholeGigabytes(mb), gb) << mb;
        EXPECT_EQ(T::sizeLimitLabel(mb), "Never touch anything over " + QString::number(gb) + " GB") << mb;
    }
}

TEST(ShredderTexts, FolderLinesJoinAsStored) {
    // Paths are joined with comma and space in the order given. An empty list leaves the prefix
    // with its trailing space.
    EXPECT_EQ(T::watchedLine({"~/Downloads", "~/Desktop"}), "Watched: ~/Downloads, ~/Desktop");
    EXPECT_EQ(T::watchedLine({}), "Watched: ");
    EXPECT_EQ(T::foldersLine({"~/Downloads", "/Volumes/x"}), "Folders: ~/Downloads, /Volumes/x");
    // A folder's control and direction characters show as visible marks, each folder its own isolate.
    EXPECT_EQ(T::watchedLine({"~/Down\u202Eloads", "~/a\nb"}),
              "Watched: \u2068~/Down\uFFFDloads\u2069, \u2068~/a\u23CEb\u2069");
}

TEST(ShredderTexts, StatTiles) {
    struct Case {
        const char* name;
        bool running, enabled;
        QString watcher, colour;
    };
    // The fourth tile reports the watcher: running shows Live in apple, enabled but not running
    // shows Starting, and neither shows Off. Both non-running cases use dust.
    const Case cases[] = {
        {"loaded", true, true, "Live", "apple"},
        {"on, not loaded", false, true, "Starting", "dust"},
        {"off", false, false, "Off", "dust"},
    };
    vz::ShredStats stats;
    stats.count = 3;
    stats.bytes = 0;
    for (const auto& c : cases) {
        const auto tiles = T::statTiles(stats, c.running, c.enabled);
        ASSERT_EQ(tiles.size(), 4u);
        EXPECT_EQ(tiles[3].value, c.watcher) << c.name;
        EXPECT_EQ(tiles[3].colour, c.colour) << c.name;
        EXPECT_TRUE(tiles[3].unit.isEmpty()) << c.name;
    }
    // The off case is reused to check the first three tiles. The byte tile carries its unit inside
    // the ByteFormat string, so its unit field is empty.
    const auto tiles = T::statTiles(stats, false, false);
    EXPECT_EQ(tiles[0].title, "Shredded this month");
    EXPECT_EQ(tiles[0].value, "3");
    EXPECT_EQ(tiles[0].unit, "files");
    EXPECT_EQ(tiles[1].value, QString::fromStdString(vz::ByteFormat::string(0)));
    EXPECT_TRUE(tiles[1].unit.isEmpty());
    // With no byRule entries, the duplicate tile reads "0".
    EXPECT_EQ(tiles[2].value, "0") << "no duplicate events";
    EXPECT_EQ(tiles[2].unit, "copies");
    // Only the exact name "Duplicate download" counts, so the lowercase entry with 9 is ignored
    // and the tile shows 5.
    stats.byRule = {{"Duplicate download", 5}, {"duplicate download", 9}};
    EXPECT_EQ(T::statTiles(stats, false, false)[2].value, "5");
}

TEST(ShredderTexts, ReviewLines) {
    // "pair" is plural for every count except exactly 1, zero included.
    EXPECT_EQ(T::reviewCountLine(1), "1 identical pair of a type you keep versions of");
    EXPECT_EQ(T::reviewCountLine(0), "0 identical pairs of a type you keep versions of");
    EXPECT_EQ(T::reviewCountLine(12), "12 identical pairs of a type you keep versions of");
    // The badge is the lowercased text after the last dot of the file name only. The dot in the
    // directory "x.y" is ignored, and archive.tar.GZ gives .gz. A name with no extension and a
    // name ending in a dot both give ".".
    const std::pair<const char*, const char*> badges[] = {{"/h/Downloads/a.MP4", ".mp4"},
                                                          {"/h/Downloads/README", "."},
                                                          {"/h/x.y/archive.tar.GZ", ".gz"},
                                                          {"/h/Downloads/a.", "."}};
    for (const auto& [path, badge] : badges) {
        EXPECT_EQ(T::typeBadge(path), badge) << path;
    }
    vz::ShredCandidate c;
    c.path = "/h/Downloads/cut (1).mov";
    c.twinPath = "/h/Downloads/cut.mov";
    c.size = 5'000'000;
    // The line names the twin's file name, not the candidate's own, followed by a middle dot and
    // the formatted size.
    EXPECT_EQ(T::sameBytesLine(c), QString::fromUtf8("Same bytes as cut.mov · ") +
                                       QString::fromStdString(vz::ByteFormat::string(5'000'000)));
}

TEST(ShredderTexts, RulesLabels) {
    // A zero day count reads "never". Other counts print as given, with "days" even for 1.
    EXPECT_EQ(T::installersLabel(0), "Installers: never");
    EXPECT_EQ(T::installersLabel(1), "Installers after 1 days");
    EXPECT_EQ(T::trashLabel(0), "Trash: never");
    EXPECT_EQ(T::trashLabel(30), "Empty Trash after 30 days");
    EXPECT_EQ(T::screenshotsLabel(0), "Screenshots: never");
    EXPECT_EQ(T::screenshotsLabel(180), "Screenshots after 180 days");
    EXPECT_EQ(T::settleLabel(120), "Wait 120s after a file stops changing");
    EXPECT_EQ(T::keepNewestLabel(true), "Keep the newest copy");
    EXPECT_EQ(T::keepNewestLabel(false), "Keep the copy you had first");
}

TEST(ShredderTexts, SteppersStayInTheirRange) {
    struct Case {
        std::int64_t value;
        int direction;
        T::StepRange range;
        std::int64_t next;
    };
    // Results stay inside each range. Days move by 1 within 0 to 180: 180 up stays 180, and -5 up
    // gives 0. Sizes move by 256 within 256 to 51200: 4096 up gives 4352, and 300 down gives 256.
    // Settle moves by 10 within 10 to 3600: 9000 down gives 3600, not 8990. INT64_MAX stepped up
    // returns INT64_MAX.
    const Case cases[] = {
        {14, +1, T::dayRange, 15},        {0, -1, T::dayRange, 0},
        {180, +1, T::dayRange, 180},      {1, -1, T::dayRange, 0},
        {4096, +1, T::sizeRange, 4352},   {256, -1, T::sizeRange, 256},
        {51200, +1, T::sizeRange, 51200}, {300, -1, T::sizeRange, 256},
        {120, +1, T::settleRange, 130},   {10, -1, T::settleRange, 10},
        {3600, +1, T::settleRange, 3600}, {9000, -1, T::settleRange, 3600},
        {-5, +1, T::dayRange, 0},         {INT64_MAX, +1, T::dayRange, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T::stepped(c.value, c.direction, c.range), c.next) << c.value << " " << c.direction;
    }
}

TEST(ShredderTexts, HistoryIconsMatchExactly) {
    // The lookup is exact and case-sensitive: "trash" falls back to scissors, like unknown and
    // empty names.
    const std::pair<const char*, const char*> cases[] = {{"Duplicate download", "doc.on.doc"},
                                                         {"Old installer", "shippingbox"},
                                                         {"Trash", "trash"},
                                                         {"Old screenshot", "camera.viewfinder"},
                                                         {"trash", "scissors"},
                                                         {"Something else", "scissors"},
                                                         {"", "scissors"}};
    for (const auto& [rule, icon] : cases) {
        EXPECT_EQ(T::historyIcon(rule), icon) << rule;
    }
    EXPECT_EQ(T::historyEmptyText(true),
              "Nothing shredded yet. Download something twice and watch this list.");
    EXPECT_EQ(T::historyEmptyText(false), "History starts once the Shredder is armed.");
    // The appear index is capped at 8: 0 gives 0, 8 gives 8 and 59 gives 8.
    EXPECT_EQ(T::historyAppearIndex(0), 0);
    EXPECT_EQ(T::historyAppearIndex(8), 8);
    EXPECT_EQ(T::historyAppearIndex(59), 8);
}

TEST(ShredderTexts, FlowRowsHoldFourEach) {
    // Items are split into rows of at most four, with the last row holding the remainder. Zero
    // items give no rows, and 17 give four rows of 4 plus one of 1.
    const std::pair<int, std::vector<std::size_t>> cases[] = {
        {0, {}}, {1, {1}}, {4, {4}}, {5, {4, 1}}, {16, {4, 4, 4, 4}}, {17, {4, 4, 4, 4, 1}}};
    for (const auto& [count, shape] : cases) {
        std::vector<int> items(static_cast<std::size_t>(count));
        std::iota(items.begin(), items.end(), 0);
        const auto rows = T::flowRows(items);
        std::vector<std::size_t> sizes;
        std::vector<int> flat;
        for (const auto& row : rows) {
            sizes.push_back(row.size());
            flat.insert(flat.end(), row.begin(), row.end());
        }
        EXPECT_EQ(sizes, shape) << count;
        // Flattening the rows must reproduce 0 to n-1, so no item is reordered or dropped.
        EXPECT_EQ(flat, items) << "order kept, " << count;
    }
}

} // namespace
} // namespace kelvara
