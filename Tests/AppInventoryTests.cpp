/*
 * Tests the app inventory against a fake machine built inside a temporary home. The fixture points
 * the inventory's machine-wide and system folders into that home, and populate() lays out bundles
 * for each edge case. Each test then scans, reads an information dictionary or collects
 * identifiers, and compares the result with what the layout implies. The override is set through a
 * static call, so SetUp must run before any scan, and TearDown clears it so later tests see the
 * default folders again.
 */
#include "Support/HostileFiles.hpp"
#include "Support/Isolated.hpp"
#include "Support/TestBundles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>

namespace vz {
namespace {

using test::PlistFormat;

// A fake machine: the home's Applications, a machine-wide folder and a system folder, all in the fixture.
class AppInventoryTest : public ::testing::Test {
protected:
    // The system list also names a folder that is never created, so every scan and identifier
    // collection in this fixture has to tolerate a root that does not exist.
    void SetUp() override {
        machine = home.root() + "/machine/Applications";
        system = home.root() + "/system/Applications";
        std::filesystem::create_directories(machine);
        std::filesystem::create_directories(system);
        AppInventory::setFoldersForTesting(
            AppInventory::Folders{machine, {system, home.root() + "/missing"}});
    }
    // Passing nullopt drops the static override; without this, the fake folders would stay in
    // force for every later test in the process.
    void TearDown() override { AppInventory::setFoldersForTesting(std::nullopt); }

    // Maps a path relative to the home's Applications folder, which is the root scanned besides
    // the machine folder.
    std::string apps(const std::string& relative) const { return home.path("Applications/" + relative); }

    // Everything the edge cases need, in one home.
    void populate() {
        test::makeBundle(apps("Editor.app"), {{"CFBundleIdentifier", "com.acme.editor"},
                                              {"CFBundleDisplayName", "Acme Editor"},
                                              {"CFBundleName", "Editor"},
                                              {"CFBundleShortVersionString", "2.1"},
                                              {"CFBundleVersion", "210"},
                                              {"SUFeedURL", "https://acme.example/appcast.xml"}});
        // A 9000-byte executable inside the bundle, so a scan that measures sizes must report at
        // least 9000 bytes for the editor.
        home.file("Applications/Editor.app/Contents/MacOS/Editor", 9000);
        // Binary property list; a display name that is a number does not count.
        test::makeBundle(apps("Viewer.app"),
                         {{"CFBundleIdentifier", "com.acme.Viewer"},
                          {"CFBundleDisplayName", std::int64_t{42}},
                          {"CFBundleName", "Viewer Pro"},
                          {"CFBundleVersion", "77"}},
                         PlistFormat::binary);
        test::makeBundle(apps("Utilities/Console Tool.app"),
                         {{"CFBundleIdentifier", "com.apple.ConsoleTool"}});
        test::makeBundle(apps("Deep/Nested/Too Deep.app"), {{"CFBundleIdentifier", "com.acme.deep"}});
        // Hidden.app lives outside every root and is reached two ways: through a linked folder,
        // which the scan does not enter, and through a link named Tool.app, which it lists.
        test::makeBundle(home.root() + "/elsewhere/Hidden.app", {{"CFBundleIdentifier", "com.acme.hidden"}});
        home.symlink("Applications/Linked", home.root() + "/elsewhere");
        home.symlink("Applications/Tool.app", home.root() + "/elsewhere/Hidden.app");
        // Mixed-case names check the sort order, expected as Alpha, beta, zeta, so case is
        // ignored.
        test::makeBundle(apps("zeta.app"), {});
        test::makeBundle(apps("Alpha.app"), {});
        test::makeBundle(apps("beta.app"), {});
        // An upper-case ".APP" suffix is not treated as a bundle, so neither this bundle nor its
        // identifier appears anywhere.
        test::makeBundle(apps("Shout.APP"), {{"CFBundleIdentifier", "com.acme.shout"}});
        test::makeBundle(apps("Store.app"), {{"CFBundleIdentifier", "com.applesoft.Store"}});
        // The receipt file inside Contents is what makes Store report isAppStore.
        home.fileWithText("Applications/Store.app/Contents/_MASReceipt/receipt", "r");
        test::makeBundle(apps("Broken.app"), {});
        // Overwrites the generated property list with text, so Broken is listed under its file
        // name with no identifier, version or feed.
        home.fileWithText("Applications/Broken.app/Contents/Info.plist", "not a property list");
        home.fileWithText("Applications/notes.txt", "n");
        test::makeBundle(machine + "/Machine.app", {{"CFBundleIdentifier", "com.vendor.machine"}});
        // The system folder adds Calculator's identifier to installedBundleIDs, but scan never
        // lists it; Inner sits one level down and is counted by neither.
        test::makeBundle(system + "/Calculator.app", {{"CFBundleIdentifier", "com.apple.calculator"}});
        test::makeBundle(system + "/Sub/Inner.app", {{"CFBundleIdentifier", "com.apple.inner"}});
    }

