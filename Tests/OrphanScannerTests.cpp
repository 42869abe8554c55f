/*
 * Tests the scanner that offers leftover Library files of applications no longer installed. The
 * first tests check the static helpers alone: ownership by installed identifier or vendor prefix,
 * reverse-DNS shape and skipped prefixes. The fixture tests then build dated files in a temporary
 * home and run whole scans. The fixture's context records every path the scanner reports as looked
 * at, and tests use that list both to check what passed the early filters and to trigger
 * cancellation. TearDown clears the inventory folder override so that it cannot leak into later
 * tests.
 */
#include "Support/LibrarySwap.hpp"
#include "Support/TestBundles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/Scanners/OrphanScanner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>

namespace vz {
namespace {

using namespace std::chrono_literals;
// Ages are written as multiples of this and taken back from the fixed scan time, so "20 * day"
// means last changed twenty days before the scan.
constexpr auto day = 24h;

// The vendor of "com.acme.editor" is "com.acme", so any name under that vendor counts as owned.
// Matching ignores case. "com.acmeeditor" and "group.com.acme.editors" show that a prefix or the
// identifier must end at a word boundary, not inside a word.
TEST(OrphanScanner, OwnershipByIdentifierOrVendor) {
    const std::set<std::string> installed{"com.acme.editor"};
    const auto vendors = OrphanScanner::vendorPrefixes(installed);
    EXPECT_EQ(vendors, std::set<std::string>{"com.acme"});
    struct Case {
        const char* name;
        bool owned;
    };
    const Case cases[] = {
        {"com.acme.editor", true},
        {"COM.ACME.Editor", true},
        {"com.acme.editor.agent", true},
        {"TEAM123.com.acme.editor", true},
        {"com.acme", true},
        {"com.acme.viewer", true},
        {"com.other.tool", false},
        {"acme", false},
        {"com.acmeeditor", false},
        // The identifier as whole words, whatever joins them: a group or team container of the editor.
        {"group.com.acme.editor-data", true},
        {"TEAM123.com.acme.editor_helper", true},
        {"group.com.acme.editors", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrphanScanner::isOwned(c.name, installed, vendors), c.owned) << c.name;
    }
    // Vendor prefixes come out lowercased, a one-word name like "solo" gives none, and the empty
    // word in "a..b" is dropped to give "a.b".
    EXPECT_EQ(OrphanScanner::vendorPrefixes({"Com.Acme.X", "solo", "a..b"}),
              (std::set<std::string>{"com.acme", "a.b"}));
}

// The cases pin the shape rule: two words are not enough ("foo.bar"), a space disqualifies, and
// "a.b.c" is rejected even though it has three words. Skipped prefixes are narrow:
// "com.google.keystone" is skipped but "com.google.chrome" is not.
TEST(OrphanScanner, NamesMustLookLikeIdentifiersAndAvoidTheSkipPrefixes) {
    struct Case {
        const char* name;
        bool reverseDNS;
        bool skipped;
    };
    const Case cases[] = {
        {"com.other.tool", true, false},    {"Foo", false, false},
        {"foo.bar", false, false},          {"a.b.c", false, false},
        {"my app.x.y", false, false},       {"com.x.y_z-1.2", true, false},
        {"COM.APPLE.Safari", true, true},   {"group.com.apple.notes", true, true},
        {"apple.foo.bar", true, true},      {"com.morvantle.agent", true, true},
        {"org.swift.pm", true, true},       {"com.microsoft.autoupdate2", true, true},
        {"systemgroup.com.x", true, true},  {"com.google.keystone.agent", true, true},
        {"com.google.chrome", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrphanScanner::looksReverseDNS(c.name), c.reverseDNS) << c.name;
        EXPECT_EQ(OrphanScanner::hasSkippedPrefix(c.name), c.skipped) << c.name;
    }
}

class OrphanScannerTest : public ::testing::Test {
protected:
    // Only the inventory test sets the override, but it is cleared after every test so a failure
    // cannot leave it in place.
    void TearDown() override { AppInventory::setFoldersForTesting(std::nullopt); }

    // By default a scan is never cancelled. Each path the scanner reports is appended to
    // `reported` in the order reported.
    ScanContext context(std::function<bool()> cancelled = [] { return false; }) {
        ScanContext c;
        c.paths = home.paths();
        c.now = now;
        c.isCancelled = std::move(cancelled);
        c.report = [this](CleanCategory, const std::string& path) {
            reported.push_back(path);
        };
        return c;
    }

