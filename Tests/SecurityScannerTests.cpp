/*
 * Tests SecurityScanner, PersistenceInspector's removal and login-item helpers, and
 * PersistenceWatch's baseline. A fixture points the machine-wide Library into a temporary home and
 * places fake codesign and osascript tools there, and scans run at a fixed clock. Scanner tests
 * check which launch items and extensions become removal offers, and with what target, size and
 * reason. Watch tests pass items or readings to check() and then read the stored map of path to
 * fingerprint from disk, covering first runs, damaged files, vanished items, unreadable login
 * items and names that are not UTF-8.
 */
#include "Support/FakeTools.hpp"
#include "Support/HostileFiles.hpp"
#include "Support/Plists.hpp"
#include "Support/TestHome.hpp"
#include "Support/ToolFaults.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Scanning/PersistenceWatch.hpp"
#include "VoradezEdad/Scanning/Scanners/SecurityScanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace vz {
namespace {

using test::plistDict;
using test::PlistFormat;
using test::plistList;
using test::plistText;
using K = PersistenceKind;
using S = Severity;

// The label is the last path component. The fingerprint is the value the watch stores and compares
// for each path.
PersistenceItem item(K kind, std::string path, std::string fingerprint, S severity = S::info) {
    PersistenceItem i;
    i.kind = kind;
    i.path = std::move(path);
    i.label = FS::lastComponent(i.path);
    i.fingerprint = std::move(fingerprint);
    i.severity = severity;
    return i;
}

class SecurityScannerTest : public ::testing::Test {
protected:
    // Points the machine-wide Library at a folder in the temporary home before each test, and
    // TearDown clears it.
    void SetUp() override { PersistenceInspector::setSystemLibraryForTesting(system); }
    void TearDown() override { PersistenceInspector::setSystemLibraryForTesting(std::nullopt); }

    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};
    const std::string system = home.root() + "/system-library";

    ScanContext context() const {
        ScanContext c;
        c.paths = home.paths();
        c.now = test::fixedNow();
        // Always answering cancelled shows that the scan never asks. If it did, it would stop
        // early and the expected items would be missing.
        c.isCancelled = [] {
            return true;
        }; // the scanner does not ask
        c.report = [](CleanCategory, const std::string&) {
        };
        return c;
    }

    // Reads the baseline straight from its file. A missing or unparsable file reads as an empty
    // map.
    std::map<std::string, std::string> baseline(const PersistenceWatch& watch) const {
        const auto j = JSONStore::loadJson(watch.url());
        return j ? j->get<std::map<std::string, std::string>>() : std::map<std::string, std::string>{};
    }
};

// ---- Security scanner -------------------------------------------------------------------------------------

