/*
 * Tests LeftoverFinder, which finds the files an application leaves in user and system Library
 * folders and builds an uninstall plan that starts with the bundle. The pure functions
 * strippedName, matches and claim are checked with tables. The fixture installs fakes through
 * setSeamsForTesting, a writability check and a system folder under the test home, and points
 * AppInventory at folders of the test home, so scans see only what the tests create. Tests with
 * several look-alike applications check that each entry goes only to the application that names it
 * most specifically, with ties reported as shared.
 */
#include "Support/FakeTools.hpp"
#include "Support/LookAlikeApps.hpp"
#include "Support/TestBundles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>

namespace vz {
namespace {

using C = CleanCategory;

// Suffixes are removed case-sensitively, each at most once, with .plist tried before .lockfile. So
// x.lockfile.plist loses both suffixes, while x.plist.lockfile keeps its .plist, and .PLIST is
// left alone.
TEST(LeftoverFinder, StrippedNameDropsEachSuffixOnceInOrder) {
    struct Case {
        const char* name;
        const char* stripped;
    };
    const Case cases[] = {
        {"com.example.App.savedState", "com.example.App"},
        {"com.example.App.plist", "com.example.App"},
        {"x.plist.lockfile", "x.plist"},
        {"x.lockfile.plist", "x"},
        {"Cookies.binarycookies", "Cookies"},
        {"com.example.App.PLIST", "com.example.App.PLIST"},
        {".plist", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeftoverFinder::strippedName(c.name), c.stripped) << c.name;
    }
}

// Normal matching takes the identifier or the name, equal after stripping and ignoring case, or
// the identifier joined to the rest by a dot. Deep matching adds the name without spaces, the
// vendor prefix with the identifier's last piece, and the identifier anywhere. FooBarian fails
// both, which shows the space-free name may not run on into more letters.
TEST(LeftoverFinder, MatchingRulesForFooBar) {
    struct Case {
        const char* name;
        bool normal;
        bool deep;
    };
    const Case cases[] = {
        {"com.acme.FooBar.plist", true, true}, // suffix stripped, then equal ignoring case
        {"com.acme.foobar", true, true},
        {"com.acme.FooBar.helper", true, true},  // identifier and a dot
        {"TEAM123.com.acme.FooBar", true, true}, // a dot and the identifier
        {"group.com.acme.FooBar", true, true},
        {"group.com.acme.FooBarShared", true, true}, // no dot needed after the identifier
        {"Foo Bar", true, true},                     // the name
        {"foo bar.savedState", true, true},
        {"FooBar", false, true}, // spaces removed, deep only
        {"foobar-cache", false, true},
        {"FooBar.extra", false, true},
        {"com.acme.tools.foobar", false, true}, // vendor prefix and the last piece
        {"com.acme.tools", false, false},       // vendor prefix without the last piece
        {"x.com.acme.foobar.y", false, true},   // contains the identifier
        {"com.acme.FooBa", false, false},
        {"FooBarian", false, false},
        {"com.other.foobar", false, false},
        {"Foo", false, false},
    };
    for (const auto& c : cases) {
        // Each entry is checked in both modes, so every row shows what deep matching adds.
        EXPECT_EQ(LeftoverFinder::matches(c.name, "com.acme.FooBar", "Foo Bar", false), c.normal) << c.name;
        EXPECT_EQ(LeftoverFinder::matches(c.name, "com.acme.FooBar", "Foo Bar", true), c.deep) << c.name;
    }
}

// Names are counted in characters, so two CJK characters in six UTF-8 bytes fall under the minimum
// of three. Composed and decomposed forms compare equal, and lower-casing reaches beyond ASCII. An
// identifier of fewer than three dot-separated pieces matches only a stripped name equal to it.
// The last-piece rule needs a last piece of at least four characters: abc fails and abcd matches.
TEST(LeftoverFinder, NamesCountCharactersAndCompareCanonically) {
    struct Case {
        const char* name;
        std::optional<std::string> bundleID;
        const char* appName;
        bool deep;
        bool expected;
    };
    const Case cases[] = {
        {"Go", std::nullopt, "Go", true, false}, // fewer than 3 characters
        {"Goo", std::nullopt, "Goo", false, true},
        {"\u65E5\u672C", std::nullopt, "\u65E5\u672C", true, false}, // 2 characters, 6 bytes
        {"\u00C4\u00D6\u00DC", std::nullopt, "\u00C4\u00D6\u00DC", false, true},
        {"caf\u00E9", std::nullopt, "Cafe\u0301", false, true},        // composed and decomposed é
        {"CAF\u00C9 BAR", std::nullopt, "Caf\u00E9 Bar", false, true}, // lower-cased beyond ASCII
        {"Tool", std::nullopt, "Tool", false, true},                   // without an identifier: the name only
        {"com.acme.tool", std::nullopt, "Tool", true, false},
        {"com.acme.tool", "", "Zed", true, false},               // an empty identifier takes no part
        {"com.acme.tool.x", "com.acme.abc", "Zed", true, false}, // last piece under 4 characters
        {"com.acme.x.abcd", "com.acme.abcd", "Zed", true, true},
        // Identifiers of fewer than three pieces claim only their exact name, never other applications'.
        {"abcd.zz.abcd", "abcd", "Zed", true, false},
        {"com.apple.mail", "com.apple", "Zed", true, false},
        {"group.com.apple.notes", "com.apple", "Zed", true, false},
        {"com.google.Chrome.plist", "com", "Zed", true, false},
        {"com.apple.plist", "com.apple", "Zed", false, true},
        {"abcd", "abcd", "Zed", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeftoverFinder::matches(c.name, c.bundleID, c.appName, c.deep), c.expected) << c.name;
    }
}

// A comparable projection of a ScanItem; admin is true when the item's target is an AdminPath.
struct View {
    std::string id;
    std::string title;
    bool admin;
    Risk risk;
    std::string reason;
    std::int64_t size;
    bool operator==(const View&) const = default;
};

// Printer used by GoogleTest in failure messages, showing the risk by its raw value.
std::ostream& operator<<(std::ostream& out, const View& v) {
    return out << "{" << v.id << " | " << v.title << " | " << v.admin << " | " << rawValue(v.risk) << " | "
               << v.reason << " | " << v.size << "}";
}

// views also asserts the category rule: an item is appBundle exactly when its reason is
// bundleReason, and appLeftovers otherwise.
std::vector<View> views(const std::vector<ScanItem>& items) {
    std::vector<View> out;
    for (const auto& item : items) {
        EXPECT_EQ(item.category,
                  item.reason == LeftoverFinder::bundleReason ? C::appBundle : C::appLeftovers);
        out.push_back({item.id, item.title, item.target.is<ItemTarget::AdminPath>(), item.risk, item.reason,
                       item.size});
    }
    return out;
}

// Folders the user may write, as the test decides (CI runs as root).
std::set<std::string>& writableFolders() {
    // A function-local static, so that the plain function pointer fakeWritable can read it without
    // capturing anything; SetUp fills it and TearDown clears it.
    static std::set<std::string> folders;
    return folders;
}

// Stands in for the finder's writability check: a path counts as writable only when it is listed,
// whatever its real permissions.
bool fakeWritable(const std::string& path) {
    return writableFolders().count(path) != 0;
}

class LeftoverFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        system = home.root() + "/system";
        // Only the system usr/local/bin, the home's Applications folder and the Foo Bar bundle are
        // writable. Hits in any other system location therefore become admin items.
        writableFolders() = {system + "/usr/local/bin", home.path("Applications"),
                             home.path("Applications/Foo Bar.app")};
        // The seams are the writability function and the folder used in place of the system root.
        LeftoverFinder::setSeamsForTesting({&fakeWritable, system});
        // The installed applications are the home's alone, never the machine's.
        AppInventory::setFoldersForTesting(AppInventory::Folders{system + "/Applications", {}});
    }
    // Every override is reset so that later tests see the real folders and checks.
    void TearDown() override {
        AppInventory::setFoldersForTesting(std::nullopt);
        LeftoverFinder::setSeamsForTesting({});
        writableFolders().clear();
    }