    // A file of `size` bytes in the Library, then it and its folder dated `age` before the scan.
    std::string aged(const std::string& relative, std::int64_t size, std::chrono::seconds age) {
        const std::string path = home.file("Library/" + relative, size);
        test::TestHome::setDates(path, now - age, now - age);
        return path;
    }
    // Needed after `aged` puts a file inside a folder, because adding the file changes the
    // folder's own modification date.
    void date(const std::string& relative, std::chrono::seconds age) {
        test::TestHome::setDates(home.path("Library/" + relative), now - age, now - age);
    }

    test::TestHome home;
    // A fixed scan time keeps every age exact from run to run.
    const Date now = test::fixedNow();
    std::vector<std::string> reported;
};

// Only these three fields are compared, so expected items can be written as literals. The stream
// operator lets gtest print them when they differ.
struct View {
    std::string id;
    std::string title;
    std::string reason;
    bool operator==(const View&) const = default;
};

std::ostream& operator<<(std::ostream& out, const View& v) {
    return out << "{" << v.id << " | " << v.title << " | " << v.reason << "}";
}

// Besides extracting the views, checks every item's fixed traits: review risk, the
// orphaned-leftovers category and a path target equal to its id.
std::vector<View> views(const std::vector<ScanItem>& items) {
    std::vector<View> out;
    for (const auto& item : items) {
        EXPECT_EQ(item.risk, Risk::review);
        EXPECT_EQ(item.category, CleanCategory::orphanedLeftovers);
        EXPECT_EQ(item.target, ItemTarget::path(item.id));
        out.push_back({item.id, item.title, item.reason});
    }
    return out;
}

// Each file tests one filter. The excluded ones are: owned by an installed identifier, a folder
// with something changed only 13 days ago, a recent log, an empty folder, skipped prefixes, names
// not shaped like identifiers, a vendor's file, and a folder that is not searched.
TEST_F(OrphanScannerTest, ReportsSettledFilesOfApplicationsNoLongerInstalled) {
    aged("Preferences/com.acme.editor.plist", 4096, 30 * day); // owned
    const std::string cache = aged("Caches/com.other.tool/data", 4096, 20 * day);
    date("Caches/com.other.tool", 20 * day);
    const std::string prefs = aged("Preferences/com.other.tool.plist", 2 * 4096, 20 * day);
    aged("Caches/com.settling.tool/old", 4096, 20 * day); // a file inside changed 13 days ago
    aged("Caches/com.settling.tool/new", 4096, 13 * day);
    date("Caches/com.settling.tool", 20 * day);
    aged("Logs/com.recent.tool", 4096, 13 * day);
    home.folder("Library/Caches/com.empty.tool");
    date("Caches/com.empty.tool", 20 * day);
    aged("Caches/COM.APPLE.Safari", 4096, 20 * day);
    aged("Caches/com.microsoft.autoupdate2", 4096, 20 * day);
    aged("Caches/foo.bar", 4096, 20 * day);
    aged("Caches/my app.x.y", 4096, 20 * day);
    aged("Cookies/com.acme.viewer.binarycookies", 4096, 20 * day); // vendor installed
    aged("Documents/com.outside.tool", 4096, 20 * day);            // not a searched folder

    const auto items = OrphanScanner({"com.acme.editor"}).scan(context());
    // The 8192-byte preferences file comes before the 4096-byte cache folder, so a completed scan
    // lists items largest first. A folder is offered as one item under the folder's path.
    EXPECT_EQ(views(items), (std::vector<View>{
                                {prefs, "~/Library/Preferences/com.other.tool.plist",
                                 "Belongs to com.other.tool, which is no longer installed"},
                                {FS::parentPath(cache), "~/Library/Caches/com.other.tool",
                                 "Belongs to com.other.tool, which is no longer installed"},
                            }));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].size, 4096);
    // The folder's size is the sum of what is inside it, and its last-used date is taken from the
    // folder itself.
    EXPECT_EQ(items[1].lastUsed, FS::lastUsedDate(FS::parentPath(cache)));
    // Only what passed the name and settle tests was reported as looked at.
    std::sort(reported.begin(), reported.end());
    // The empty folder is reported as looked at yet not offered, while the settling folder is not
    // reported at all.
    EXPECT_EQ(reported, (std::vector<std::string>{home.path("Library/Caches/com.empty.tool"),
                                                  FS::parentPath(cache), prefs}));
}

TEST_F(OrphanScannerTest, AnEmptyInstalledSetReportsEveryQualifyingName) {
    aged("Preferences/com.acme.editor.plist", 4096, 30 * day);
    // An explicit empty set replaces the inventory, so no name is owned. The default constructor,
    // by contrast, asks the inventory.
    const auto items = OrphanScanner(std::set<std::string>{}).scan(context());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].reason, "Belongs to com.acme.editor, which is no longer installed");
}