TEST_F(SecurityScannerTest, OffersRiskyLaunchItemsAndExtensionsButNoLoginItems) {
    // codesign exits 0 with a signing authority, so every program that exists reads as signed.
    tools.add("codesign", "", 0, "Authority=Developer ID Application: Example\nTeamIdentifier=ABC\n");
    const std::string agents = home.path("Library/LaunchAgents/");
    // Low, but its program is gone: offered.
    test::writePlist(agents + "gone.plist",
                     plistDict({{"Label", plistText("com.example.gone")},
                                {"Program", plistText("/opt/kelvara-absent/agent")}}),
                     PlistFormat::binary);
    // Low for a script: kept off the list.
    test::writePlist(
        agents + "com.example.script.plist",
        plistDict({{"Label", plistText("com.example.script")},
                   {"ProgramArguments", plistList({plistText("/bin/bash"), plistText("/opt/x.sh")})}}),
        PlistFormat::xml);
    // Info: kept off the list.
    test::writePlist(
        agents + "com.example.fine.plist",
        plistDict({{"Label", plistText("com.example.fine")}, {"Program", plistText("/usr/bin/env")}}),
        PlistFormat::xml);
    // A daemon under the redirected system Library whose program, in a temporary folder, does not
    // exist. It gets two findings.
    const std::string daemon = system + "/LaunchDaemons/com.example.daemon.plist";
    test::writePlist(daemon,
                     plistDict({{"Label", plistText("com.example.daemon")},
                                {"Program", plistText("/tmp/kelvara-absent-4f1c/d")}}),
                     PlistFormat::xml);
    // The manifest overrides the homepage, which gives the extension its finding, and big.js gives
    // it a size above zero.
    const std::string extension =
        home.path("Library/Application Support/Google/Chrome/Default/Extensions/searchplus");
    home.fileWithText(
        "Library/Application Support/Google/Chrome/Default/Extensions/searchplus/2.0/manifest.json",
        R"({"name":"Search+","chrome_settings_overrides":{"homepage":"x"}})");
    home.file("Library/Application Support/Google/Chrome/Default/Extensions/searchplus/2.0/big.js", 20'000);
    // osascript lists one login item. Login items never become removal items, so it is not among
    // the three.
    tools.add("osascript", "/Applications/MacKeeper.app\n"); // a login item rated high

    const auto items = SecurityScanner().scan(context());
    // Three offers are expected: the daemon, the extension, and the agent with a missing program.
    ASSERT_EQ(items.size(), 3U);

    EXPECT_EQ(items[0].id, daemon);
    // A daemon in the system Library gets an administrator target and size 0. The user's agent
    // gets a plain path target and its allocated size.
    EXPECT_EQ(items[0].target, ItemTarget::adminPath(daemon));
    EXPECT_EQ(items[0].title, "com.example.daemon");
    EXPECT_EQ(items[0].size, 0);
    EXPECT_EQ(items[0].risk, Risk::review);
    EXPECT_EQ(items[0].category, CleanCategory::securityThreats);
    // Several findings are joined with "; " into one reason.
    EXPECT_EQ(items[0].reason, "Points to a missing program (app probably deleted). Safe to remove.; "
                               "Runs from a temporary/shared folder");
    EXPECT_EQ(items[0].lastUsed, std::nullopt);

    EXPECT_EQ(items[1].id, extension);
    EXPECT_EQ(items[1].target, ItemTarget::path(extension));
    // The title is the manifest's name, followed by the browser in parentheses.
    EXPECT_EQ(items[1].title, "Search+ (Google)");
    EXPECT_EQ(items[1].size, FS::allocatedSize(extension));
    EXPECT_GT(items[1].size, 0);
    EXPECT_EQ(items[1].reason, "Overrides your search engine or homepage");

    EXPECT_EQ(items[2].id, agents + "gone.plist");
    EXPECT_EQ(items[2].target, ItemTarget::path(agents + "gone.plist"));
    EXPECT_EQ(items[2].title, "com.example.gone");
    EXPECT_EQ(items[2].size, FS::allocatedSize(agents + "gone.plist"));
    // The file is named gone.plist but labelled com.example.gone, hence the second finding.
    EXPECT_EQ(items[2].reason, "Points to a missing program (app probably deleted). Safe to remove.; "
                               "Label differs from file name");

    // Signatures were examined for the programs that exist.
    auto signatureCalls = tools.calls("codesign");
    std::sort(signatureCalls.begin(), signatureCalls.end());
    EXPECT_EQ(signatureCalls, (std::vector<std::string>{"-dvv /bin/bash", "-dvv /usr/bin/env"}));
    EXPECT_EQ(SecurityScanner().category(), CleanCategory::securityThreats);
}

// A launch agent the user made, running a plain program: when codesign never answered (missing, stopped,
// killed, nonsense, cut) its signature is unchecked, so the item stays at its own rating and is not
// offered for removal.
TEST_F(SecurityScannerTest, ASignatureNeverReadOffersNothing) {
    test::ShortToolLimits limits;
    test::writePlist(
        home.path("Library/LaunchAgents/com.example.runner.plist"),
        plistDict({{"Label", plistText("com.example.runner")}, {"Program", plistText("/bin/true")}}),
        PlistFormat::xml);
    // Each fault from allToolFaults is installed in turn with the unsigned message. In every case
    // no signature is read, so nothing is offered.
    for (const auto& [fault, name] : test::allToolFaults()) {
        SCOPED_TRACE(name);
        test::installFaultyTool(tools, "codesign", fault, "/bin/true: code object is not signed at all\n",
                                true, 1);
        EXPECT_TRUE(SecurityScanner().scan(context()).empty());
    }
    // Its own answer that the code is unsigned is what makes the item suspicious.
    tools.add("codesign", "", 1, "/bin/true: code object is not signed at all\n");
    const auto items = SecurityScanner().scan(context());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].reason, "Program is not code-signed");
}
TEST_F(SecurityScannerTest, EmptyHomeWithoutToolsGivesNothing) {
    EXPECT_TRUE(SecurityScanner().scan(context()).empty());
}