    test::TestHome home;
    std::string machine;
    std::string system;
};

// Keeps the scan's order, so comparing against a literal vector also checks the sort.
std::vector<std::string> names(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) {
        out.push_back(app.name);
    }
    return out;
}

// Throws instead of returning an end iterator, so a missing app fails the test instead of
// dereferencing past the end.
const InstalledApp& named(const std::vector<InstalledApp>& apps, const std::string& name) {
    const auto found =
        std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& a) { return a.name == name; });
    if (found == apps.end()) {
        throw std::runtime_error("no app " + name);
    }
    return *found;
}

TEST_F(AppInventoryTest, RootsAreTheMachineFolderThenTheHomeFolder) {
    // Clears the fixture's override, so roots reports the default machine folder followed by the
    // home's folder.
    AppInventory::setFoldersForTesting(std::nullopt);
    EXPECT_EQ(AppInventory::roots(home.paths()),
              (std::vector<std::string>{"/Applications", home.path("Applications")}));
}

TEST_F(AppInventoryTest, ListsBundlesOfBothRootsAndOneSubfolderLevelSortedByName) {
    populate();
    // With false, no sizes are measured, which the loop below checks as every size staying 0.
    const auto found = AppInventory::scan(home.paths(), false);
    // Not listed: two levels down, inside a linked folder, "Shout.APP", a text file.
    EXPECT_EQ(names(found),
              (std::vector<std::string>{"Acme Editor", "Alpha", "beta", "Broken", "Console Tool", "Machine",
                                        "Store", "Tool", "Viewer Pro", "zeta"}));
    for (const auto& app : found) {
        EXPECT_EQ(app.size, 0) << app.name;
    }
}

TEST_F(AppInventoryTest, DescribesEachBundleFromItsInformationDictionary) {
    populate();
    // With true, sizes and last-used dates are filled in, so the editor's 9000-byte file counts.
    const auto found = AppInventory::scan(home.paths(), true);

    const InstalledApp& editor = named(found, "Acme Editor");
    EXPECT_EQ(editor.bundleID, "com.acme.editor");
    EXPECT_EQ(editor.version, "2.1");
    EXPECT_EQ(editor.url, apps("Editor.app"));
    EXPECT_EQ(editor.id(), apps("Editor.app"));
    EXPECT_GE(editor.size, 9000);
    EXPECT_TRUE(editor.lastUsed.has_value());
    EXPECT_FALSE(editor.isAppStore);
    EXPECT_FALSE(editor.isApple);
    EXPECT_EQ(editor.sparkleFeed, "https://acme.example/appcast.xml");

    // The numeric display name is ignored, so the name falls back to CFBundleName, and the version
    // falls back to CFBundleVersion because no short version is present.
    const InstalledApp& viewer = named(found, "Viewer Pro"); // binary plist, numeric display name
    EXPECT_EQ(viewer.bundleID, "com.acme.Viewer");
    EXPECT_EQ(viewer.version, "77");
    EXPECT_EQ(viewer.sparkleFeed, std::nullopt);

    EXPECT_TRUE(named(found, "Console Tool").isApple);
    EXPECT_EQ(named(found, "Console Tool").url, apps("Utilities/Console Tool.app"));
    const InstalledApp& store = named(found, "Store");
    EXPECT_FALSE(store.isApple); // "com.applesoft." is not Apple's
    EXPECT_TRUE(store.isAppStore);
    EXPECT_EQ(named(found, "Machine").url, machine + "/Machine.app");

    // A link named like a bundle is listed where it stands, named after its file.
    const InstalledApp& tool = named(found, "Tool");
    EXPECT_EQ(tool.url, apps("Tool.app"));
    EXPECT_EQ(tool.bundleID, "com.acme.hidden");

    // Bundles without a readable identifier still appear, named after their file, with every
    // dictionary-derived field absent.
    for (const char* nameless : {"Broken", "Alpha", "zeta"}) {
        const InstalledApp& app = named(found, nameless);
        EXPECT_EQ(app.bundleID, std::nullopt) << nameless;
        EXPECT_EQ(app.version, std::nullopt) << nameless;
        EXPECT_EQ(app.sparkleFeed, std::nullopt) << nameless;
    }
}

TEST_F(AppInventoryTest, ReadInfoTakesXmlAndBinaryAndRefusesEverythingElse) {
    const test::PlistEntries entries{{"CFBundleIdentifier", "com.acme.x"}, {"Count", std::int64_t{3}}};
    test::makeBundle(apps("X.app"), entries, PlistFormat::xml);
    test::makeBundle(apps("B.app"), entries, PlistFormat::binary);
    // Keys with non-string values are kept but map to nullopt, as with "Count" here.
    const InfoDictionary expected{{"CFBundleIdentifier", "com.acme.x"}, {"Count", std::nullopt}};
    EXPECT_EQ(AppInventory::readInfo(apps("X.app")), expected);
    EXPECT_EQ(AppInventory::readInfo(apps("B.app")), expected);

    // A top-level array, unparseable bytes, a Contents folder with no plist and a bundle that does
    // not exist all make readInfo return nullopt.
    home.fileWithText(
        "Applications/Array.app/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>");
    home.fileWithText("Applications/Junk.app/Contents/Info.plist", "\x01\x02 junk");
    home.folder("Applications/Empty.app/Contents");
    for (const char* bundle : {"Array.app", "Junk.app", "Empty.app", "Missing.app"}) {
        EXPECT_EQ(AppInventory::readInfo(apps(bundle)), std::nullopt) << bundle;
    }
}