    // A file of `size` bytes; sizes are multiples of the block size so that allocated sizes are exact.
    std::string sized(const std::string& relative, std::int64_t size) { return home.file(relative, size); }
    // Writes size bytes of 's' under the fake system folder and creates its parents.
    std::string systemFile(const std::string& relative, std::int64_t size) {
        const std::string path = system + "/" + relative;
        std::filesystem::create_directories(FS::parentPath(path));
        std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), 's');
        return path;
    }

    // The application most fixture tests use; its size of 123 reappears as the bundle item's size
    // in the plan.
    InstalledApp fooBar() const {
        InstalledApp app;
        app.name = "Foo Bar";
        app.bundleID = "com.acme.FooBar";
        app.url = home.path("Applications/Foo Bar.app");
        app.size = 123;
        return app;
    }

    test::TestHome home;
    std::string system;
};

// Normal mode finds six entries, sorted by size, largest first. The Application Support hit is
// reported as its folder, with the 3 × 4096 of the file inside. The system Application Support
// folder is not writable, so it becomes an admin item of review risk. The writable usr/local/bin
// tool stays a plain safe item. The other application's cache is ignored, and the FooBar folder is
// found in deep mode only, so deep mode finds one more.
TEST_F(LeftoverFinderTest, FindsEachLeftoverOnceLargestFirst) {
    const std::string prefs = sized("Library/Preferences/com.acme.FooBar.plist", 4096);
    const std::string support = sized("Library/Application Support/Foo Bar/data", 3 * 4096);
    const std::string group = sized("Library/Group Containers/group.com.acme.FooBar/x", 4096);
    const std::string agent = sized("Library/LaunchAgents/com.acme.FooBar.agent.plist", 2 * 4096);
    sized("Library/Caches/com.other.app/x", 4096);
    sized("Library/Application Support/FooBar/x", 4096); // deep only
    const std::string daemon = systemFile("Library/Application Support/Foo Bar/x", 4096);
    const std::string tool = systemFile("usr/local/bin/com.acme.FooBar.cli", 4096);
    const auto found = LeftoverFinder::find(fooBar(), home.paths(), false);

    const std::string supportReason = "Support file created by Foo Bar";
    const std::string adminReason = "System-level file installed by Foo Bar (needs admin password)";
    const std::string supportFolder = home.path("Library/Application Support/Foo Bar");
    const std::string groupFolder = home.path("Library/Group Containers/group.com.acme.FooBar");
    // Equal sizes keep the order found: user locations in table order, then the system ones.
    EXPECT_EQ(
        views(found),
        (std::vector<View>{
            {supportFolder, "~/Library/Application Support/Foo Bar", false, Risk::safe, supportReason,
             3 * 4096},
            {agent, "~/Library/LaunchAgents/com.acme.FooBar.agent.plist", false, Risk::safe, supportReason,
             2 * 4096},
            {prefs, "~/Library/Preferences/com.acme.FooBar.plist", false, Risk::safe, supportReason, 4096},
            {groupFolder, "~/Library/Group Containers/group.com.acme.FooBar", false, Risk::safe,
             supportReason, 4096},
            {FS::parentPath(daemon), FS::parentPath(daemon), true, Risk::review, adminReason, 4096},
            {tool, tool, false, Risk::safe, supportReason, 4096},
        }));
    // An item's lastUsed is its path's modification date.
    EXPECT_EQ(found[0].lastUsed, FS::modificationDate(supportFolder));
    EXPECT_EQ(found.size(), LeftoverFinder::find(fooBar(), home.paths(), true).size() - 1);
}