TEST_F(SecurityScannerTest, RemovalItemDependsOnTheKind) {
    // The user agent and the extension are real files, so their expected sizes come from the disk.
    // System paths do not exist and expect 0.
    const std::string userAgent = home.file("Library/LaunchAgents/a.plist", 3'000);
    const std::string extension = home.folder("Ext/abc");
    home.file("Ext/abc/1.0/content.js", 9'000);
    struct Case {
        K kind;
        std::string path;
        std::optional<ItemTarget> target; // absent: no scan item
        std::int64_t size;
    };
    // A login item gives no scan item. System agents and daemons get administrator targets with
    // size 0. User agents and extensions get path targets with allocated sizes.
    const Case cases[] = {
        {K::loginItem, "/Applications/A.app", std::nullopt, 0},
        {K::systemLaunchAgent, "/Library/LaunchAgents/s.plist",
         ItemTarget::adminPath("/Library/LaunchAgents/s.plist"), 0},
        {K::launchDaemon, "/Library/LaunchDaemons/d.plist",
         ItemTarget::adminPath("/Library/LaunchDaemons/d.plist"), 0},
        {K::userLaunchAgent, userAgent, ItemTarget::path(userAgent), FS::allocatedSize(userAgent)},
        {K::browserExtension, extension, ItemTarget::path(extension), FS::allocatedSize(extension)},
    };
    for (const auto& c : cases) {
        PersistenceItem i = item(c.kind, c.path, "f", S::high);
        i.label = "Label of " + rawValue(c.kind);
        i.findings = {"One", "Two"};
        // Every kind that gives an item uses the path as id, the label as title, review risk, and
        // the findings joined with "; ".
        const auto scanItem = PersistenceInspector::removalItem(i, home.paths());
        ASSERT_EQ(scanItem.has_value(), c.target.has_value()) << rawValue(c.kind);
        if (!scanItem) {
            continue;
        }
        EXPECT_EQ(scanItem->id, c.path);
        EXPECT_EQ(scanItem->target, *c.target);
        EXPECT_EQ(scanItem->title, i.label);
        EXPECT_EQ(scanItem->size, c.size);
        EXPECT_EQ(scanItem->category, CleanCategory::securityThreats);
        EXPECT_EQ(scanItem->risk, Risk::review);
        EXPECT_EQ(scanItem->reason, "One; Two");
        EXPECT_EQ(scanItem->lastUsed, std::nullopt);
    }
}

TEST_F(SecurityScannerTest, RemoveLoginItemDropsOnlyATrailingAppAndEscapesTheName) {
    struct Case {
        std::string name;
        std::string script;
    };
    const std::string prefix = "tell application \"System Events\" to delete login item ";
    // Only a final ".app" is dropped, so "Web.application.app" keeps ".application". Quotes and
    // backslashes in the name are escaped with a backslash inside the AppleScript string.
    const Case cases[] = {
        {"Dropbox.app", prefix + "\"Dropbox\""},
        {"My \"Tool\".app", prefix + "\"My \\\"Tool\\\"\""},
        {"Back\\slash", prefix + "\"Back\\\\slash\""},
        {"Web.application.app", prefix + "\"Web.application\""},
        {"Helper", prefix + "\"Helper\""},
    };
    tools.add("osascript", "");
    for (const auto& c : cases) {
        EXPECT_EQ(PersistenceInspector::removeLoginItemScript(c.name), c.script) << c.name;
        EXPECT_TRUE(PersistenceInspector::removeLoginItem(c.name)) << c.name;
        // removeLoginItem passes the same script to osascript after -e.
        EXPECT_EQ(tools.calls("osascript").back(), "-e " + c.script) << c.name;
    }
    // A nonzero exit from osascript makes removeLoginItem return false.
    tools.add("osascript", "", 1, "Not authorised to send Apple events to System Events.");
    EXPECT_FALSE(PersistenceInspector::removeLoginItem("Dropbox.app"));
}

TEST_F(SecurityScannerTest, RemoveLoginItemFailsWithoutTheTool) {
    // With no osascript in the fake tools folder, the removal fails and returns false.
    EXPECT_FALSE(PersistenceInspector::removeLoginItem("Dropbox.app"));
}

// ---- Baseline watch ---------------------------------------------------------------------------------------

TEST_F(SecurityScannerTest, BaselineLivesInTheSupportFolder) {
    EXPECT_EQ(PersistenceWatch(home.paths()).url(),
              home.path("Library/Application Support/ztv Kelvara/persistence-baseline.json"));
}

TEST_F(SecurityScannerTest, FirstCheckIsSilentAndWritesTheBaseline) {
    // A watch with no baseline file treats its first check as a first run.
    PersistenceWatch watch(home.paths());
    const std::vector<PersistenceItem> current{
        item(K::userLaunchAgent, "/a.plist", "a|/bin/a|100", S::high),
        item(K::loginItem, "/Applications/B.app", "login|/Applications/B.app"),
        item(K::browserExtension, "/ext/c", "ext|/ext/c", S::low),
        item(K::userLaunchAgent, "/a.plist", "duplicate|ignored|1"),
    };
    // The first check reports nothing. For the duplicate "/a.plist", the baseline keeps the first
    // item's fingerprint.
    EXPECT_TRUE(watch.check(current).empty());
    EXPECT_EQ(baseline(watch),
              (std::map<std::string, std::string>{{"/a.plist", "a|/bin/a|100"},
                                                  {"/Applications/B.app", "login|/Applications/B.app"},
                                                  {"/ext/c", "ext|/ext/c"}}));
    // Written as the stores write: pretty-printed with sorted keys.
    std::ifstream in(watch.url());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file text is exactly what JSONStore::encode makes of the same map.
    EXPECT_EQ(text, JSONStore::encode(nlohmann::json(baseline(watch))));
}

TEST_F(SecurityScannerTest, EmptyBaselineReportsEverythingButQuietExtensions) {
    PersistenceWatch watch(home.paths());
    // An existing empty baseline means this is not a first run, so every item is new.
    home.fileWithText("Library/Application Support/ztv Kelvara/persistence-baseline.json", "{}");
    const std::vector<PersistenceItem> current{
        item(K::launchDaemon, "/d.plist", "d||0", S::info),
        item(K::browserExtension, "/ext/low", "ext|/ext/low", S::low),
        item(K::browserExtension, "/ext/medium", "ext|/ext/medium", S::medium),
        item(K::loginItem, "/Applications/L.app", "login|/Applications/L.app", S::low),
    };
    const auto changes = watch.check(current);
    // Changes follow input order. Only the low-severity extension is skipped, while the low login
    // item and the medium extension are reported.
    ASSERT_EQ(changes.size(), 3U);
    EXPECT_EQ(changes[0], (PersistenceWatch::Change{current[0], true}));
    EXPECT_EQ(changes[1], (PersistenceWatch::Change{current[2], true}));
    EXPECT_EQ(changes[2], (PersistenceWatch::Change{current[3], true}));
    // The quiet extension is recorded all the same.
    EXPECT_EQ(baseline(watch).count("/ext/low"), 1U);
    // Everything is now recorded, so an identical second check reports nothing.
    EXPECT_TRUE(watch.check(current).empty());
}

TEST_F(SecurityScannerTest, LaunchAgentThatGrowsByOneByteIsAChange) {
    const std::string path = home.path("Library/LaunchAgents/com.example.agent.plist");
    test::writePlist(path, plistDict({{"Label", plistText("com.example.agent")}}), PlistFormat::xml);
    PersistenceWatch watch(home.paths());
    EXPECT_TRUE(watch.check(PersistenceInspector::scan(home.paths(), false)).empty());

    // Appending one newline changes the file's logical size and so its fingerprint.
    std::ofstream(path, std::ios::app) << "\n";
    const auto current = PersistenceInspector::scan(home.paths(), false);
    const auto changes = watch.check(current);
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_FALSE(changes[0].isNew);
    EXPECT_EQ(changes[0].item.path, path);
    // The fingerprint is the label, an empty program field, and the logical size. The entry is
    // marked as a change, not as new.
    EXPECT_EQ(changes[0].item.fingerprint, "com.example.agent||" + std::to_string(FS::logicalSize(path)));
    EXPECT_EQ(baseline(watch).at(path), changes[0].item.fingerprint);
}

TEST_F(SecurityScannerTest, VanishedItemsAreDroppedSilently) {
    PersistenceWatch watch(home.paths());
    const auto kept = item(K::userLaunchAgent, "/kept.plist", "k||1");
    // The first check writes both paths into the baseline.
    watch.check({kept, item(K::userLaunchAgent, "/gone.plist", "g||1")});
    // The gone item is dropped from the baseline with no change reported.
    EXPECT_TRUE(watch.check({kept}).empty());
    EXPECT_EQ(baseline(watch), (std::map<std::string, std::string>{{"/kept.plist", "k||1"}}));
}

TEST_F(SecurityScannerTest, LoginItemsThatCouldNotBeReadAreNotNewOnceTheyReadAgain) {
    PersistenceWatch watch(home.paths());
    const auto agent = item(K::userLaunchAgent, "/a.plist", "a||1");
    const auto login = item(K::loginItem, "/Applications/L.app", "login|/Applications/L.app");
    watch.check({agent, login});
    // A reading that lists the agent and carries an error says the login items could not be read.
    PersistenceInspector::PersistenceReading unread{{agent}, "osascript timed out after 10s"};
    EXPECT_TRUE(watch.check(unread).empty());
    EXPECT_EQ(baseline(watch).count("/Applications/L.app"), 1U);
    // The login item kept over the failed reading matches on its return, so it is not reported as
    // new.
    EXPECT_TRUE(watch.check(PersistenceInspector::PersistenceReading{{agent, login}, std::nullopt}).empty());
    // A whole reading that no longer lists it drops it.
    EXPECT_TRUE(watch.check(PersistenceInspector::PersistenceReading{{agent}, std::nullopt}).empty());
    EXPECT_EQ(baseline(watch).count("/Applications/L.app"), 0U);
    // Only the login items are kept over such a reading: an agent it no longer saw is gone, and is new
    // when it comes back.
    const auto other = item(K::userLaunchAgent, "/b.plist", "b||1");
    watch.check({agent, other, login});
    // The failed reading still drops the agent it did not see, since only login items are kept
    // over an error.
    EXPECT_TRUE(watch.check(unread).empty());
    EXPECT_EQ(baseline(watch).count("/b.plist"), 0U);
    // When the dropped agent comes back, it is reported as new.
    const auto back =
        watch.check(PersistenceInspector::PersistenceReading{{agent, other, login}, std::nullopt});
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back[0].item.path, "/b.plist");
    EXPECT_TRUE(back[0].isNew);
}

TEST_F(SecurityScannerTest, ExtensionBelowMediumIsNeverReportedEvenWhenChanged) {
    PersistenceWatch watch(home.paths());
    home.fileWithText("Library/Application Support/ztv Kelvara/persistence-baseline.json",
                      R"({"/ext/a":"something else"})");
    // A low-severity extension whose fingerprint changed is not reported, but its new fingerprint
    // is still stored.
    EXPECT_TRUE(watch.check({item(K::browserExtension, "/ext/a", "ext|/ext/a", S::low)}).empty());
    EXPECT_EQ(baseline(watch).at("/ext/a"), "ext|/ext/a");
}

TEST_F(SecurityScannerTest, DamagedBaselineStartsAfreshWithoutReporting) {
    // Text that is not JSON, an array, a number where a string belongs, and an empty file are each
    // treated as having no baseline.
    const char* damaged[] = {"not json", "[]", R"({"/a.plist":3})", ""};
    for (const char* text : damaged) {
        // A fresh watch for each text, so nothing carries over from the previous case.
        PersistenceWatch watch(home.paths());
        home.fileWithText("Library/Application Support/ztv Kelvara/persistence-baseline.json", text);
        const auto a = item(K::userLaunchAgent, "/a.plist", "a||1", S::high);
        EXPECT_TRUE(watch.check({a}).empty()) << text;
        EXPECT_EQ(baseline(watch), (std::map<std::string, std::string>{{"/a.plist", "a||1"}})) << text;
    }
}

TEST_F(SecurityScannerTest, NamesThatAreNotUtf8StillMakeABaselineThatCompares) {
    // A label and a file name with bytes that are not UTF-8, as any process of the user can write them.
    const std::string odd = home.path("Library/LaunchAgents/odd\xff.plist");
    // Objects 0 to 3 are two keys and two values. The dictionary maps key 0 to value 2 and key 1
    // to value 3, so Label gets the odd label and Program the odd path.
    const std::string definition = test::binaryPlist(
        {test::bplistText("Label"), test::bplistText("com.odd\xfe"), test::bplistText("Program"),
         test::bplistText("/bin/odd\xfd"), test::bplistDict({0, 2}, {1, 3})});
    std::filesystem::create_directories(home.path("Library/LaunchAgents"));
    std::ofstream(odd, std::ios::binary).write(definition.data(), std::ssize(definition));

    PersistenceWatch watch(home.paths());
    const auto first = PersistenceInspector::scan(home.paths(), false);
    ASSERT_EQ(first.size(), 1u);
    // The byte that is not UTF-8 becomes U+FFFD in the label.
    EXPECT_EQ(first[0].label, "com.odd\uFFFD");
    EXPECT_EQ(first[0].path, odd); // the real name, so the item can still be removed
    EXPECT_TRUE(watch.check(first).empty());
    ASSERT_EQ(baseline(watch).size(), 1u);
    // The odd item is not reported again on the next pass ...
    EXPECT_TRUE(watch.check(PersistenceInspector::scan(home.paths(), false)).empty());
    // ... and a new item is announced.
    const std::string added = home.path("Library/LaunchAgents/com.example.new.plist");
    test::writePlist(added, plistDict({{"Label", plistText("com.example.new")}}), PlistFormat::xml);
    // Only the newly written plist is reported. The odd item's baseline entry still matches its
    // rescanned fingerprint.
    const auto changes = watch.check(PersistenceInspector::scan(home.paths(), false));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].item.path, added);
    EXPECT_TRUE(changes[0].isNew);
}

TEST_F(SecurityScannerTest, FailedBaselineWriteIsIgnored) {
    // A file where the support folder should be: the folder cannot be made, whoever runs the test.
    home.fileWithText("Library/Application Support/ztv Kelvara", "in the way");
    PersistenceWatch watch(home.paths());
    // The baseline can never be written, so both checks behave as first runs. Even the changed
    // fingerprint on the second call reports nothing and raises no error.
    EXPECT_TRUE(watch.check({item(K::userLaunchAgent, "/a.plist", "a||1")}).empty());
    EXPECT_TRUE(watch.check({item(K::userLaunchAgent, "/a.plist", "a||2")}).empty());
}

} // namespace
} // namespace vz