TEST_F(AppInventoryTest, HostileInformationDictionariesLeaveTheRestListed) {
    test::makeBundle(apps("Good.app"), {{"CFBundleIdentifier", "com.acme.good"}, {"CFBundleVersion", "5"}});
    // Each call to bundle() makes a new name, so n ends up counting the hostile plists plus the
    // pipe, the zero link and the sparse 100 GiB file.
    int n = 0;
    const auto bundle = [&] {
        return "Hostile" + std::to_string(++n) + ".app";
    };
    const auto write = [&](const std::string& name, const std::string& bytes) {
        test::makeBundle(apps(name), {});
        std::ofstream(apps(name + "/Contents/Info.plist"), std::ios::binary)
            .write(bytes.data(), std::ssize(bytes));
    };
    for (const auto& hostile : test::hostilePlists()) {
        write(bundle(), hostile.bytes);
    }
    test::makePipe(apps(bundle() + "/Contents/Info.plist"));
    test::makeZeroLink(apps(bundle() + "/Contents/Info.plist"));
    test::makeSparse(apps(bundle() + "/Contents/Info.plist"), 100LL << 30);
    const int hostileCount = n;
    // The checks run inside runIsolated, and its outcome is printed when they do not pass.
    const auto outcome = test::runIsolated([&] {
        for (int i = 1; i <= hostileCount; ++i) {
            if (AppInventory::readInfo(apps("Hostile" + std::to_string(i) + ".app"))) {
                return false;
            }
        }
        const auto listed = AppInventory::scan(home.paths(), false);
        const auto good = std::find_if(listed.begin(), listed.end(), [](const InstalledApp& app) {
            return app.bundleID == "com.acme.good";
        });
        // Every hostile bundle must still be listed (hostileCount plus Good), yet only Good's
        // identifier may be collected.
        return std::ssize(listed) == hostileCount + 1 && good != listed.end() &&
               AppInventory::installedBundleIDs(home.paths()) == std::set<std::string>{"com.acme.good"};
    });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

TEST_F(AppInventoryTest, InstalledIdentifiersAddTheSystemFoldersButNotTheirSubfolders) {
    populate();
    // Hidden is included through the Tool.app link, and the machine folder and Calculator are
    // included, while Inner, Too Deep, Shout and the nameless bundles are left out.
    const auto ids = AppInventory::installedBundleIDs(home.paths());
    EXPECT_EQ(ids, (std::set<std::string>{"com.acme.editor", "com.acme.Viewer", "com.apple.ConsoleTool",
                                          "com.acme.hidden", "com.applesoft.Store", "com.vendor.machine",
                                          "com.apple.calculator"}));
    const auto listed = names(AppInventory::scan(home.paths(), false));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Calculator"), 0);
}

TEST_F(AppInventoryTest, MissingRootsGiveNothing) {
    // With both roots missing, scan and installedBundleIDs return empty results instead of
    // failing.
    AppInventory::setFoldersForTesting(
        AppInventory::Folders{home.root() + "/none", {home.root() + "/none2"}});
    EXPECT_TRUE(AppInventory::scan(home.paths(), true).empty());
    EXPECT_TRUE(AppInventory::installedBundleIDs(home.paths()).empty());
}

TEST(InstalledApp, TeamOrVendorPrefixTakesTheFirstTwoPieces) {
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> prefix;
    };
    // Empty pieces are dropped before the first two are taken, so "com..tool" gives "com.tool"; a
    // single piece, an empty string or no identifier gives nullopt.
    const Case cases[] = {
        {"com.example.tool", "com.example"},
        {"com.Example.Tool", "com.Example"},
        {"tool", std::nullopt},
        {"com..tool", "com.tool"},
        {".com.x.", "com.x"},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"a.b", "a.b"},
    };
    for (const auto& c : cases) {
        InstalledApp app;
        app.bundleID = c.id;
        EXPECT_EQ(app.teamOrVendorPrefix(), c.prefix) << c.id.value_or("<none>");
    }
}

TEST(InstalledApp, EqualAppsHashAlikeAndEveryFieldCounts) {
    InstalledApp a;
    a.name = "Foo";
    a.url = "/Applications/Foo.app";
    InstalledApp b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<InstalledApp>{}(a), std::hash<InstalledApp>{}(b));
    // Setting bundleID to an empty string differs from leaving it absent, in equality and in hash
    // alike.
    b.bundleID = "";
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<InstalledApp>{}(a), std::hash<InstalledApp>{}(b)); // absent differs from empty
    // Duplicates collapse: a appears twice, so the set holds exactly 2.
    std::unordered_set<InstalledApp> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
} // namespace vz