// Five bundles are installed. Each application's deep plan must hold its own entries and leave out
// any entry that another installed application claims more specifically, even where the deep rules
// alone would match it.
TEST_F(LeftoverFinderTest, NothingAnotherInstalledApplicationClaimsIsInThePlan) {
    struct Installed {
        const char* bundle;
        const char* id;
        const char* name;
    };
    const Installed installed[] = {
        {"Widget.app", "com.acme.widget", "Widget"},
        {"WidgetPro.app", "com.acme.widgetpro", "WidgetPro"},
        {"Widget Sync.app", "org.example.sync", "Widget-Sync"},
        {"Notes.app", "com.acme.notes", "Notes"},
        {"Notes Pro.app", "com.acme.notes.pro", "Notes Pro"},
    };
    for (const Installed& app : installed) {
        test::makeBundle(
            home.path(std::string("Applications/") + app.bundle),
            {{"CFBundleIdentifier", std::string(app.id)}, {"CFBundleName", std::string(app.name)}});
    }
    const std::vector<InstalledApp> apps = AppInventory::scan(home.paths(), false);
    ASSERT_EQ(apps.size(), std::size(installed));

    struct Case {
        const char* app; // the one being uninstalled
        const char* entry;
        bool inPlan;
    };
    const Case cases[] = {
        {"Widget", "Caches/com.acme.widget", true},
        {"Widget", "Preferences/com.acme.widget.plist", true},
        {"Widget", "Caches/com.acme.widget.helper", true}, // its own helper: no installed app claims it
        {"Widget", "Application Support/Widget", true},
        {"Widget", "Caches/com.acme.widgetpro", false}, // the deep rules match it; WidgetPro claims it
        {"Widget", "Preferences/com.acme.widgetpro.plist", false},
        {"Widget", "Group Containers/group.com.acme.widgetpro", false},
        {"Widget", "Application Support/Widget-Sync", false}, // another app's exact name
        {"WidgetPro", "Caches/com.acme.widgetpro", true},
        {"WidgetPro", "Preferences/com.acme.widgetpro.plist", true},
        {"WidgetPro", "Group Containers/group.com.acme.widgetpro", true},
        {"WidgetPro", "Caches/com.acme.widget", false},
        {"Notes", "Application Support/Notes", true},
        {"Notes", "Caches/com.acme.notes", true},
        {"Notes", "Application Support/Notes Pro", false},
        {"Notes", "Caches/com.acme.notes.pro", false}, // Notes Pro's identifier is the more specific
        {"Notes Pro", "Application Support/Notes Pro", true},
        {"Notes Pro", "Caches/com.acme.notes.pro", true},
        {"Notes Pro", "Application Support/Notes", false},
        {"Notes Pro", "Caches/com.acme.notes", false},
    };
    for (const Case& c : cases) {
        // The entries are empty; only their names matter to the plan.
        sized("Library/" + std::string(c.entry), 0);
    }
    for (const InstalledApp& app : apps) {
        const auto plan = LeftoverFinder::uninstallPlan(app, home.paths(), true);
        const auto found = LeftoverFinder::find(app, home.paths(), true);
        // A plan is the bundle item followed by everything find returns.
        ASSERT_EQ(plan.size(), found.size() + 1) << app.name;
        for (const Case& c : cases) {
            if (app.name != c.app) {
                continue;
            }
            const std::string title = "~/Library/" + std::string(c.entry);
            const bool listed = std::any_of(plan.begin(), plan.end(),
                                            [&](const ScanItem& item) { return item.title == title; });
            EXPECT_EQ(listed, c.inPlan) << c.app << ": " << c.entry;
        }
    }
    // Without the other applications installed, the deep rules take WidgetPro's files for Widget's.
    std::filesystem::remove_all(home.path("Applications/WidgetPro.app"));
    // Widget is taken from the scan made before the removal; only the bundles on disk have
    // changed.
    const auto widget =
        std::find_if(apps.begin(), apps.end(), [](const auto& app) { return app.name == "Widget"; });
    ASSERT_NE(widget, apps.end());
    const auto plan = LeftoverFinder::uninstallPlan(*widget, home.paths(), true);
    EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [](const ScanItem& item) {
        return item.title == "~/Library/Caches/com.acme.widgetpro";
    }));
}