// The inventory is pointed at a machine folder and a system folder. The home Editor owns
// "com.acme.editor" despite its different case, and the system Calc owns "org.calc.other" through
// its vendor "org.calc". That leaves "net.gone.app" as the only orphan.
TEST_F(OrphanScannerTest, WithoutOverrideTheInventoryDecidesIncludingSystemApplications) {
    const std::string system = home.root() + "/system";
    AppInventory::setFoldersForTesting(AppInventory::Folders{home.root() + "/machine", {system}});
    test::makeBundle(home.path("Applications/Editor.app"), {{"CFBundleIdentifier", "com.acme.Editor"}});
    test::makeBundle(system + "/Calc.app", {{"CFBundleIdentifier", "org.calc.Calculator"}});
    aged("Caches/com.acme.editor", 4096, 30 * day);
    aged("Caches/org.calc.other", 4096, 30 * day);
    const std::string orphan = aged("Caches/net.gone.app", 4096, 30 * day);
    const auto items = OrphanScanner().scan(context());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, orphan);
}

TEST_F(OrphanScannerTest, CancellationReturnsWhatWasFoundInTheOrderFound) {
    // Found first and smaller, then larger: a sorted list would swap them.
    const std::string first = aged("Application Support/com.gone.one", 4096, 30 * day);
    const std::string second = aged("Caches/com.gone.two", 3 * 4096, 30 * day);
    aged("Preferences/com.gone.three.plist", 8 * 4096, 30 * day);
    // Cancellation starts once two paths were reported. The partial result keeps discovery order,
    // with Application Support searched before Caches, rather than the size order of a full scan.
    const auto items =
        OrphanScanner(std::set<std::string>{}).scan(context([this] { return reported.size() >= 2; }));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, first);
    EXPECT_EQ(items[1].id, second);

    // The same files scanned to the end come out largest first, with the 32768-byte preferences
    // file leading.
    const auto all = OrphanScanner(std::set<std::string>{}).scan(context());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].size, 8 * 4096);
}

// The configured minimum age applies on top of settling: at 15 days old the item is excluded by a
// 20-day minimum and offered under a 14-day one.
TEST_F(OrphanScannerTest, ItemsChangedWithinTheMinimumAgeAreNotOffered) {
    aged("Caches/com.gone.tool", 4096, 15 * day); // settled, yet younger than the 20 days asked for
    ScanContext c = context();
    c.config.minItemAgeHours = 20 * 24;
    EXPECT_TRUE(OrphanScanner(std::set<std::string>{}).scan(c).empty());
    c.config.minItemAgeHours = 14 * 24;
    EXPECT_EQ(OrphanScanner(std::set<std::string>{}).scan(c).size(), 1u);
}

// ~/Library traded for a link to a folder with a Library's shape: what is listed through the link is
// neither looked at nor measured there, so nothing of that folder is offered under the Library's name.
TEST_F(OrphanScannerTest, NothingIsOfferedThroughALinkInPlaceOfTheLibrary) {
    aged("Caches/com.other.tool/data", 4096, 20 * day);
    date("Caches/com.other.tool", 20 * day);
    // The decoy holds one mebibyte, so offering it or measuring through the link would show
    // clearly in the result.
    const std::string decoy = home.file("Decoy/Caches/com.other.tool/data", 1'048'576);
    test::TestHome::setDates(decoy, now - 20 * day, now - 20 * day);
    test::TestHome::setDates(FS::parentPath(decoy), now - 20 * day, now - 20 * day);
    // After the exchange, neither the real cache folder nor the decoy may be offered.
    test::LibrarySwap swap(home, home.path("Decoy"));
    ASSERT_TRUE(swap.exchange());

    EXPECT_EQ(views(OrphanScanner({"com.acme.editor"}).scan(context())), std::vector<View>{});
}

// The registry must end with this scanner, and choosing its category alone must yield exactly one
// OrphanScanner. Eleven Library locations are searched.
TEST(OrphanScanner, IsTheLastScannerOfTheRegistry) {
    const auto all = ScannerRegistry::all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()->category(), CleanCategory::orphanedLeftovers);
    const auto chosen = ScannerRegistry::scanners({CleanCategory::orphanedLeftovers});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_NE(dynamic_cast<const OrphanScanner*>(chosen[0].get()), nullptr);
    EXPECT_EQ(OrphanScanner::locations().size(), 11u);
}

} // namespace
} // namespace vz