TEST_F(LeftoverFinderTest, ALookAlikeNamingItsFilesWithoutItsIdentifiersLastPieceKeepsThem) {
    // Widget Pro's files drop the ".mac" of its identifier: Widget's identifier stands whole in their
    // names, but Widget Pro's stands there longer, as whole words.
    test::makeBundle(
        home.path("Applications/Widget.app"),
        {{"CFBundleIdentifier", std::string("com.acme.widget")}, {"CFBundleName", std::string("Widget")}});
    test::makeBundle(home.path("Applications/Widget Pro.app"),
                     {{"CFBundleIdentifier", std::string("com.acme.widget-pro.mac")},
                      {"CFBundleName", std::string("Widget Pro")}});
    // The scan must see exactly these two bundles.
    const std::vector<InstalledApp> apps = AppInventory::scan(home.paths(), false);
    ASSERT_EQ(apps.size(), 2u);
    struct Case {
        const char* entry;
        const char* planOf; // the one application whose deep plan lists it, "" for none
    };
    const Case cases[] = {
        {"Application Support/com.acme.widget-pro", "Widget Pro"},
        {"Preferences/com.acme.widget-pro.plist", "Widget Pro"},
        {"Caches/com.acme.widget-pro.mac", "Widget Pro"},
        {"Caches/com.acme.widget", "Widget"},
        {"Caches/com.acme.widget.helper", "Widget"}, // Widget's identifier whole beats three words of Pro's
        {"Application Support/Widget", "Widget"},
        {"Application Support/Widget Pro", "Widget Pro"},
        {"Caches/com.acme.other", ""},
    };
    for (const Case& c : cases) {
        sized("Library/" + std::string(c.entry), 0);
    }
    for (const InstalledApp& app : apps) {
        const auto plan = LeftoverFinder::uninstallPlan(app, home.paths(), true);
        for (const Case& c : cases) {
            const std::string title = "~/Library/" + std::string(c.entry);
            const bool listed = std::any_of(plan.begin(), plan.end(),
                                            [&](const ScanItem& item) { return item.title == title; });
            // Neither scanned name is empty, so an entry whose planOf is empty must be absent from
            // both plans.
            EXPECT_EQ(listed, app.name == c.planOf) << app.name << ": " << c.entry;
        }
    }
}

// claim gives the character count, without separators, of the longest identifier or name found as
// whole words in the stripped entry, and 0 when none is found. Words break at '.', '-', '_',
// spaces and case changes. An identifier with pieces of 3, 4 and 6 letters claims 13, and
// WidgetPro claims 9 in Widget-Pro. An identifier of fewer than three pieces counts only when it
// stands as the whole name.
TEST(LeftoverFinder, AClaimIsTheLongestIdentifierOrNameStandingAsWholeWords) {
    struct Case {
        const char* name;
        std::optional<std::string> bundleID;
        const char* appName;
        std::size_t claim;
    };
    const Case cases[] = {
        {"Widget-Pro", "com.acme.widgetpro", "WidgetPro", 9},       // "-" and a case change alike
        {"Widget-Pro", "com.acme.widget", "Widget", 6},             // the name as the first word
        {"widget_pro.plist", "com.acme.widgetpro", "WidgetPro", 9}, // suffix stripped, "_" a break
        {"com.acme.widgetpro-helper", "com.acme.widgetpro", "WidgetPro", 16},
        {"com.acme.widgetpro-helper", "com.acme.widget", "Widget", 0}, // "widget" ends inside a word
        {"Widgetpro", "com.acme.widget", "Widget", 0},
        {"TEAM123.com.acme.Widget", "com.acme.widget", "Widget", 13},
        // A break of the identifier must be a break in the name; a case change in the name is one.
        {"com.acmewidget", "com.acme.widget", "Zed", 0},
        {"com.acme.WidgetPro.helper", "com.acme.widgetpro", "Zed", 16},
        {"com.acme.WidgetPro.helper", "com.acme.widget", "Zed", 13},
        {"Notes Pro", "com.acme.notes", "Notes", 5},
        {"com.apple.mail", "com.apple", "Zed", 0}, // a short identifier: only the whole name
        {"com-apple", "com.apple", "Zed", 8},
        {"Go Tool", std::nullopt, "Go", 0}, // a name under 3 characters claims nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LeftoverFinder::claim(c.name, c.bundleID, c.appName), c.claim)
            << c.name << " / " << c.appName;
    }
}

// Deep find on a Mac with look-alike applications: each entry goes to the application that names it most
// specifically, whichever of ".", "-", "_", spaces and case joins its words.
TEST_F(LeftoverFinderTest, DeepFindGivesEachEntryToTheApplicationThatNamesItMostSpecifically) {
    // Each returned file names an application and says whether that application's deep plan must
    // hold the file.
    const std::vector<test::LookAlikeFile> files = test::makeLookAlikeApps(home);
    std::map<std::string, std::set<std::string>> planned; // titles by application
    for (const InstalledApp& app : AppInventory::scan(home.paths(), false)) {
        for (const ScanItem& item : LeftoverFinder::uninstallPlan(app, home.paths(), true)) {
            planned[app.name].insert(item.title);
        }
    }
    ASSERT_EQ(planned.size(), 5u);
    for (const test::LookAlikeFile& file : files) {
        // count is 1 exactly when the title is in that application's plan.
        EXPECT_EQ(planned[file.app].count("~/Library/" + file.entry) == 1, file.inPlan)
            << file.app << ": " << file.entry;
    }

    // Widget and Gadget name "Widget-Gadget" alike: neither plan holds it, and Widget's search lists it.
    InstalledApp widget;
    widget.name = "Widget";
    widget.bundleID = "com.acme.widget";
    widget.url = home.path("Applications/Widget.app");
    // Widget and Gadget each claim 6 characters of Widget-Gadget. Since the tie gives it to
    // neither plan, search lists it as shared, with the other claimant named.
    EXPECT_EQ(
        LeftoverFinder::search(widget, home.paths(), true).shared,
        (std::vector<LeftoverFinder::SharedEntry>{{home.path("Library/Application Support/Widget-Gadget"),
                                                   "~/Library/Application Support/Widget-Gadget",
                                                   {"Gadget"}}}));
}

TEST_F(LeftoverFinderTest, APathReachedFromTwoLocationsIsListedOnce) {
    // With the system folders pointed at the home folder, "/Library/Caches" is the user's Caches again.
    LeftoverFinder::setSeamsForTesting({&fakeWritable, home.home()});
    // The same cache is reached from the user location and from its system twin; find must list it
    // once, under the title in its ~ form.
    sized("Library/Caches/com.acme.FooBar", 4096);
    const auto found = LeftoverFinder::find(fooBar(), home.paths(), false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "~/Library/Caches/com.acme.FooBar");
}

// The bundle leads the plan. Its title is the bundle's file name, its risk is review, its size
// comes from InstalledApp.size (123), and its target is a plain path because the Applications
// folder is writable.
TEST_F(LeftoverFinderTest, ThePlanPutsTheBundleFirst) {
    sized("Library/Caches/com.acme.FooBar/x", 4096);
    const auto plan = LeftoverFinder::uninstallPlan(fooBar(), home.paths(), false);
    ASSERT_EQ(plan.size(), 2u);
    const std::string bundle = home.path("Applications/Foo Bar.app");
    EXPECT_EQ(views({plan[0]}), (std::vector<View>{{bundle, "Foo Bar.app", false, Risk::review,
                                                    "The application itself", 123}}));
    EXPECT_EQ(plan[0].target, ItemTarget::path(bundle));
    EXPECT_EQ(plan[1].title, "~/Library/Caches/com.acme.FooBar");
}

TEST_F(LeftoverFinderTest, ABundleInAFolderTheUserCannotWriteNeedsTheAdministrator) {
    // Removing an entry needs write access to the folder that holds it, so the parent's
    // writability decides: the bundle becomes an admin path.
    writableFolders().erase(home.path("Applications")); // the bundle itself stays writable
    const auto plan = LeftoverFinder::uninstallPlan(fooBar(), home.paths(), false);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].target, ItemTarget::adminPath(home.path("Applications/Foo Bar.app")));
}

// An application with isApple set gets no leftovers, even in deep mode with a matching cache
// present; its plan is the bundle alone.
TEST_F(LeftoverFinderTest, AppleApplicationsHaveNoLeftovers) {
    sized("Library/Caches/com.apple.Safari/x", 4096);
    InstalledApp safari;
    safari.name = "Safari";
    safari.bundleID = "com.apple.Safari";
    safari.url = home.path("Applications/Safari.app");
    safari.isApple = true;
    EXPECT_TRUE(LeftoverFinder::find(safari, home.paths(), true).empty());
    const auto plan = LeftoverFinder::uninstallPlan(safari, home.paths(), true);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].category, C::appBundle);
}

TEST_F(LeftoverFinderTest, TheTablesHaveTheirSizes) {
    // Pins the table sizes, 30 user and 18 system locations, with usr/local/bin last; this matches
    // FindsEachLeftoverOnceLargestFirst, where the tool is the last entry.
    EXPECT_EQ(LeftoverFinder::userLocations().size(), 30u);
    EXPECT_EQ(LeftoverFinder::systemLocations().size(), 18u);
    EXPECT_EQ(LeftoverFinder::systemLocations().back(), "/usr/local/bin");
}

// prepareForRemoval asks the application to quit through osascript and boots out only the agent
// whose target is a plain path under the user's LaunchAgents. The admin agent and the cache are
// left alone.
TEST_F(LeftoverFinderTest, PreparingAsksTheAppToQuitAndStopsOnlyUserAgents) {
    test::FakeTools tools(home.root() + "/tools");
    tools.addOsascript();
    tools.add("launchctl", "");
    const std::string marker = home.root() + "/injected";
    InstalledApp app = fooBar();
    // An identifier that would run a command if it were spliced into the script.
    app.bundleID = "x\" & (do shell script \"touch " + marker + "\") & \"";
    const std::string userAgent = home.path("Library/LaunchAgents/x.plist");
    const std::vector<ScanItem> plan{
        ScanItem(std::nullopt, ItemTarget::path(userAgent), 1, C::appLeftovers, Risk::safe, "r"),
        ScanItem(std::nullopt, ItemTarget::adminPath("/Library/LaunchAgents/x.plist"), 1, C::appLeftovers,
                 Risk::review, "r"),
        ScanItem(std::nullopt, ItemTarget::path(home.path("Library/Caches/x")), 1, C::appLeftovers,
                 Risk::safe, "r"),
    };
    LeftoverFinder::prepareForRemoval(app, plan, home.paths());
    // The marker would exist only if the identifier had run as script text.
    EXPECT_FALSE(FS::exists(marker));
    // The identifier is passed after -- as the script's last argument and read with item -1 of
    // argv, never spliced into the script.
    EXPECT_EQ(tools.calls("osascript"),
              std::vector<std::string>{
                  "-e on run argv -e tell application id (item -1 of argv) to quit -e end run -- " +
                  *app.bundleID});
    EXPECT_EQ(tools.calls("launchctl"),
              std::vector<std::string>{"bootout gui/" + std::to_string(::getuid()) + " " + userAgent});
}

} // namespace
} // namespace vz
