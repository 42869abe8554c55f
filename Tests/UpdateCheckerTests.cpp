/*
 * Tests the update checker from its pure rules to whole checks across every source. The first
 * tests call pure functions: natural version order, failure text, the raw names and identity of
 * each source, and picking the newest appcast entry. Fetching tests run against a loopback server
 * that records each request. Source tests use a fixture that, in SetUp, points the app inventory
 * at a temporary Applications folder and restores the default in TearDown. They install fake brew,
 * mas and softwareupdate tools whose output, status and recorded calls each test sets and
 * inspects, then check how sources merge, sort and report failures.
 */
#include "VoradezEdad/Scanning/UpdateChecker.hpp"

#include "VoradezEdad/Scanning/AppInventory.hpp"

#include "VoradezEdad/Platform/Http.hpp"

#include "Support/FakeTools.hpp"
#include "Support/Isolated.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestBundles.hpp"
#include "Support/TestHome.hpp"
#include "Support/ToolFaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vz {

// Lets gtest print an UpdateInfo when an EXPECT_EQ on values or vectors fails, with absent
// optionals shown as "-". It is declared in namespace vz so that argument-dependent lookup finds
// it.
std::ostream& operator<<(std::ostream& out, const UpdateInfo& info) {
    out << "{" << info.id() << " | " << info.installed.value_or("-") << " -> " << info.available << " | "
        << info.downloadURL.value_or("-") << " | " << info.appPath.value_or("-") << " | "
        << (info.command ? info.command->display() : "-") << "}";
    return out;
}

namespace {

using Source = UpdateInfo::Source;

// An update feed as applications publish them; `items` go inside the channel.
std::string feed(const std::string& items) {
    // The sparkle prefix is declared on the root element, so the sparkle: attributes and elements
    // inside items belong to a declared namespace.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
           "<channel><title>Changelog</title>\n" +
           items + "</channel></rss>\n";
}

std::string item(const std::string& shortVersion, const std::string& build, const std::string& url,
                 const std::string& extra = "") {
    std::string attributes = "url=\"" + url + "\"";
    if (!build.empty()) {
        attributes += " sparkle:version=\"" + build + "\"";
    }
    if (!shortVersion.empty()) {
        attributes += " sparkle:shortVersionString=\"" + shortVersion + "\"";
    }
    return "<item><title>Version " + (shortVersion.empty() ? build : shortVersion) + "</title>" + extra +
           "<enclosure " + attributes + " length=\"100\" type=\"application/octet-stream\"/></item>\n";
}

// ---- Pure rules -----------------------------------------------------------------------------------------

TEST(UpdateChecker, VersionsCompareInNaturalOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Numeric runs compare by value, not by text: "1.10" beats "1.9" because 10 > 9, and "1.01" is
    // not newer than "1.1" because 01 equals 1. A 30-digit run must still beat "9". A trailing
    // letter makes a version newer than the bare one. An empty version is older than "0.1" but not
    // older than "0".
    const Case cases[] = {
        {"1.10", "1.9", true}, {"1.9", "1.10", false}, {"2.0.1", "2.0", true},
        {"2.0", "2.0", false}, {"120", "99", true},    {"1.0b", "1.0a", true},
        {"1.0a", "1.0", true}, {"1.01", "1.1", false}, {"123456789012345678901234567890", "9", true},
        {"", "0", false},      {"0.1", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateChecker::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    }
}

TEST(UpdateChecker, AFailedUpdateSaysWhy) {
    struct Case {
        Shell::Result result;
        std::string text;
    };
    // Each case is a tool result (status, out, err) and the expected text. The text shows the
    // first line of stderr, or of stdout when stderr is empty, with the home prefix shown as "~".
    // It is cut to 120 characters, so 200 'e' characters keep 120. With no output at all, only the
    // exit status is given.
    const Case cases[] = {
        {{1, "", "Error: wget is not installed\n"}, "Update failed: Error: wget is not installed"},
        {{1, "Error: Cannot install under Rosetta 2\n", ""},
         "Update failed: Error: Cannot install under Rosetta 2"},
        {{2, "", ""}, "Update failed: no reason given (status 2)"},
        {{1, "", "Error: /home/ann/x\nis locked"}, "Update failed: Error: ~/x"}, // its first line
        {{1, "", std::string(200, 'e')}, "Update failed: " + std::string(120, 'e')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateChecker::updateFailedText(c.result, "/home/ann"), c.text) << c.result.err;
    }
}

TEST(UpdateChecker, SourcesAndIdentity) {
    // Each source maps to its display name and back. The Sparkle source's raw name is "Developer",
    // so the string "Sparkle" must not parse.
    const std::pair<Source, const char*> raws[] = {{Source::sparkle, "Developer"},
                                                   {Source::homebrew, "Homebrew"},
                                                   {Source::appStore, "App Store"},
                                                   {Source::macOS, "macOS"}};
    for (const auto& [source, raw] : raws) {
        EXPECT_EQ(rawValue(source), raw);
        EXPECT_EQ(updateSourceFromRaw(raw), source);
    }
    EXPECT_FALSE(updateSourceFromRaw("Sparkle"));
    // The id joins the source's raw name and the entry's name, as in "Homebrew:wget".
    UpdateInfo info{"wget", "1.0", "1.1", Source::homebrew, {}, {}, CommandSpec("brew", {"upgrade", "wget"})};
    EXPECT_EQ(info.id(), "Homebrew:wget");
    UpdateInfo other = info;
    EXPECT_EQ(std::hash<UpdateInfo>()(info), std::hash<UpdateInfo>()(other));
    // Only the last argument of the command changes, so this shows that equality also compares the
    // command.
    other.command->arguments.back() = "curl";
    EXPECT_NE(info, other);
}

TEST(UpdateChecker, LatestAppcastVersionTakesTheNewestEntryOutsideChannels) {
    // The beta-channel entry has the highest version (9.9) but is ignored. Of the remaining
    // entries, 1.10 beats 1.2 by natural order even though "1.10" sorts before "1.2" as text.
    const std::string text =
        feed(item("1.2", "120", "https://example.com/1.2.zip") +
             item("1.10", "1100", "https://example.com/1.10.zip") +
             item("9.9", "9900", "https://example.com/beta.zip", "<sparkle:channel>beta</sparkle:channel>"));
    const auto entry = UpdateChecker::latestAppcastVersion(text);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry,
              (AppcastEntry{"1.10", "1100", "https://example.com/1.10.zip", "Version 1.10", std::nullopt}));
}

TEST(UpdateChecker, LatestAppcastVersionEntryRules) {
    struct Case {
        const char* name;
        std::string xml;
        std::optional<AppcastEntry> entry;
    };
    // Each case names a rule. Equal versions keep the earlier entry. A build may be written as an
    // element instead of an attribute. A lone short version is trimmed and also used as the build.
    // Entities and CDATA in attributes and titles are decoded. Anything that is not a feed with a
    // usable unchannelled entry gives no entry.
    const Case cases[] = {
        {"equal versions keep the first",
         feed(item("2.0", "1", "https://a/first") + item("2.0", "2", "https://a/second")),
         AppcastEntry{"2.0", "1", "https://a/first", "Version 2.0", {}}},
        {"build as an element",
         feed("<item><sparkle:version>2041</sparkle:version><enclosure url='https://a/x'/></item>"),
         AppcastEntry{{}, "2041", "https://a/x", {}, {}}},
        {"only a short version serves as the build",
         feed("<item><sparkle:shortVersionString> 3.1 </sparkle:shortVersionString></item>"),
         AppcastEntry{"3.1", "3.1", {}, {}, {}}},
        {"builds compared without short versions",
         feed(item("", "99", "https://a/99") + item("", "120", "https://a/120")),
         AppcastEntry{{}, "120", "https://a/120", "Version 120", {}}},
        {"entities decoded, minimum system read",
         feed("<item><title><![CDATA[Kelvara's update]]></title>"
              "<sparkle:minimumSystemVersion>13.0</sparkle:minimumSystemVersion>"
              "<enclosure url=\"https://a/get?x=1&amp;y=2\" sparkle:version=\"5\"/></item>"),
         AppcastEntry{{}, "5", "https://a/get?x=1&y=2", "Kelvara's update", "13.0"}},
        {"an entry without any version is skipped", feed("<item><title>Nothing</title></item>"),
         std::nullopt},
        {"only channel entries",
         feed(item("9.9", "1", "https://a/b", "<sparkle:channel>beta</sparkle:channel>")), std::nullopt},
        {"no entries", feed(""), std::nullopt},
        {"an error page", "<html><body><h1>Not Found</h1><br></body></html>", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateChecker::latestAppcastVersion(c.xml), c.entry) << c.name;
    }
}

// ---- Fetching -------------------------------------------------------------------------------------------

TEST(UpdateChecker, DeeplyNestedFeedStillGivesTheEntryBesideIt) {
    struct Case {
        const char* name;
        std::string open;
        std::string close;
    };
    const Case cases[] = {{"nested elements", "<x>", "</x>"}, {"nested entries", "<item>", "</item>"}};
    for (const auto& c : cases) {
        std::string nested = "<item><title>deep</title>";
        // The first item is followed by 100,000 opening tags and then 100,000 closing ones, as
        // plain elements or as items. The test passes only if the ordinary entry that comes after
        // this deep item is still found, with build 300 and its URL. The check runs through
        // test::runIsolated, and its outcome is printed on failure.
        for (int i = 0; i < 100'000; ++i) {
            nested += c.open;
        }
        for (int i = 0; i < 100'000; ++i) {
            nested += c.close;
        }
        nested += "</item>";
        const std::string document = feed(nested + item("3.0", "300", "https://example.com/3.0.zip"));
        const auto outcome = test::runIsolated([&] {
            const auto entry = UpdateChecker::latestAppcastVersion(document);
            return entry && entry->build == "300" && entry->url == "https://example.com/3.0.zip";
        });
        EXPECT_TRUE(outcome.passed()) << c.name << ": " << outcome;
    }
}

TEST(UpdateChecker, FetchReadsOnlyWebAddresses) {
    test::LoopbackServer server;
    // The paths cover, in order: a body with one byte that is not valid UTF-8, a 404 page, a
    // redirect to the feed, a redirect to a file address, and a body one byte over 10 MiB.
    server.serve("/feed.xml", {200, "caf\xC3\xA9 \xFF", {}});
    server.serve("/missing", {404, "<html>gone</html>", {}});
    server.serve("/moved", {302, "", {{"Location", "/feed.xml"}}});
    server.serve("/to-file", {302, "", {{"Location", "file:///etc/hostname"}}});
    server.serve("/huge", {200, std::string(10 * 1024 * 1024 + 1, 'x'), {}});

    // The é stays as it is, while the stray trailing byte comes back as the three-byte UTF-8
    // replacement sequence.
    EXPECT_EQ(UpdateChecker::fetch(server.url("/feed.xml")), "caf\xC3\xA9 \xEF\xBF\xBD");
    EXPECT_EQ(server.requests().back().userAgent, "ztv Kelvara/1.0 Sparkle");
    EXPECT_EQ(UpdateChecker::fetch(server.url("/missing")), "<html>gone</html>"); // the status is not judged
    // A redirect within the web schemes is followed, giving the feed's body.
    EXPECT_EQ(UpdateChecker::fetch(server.url("/moved")), "caf\xC3\xA9 \xEF\xBF\xBD");
    // A redirect to a non-web scheme is refused, so fetch gives nothing instead of the file.
    EXPECT_FALSE(UpdateChecker::fetch(server.url("/to-file")));
    // A body over the size limit gives nothing at all, not a truncated body.
    EXPECT_FALSE(UpdateChecker::fetch(server.url("/huge")));
    // These addresses are not web addresses, so fetch must give nothing for each of them.
    for (const char* address : {"file:///etc/hostname", "ftp://127.0.0.1/feed.xml", "not an address", ""}) {
        EXPECT_FALSE(UpdateChecker::fetch(address)) << address;
    }
}

TEST(UpdateChecker, OnlyHttpAndHttpsAreWebAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/appcast.xml", true},
        {"HTTP://EXAMPLE.COM/feed?x=1", true},
        {"http://127.0.0.1:8080/", true},
        {"http://", false},
        {"file:///etc/hostname", false},
        {"ftp://example.com/feed.xml", false},
        {"javascript:alert(1)", false},
        {"example.com/feed.xml", false},
        {"", false},
    };
    for (const auto& [address, web] : cases) {
        EXPECT_EQ(Http::isWebAddress(address), web) << address;
    }
}

TEST(UpdateChecker, FetchOfAClosedPortIsNothing) {
    std::string url;
    {
        // The server is destroyed when this block ends, so its port is closed before fetch is
        // called. The fetch must then give nothing rather than fail the test.
        test::LoopbackServer gone;
        url = gone.url("/feed.xml");
    }
    EXPECT_FALSE(UpdateChecker::fetch(url));
}

// ---- Sources --------------------------------------------------------------------------------------------

class UpdateCheckerTest : public ::testing::Test {
protected:
    // The inventory then sees only the temporary Applications folder and a System folder under the
    // test home, so each test scans only the bundles it made.
    void SetUp() override {
        machine = home.root() + "/Applications";
        std::filesystem::create_directories(machine);
        AppInventory::setFoldersForTesting(AppInventory::Folders{machine, {home.root() + "/System"}});
    }
    // Passing nullopt restores the default folders, so later tests are not left pointing at a
    // removed home.
    void TearDown() override { AppInventory::setFoldersForTesting(std::nullopt); }

    // Makes a bundle in the Applications folder and returns its path. CFBundleName drops the last
    // four characters, so `file` is expected to end in ".app". An empty version, build or feed
    // path leaves that key out, which lets tests build bundles without them. The feed key points
    // at this fixture's loopback server.
    std::string app(const std::string& file, const std::string& shortVersion, const std::string& build,
                    const std::string& feedPath) {
        test::PlistEntries entries{{"CFBundleName", file.substr(0, file.size() - 4)}};
        if (!shortVersion.empty()) {
            entries["CFBundleShortVersionString"] = shortVersion;
        }
        if (!build.empty()) {
            entries["CFBundleVersion"] = build;
        }
        if (!feedPath.empty()) {
            entries["SUFeedURL"] = server.url(feedPath);
        }
        return test::makeBundle(machine + "/" + file, entries);
    }
    // True when any recorded request has exactly this path.
    bool requested(const std::string& path) const {
        for (const auto& request : server.requests()) {
            if (request.path == path) {
                return true;
            }
        }
        return false;
    }

    // Members are built in declaration order. `home` must come first because `tools` is built from
    // home.root(). `machine` is only filled in by SetUp.
    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};
    test::LoopbackServer server;
    std::string machine;
};

TEST_F(UpdateCheckerTest, SparkleUpdatesCompareFeedsWithTheBundles) {
    // The feeds cover the cases shown below. /same.xml equals the installed 2.0, so Same is left
    // out. /local.xml offers a file download. /broken.xml answers 500 with an HTML body.
    // /feeds/relative.xml gives a relative download address.
    server.serve("/editor.xml", {200,
                                 feed(item("1.2", "120", "https://example.com/e-1.2.zip") +
                                      item("1.10", "1100", "https://example.com/e-1.10.zip") +
                                      item("9.9", "9900", "https://example.com/e-beta.zip",
                                           "<sparkle:channel>beta</sparkle:channel>")),
                                 {}});
    server.serve("/same.xml", {200, feed(item("2.0", "200", "https://example.com/same.zip")), {}});
    server.serve("/builds.xml", {200, feed(item("", "300", "https://example.com/builds.zip")), {}});
    server.serve("/local.xml", {200, feed(item("5.0", "500", "file:///Applications/Evil.app")), {}});
    server.serve("/unversioned.xml", {200, feed(item("0.5", "5", "http://example.com/u.zip")), {}});
    server.serve("/broken.xml", {500, "<html>oops</html>", {}});
    server.serve("/feeds/relative.xml", {200, feed(item("2.1", "210", "downloads/relative-2.1.zip")), {}});

    const std::string editor = app("Editor.app", "1.0", "100", "/editor.xml");
    app("Same.app", "2.0", "200", "/same.xml");
    const std::string builds = app("Builds.app", "3.0", "299", "/builds.xml");
    const std::string local = app("Local.app", "4.0", "400", "/local.xml");
    const std::string unversioned = app("Unversioned.app", "", "", "/unversioned.xml");
    app("Broken.app", "1.0", "1", "/broken.xml");
    // This bundle uses the editor feed, but it is skipped by name, so its feed address must never
    // be requested.
    app("Skipped.app", "1.0", "1", "/editor.xml?skipped");
    app("NoFeed.app", "1.0", "1", "");
    const std::string relative = app("Relative.app", "2.0", "200", "/feeds/relative.xml");

    // The second argument lists bundle file names to skip. "editor.app" differs in case from
    // Editor.app, so Editor is still checked, which shows the names are matched exactly.
    auto found = UpdateChecker::sparkleUpdates(home.paths(), {"Skipped.app", "editor.app"});
    // The result order is not fixed here, so it is sorted by name before the comparison.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Builds has no short version in its feed, so its build 300 is compared with the installed 299
    // and shown as the available version. Unversioned has no installed version and is reported as
    // "0".
    const std::vector<UpdateInfo> expected{
        {"Builds", "3.0", "300", Source::sparkle, "https://example.com/builds.zip", builds, std::nullopt},
        {"Editor", "1.0", "1.10", Source::sparkle, "https://example.com/e-1.10.zip", editor, std::nullopt},
        // A feed may name any scheme; only a web download address is passed on.
        {"Local", "4.0", "5.0", Source::sparkle, std::nullopt, local, std::nullopt},
        // A relative download address is read against the feed's own.
        {"Relative", "2.0", "2.1", Source::sparkle, server.url("/feeds/downloads/relative-2.1.zip"), relative,
         std::nullopt},
        {"Unversioned", "0", "0.5", Source::sparkle, "http://example.com/u.zip", unversioned, std::nullopt},
    };
    EXPECT_EQ(found, expected);
    for (const auto& request : server.requests()) {
        EXPECT_NE(request.path, "/editor.xml?skipped");
    }
    // Broken's feed was fetched even though it gave no entry, because fetch does not judge the
    // status and the HTML simply holds no items.
    EXPECT_TRUE(requested("/broken.xml"));
}

TEST_F(UpdateCheckerTest, HomebrewCaskListing) {
    // The blank line is dropped and the trailing space is kept, and each name gets ".app"
    // appended.
    tools.add("brew", "firefox\n\nvisual studio code \n");
    EXPECT_EQ(UpdateChecker::homebrewCaskApps(),
              (std::set<std::string>{"firefox.app", "visual studio code .app"}));
    EXPECT_EQ(tools.calls("brew"), (std::vector<std::string>{"list --cask -1"}));
    // A nonzero status gives an empty set even when the tool printed names.
    tools.add("brew", "firefox\n", 1);
    EXPECT_TRUE(UpdateChecker::homebrewCaskApps().empty());
}

TEST_F(UpdateCheckerTest, HomebrewOutdatedJson) {
    // The last installed version is used: "1.21.4", not "1.21.3". An empty installed list gives no
    // installed version, and a missing current version gives "?". The entry with no name and the
    // non-object entry are skipped. Casks are upgraded with "--cask" and formulae without it.
    tools.add("brew", R"({
        "formulae": [
            {"name": "wget", "installed_versions": ["1.21.3", "1.21.4"], "current_version": "1.24.5"},
            {"name": "jq", "installed_versions": []},
            {"installed_versions": ["1"], "current_version": "2"},
            "not an object"
        ],
        "casks": [
            {"name": "visual-studio-code", "installed_versions": ["1.80.0"], "current_version": "1.81.0"}
        ]
    })");
    const std::vector<UpdateInfo> expected{
        {"wget", "1.21.4", "1.24.5", Source::homebrew, {}, {}, CommandSpec("brew", {"upgrade", "wget"})},
        {"jq", std::nullopt, "?", Source::homebrew, {}, {}, CommandSpec("brew", {"upgrade", "jq"})},
        {"visual-studio-code",
         "1.80.0",
         "1.81.0",
         Source::homebrew,
         {},
         {},
         CommandSpec("brew", {"upgrade", "--cask", "visual-studio-code"})},
    };
    EXPECT_EQ(UpdateChecker::homebrewUpdates(), expected);
    EXPECT_EQ(tools.calls("brew"), (std::vector<std::string>{"outdated --json=v2 --greedy-auto-updates"}));

    // Each output must give no updates: a failing status even with valid JSON, text that is not
    // JSON, a top-level array, and members of the wrong types.
    for (const auto& [out, status] :
         std::vector<std::pair<std::string, int>>{{R"({"formulae": [{"name": "wget"}]})", 1},
                                                  {"Error: no JSON", 0},
                                                  {R"([{"name": "wget"}])", 0},
                                                  {R"({"formulae": {"name": "wget"}, "casks": null})", 0}}) {
        tools.add("brew", out, status);
        EXPECT_TRUE(UpdateChecker::homebrewUpdates().empty()) << out;
    }
}

TEST_F(UpdateCheckerTest, AppStoreLines) {
    // Leading spaces are trimmed, and each line reads as id, name and versions in parentheses.
    // With no parentheses the installed version is absent and the available one is "newer". A
    // chain of arrows keeps the first and last versions. Lines without an id followed by a space
    // ("nospace", blank, Warning, Error) are skipped. The upgrade command names the id.
    tools.add("mas", "123 Xcode (15.0 -> 15.1)\n"
                     "   456 Final Cut Pro (10.6.5 -> 10.7)\n"
                     "789 Keynote\n"
                     "nospace\n"
                     "\n"
                     "321 Things 3 (3.19 -> 3.20 -> 3.21)\n"
                     "Warning: Identifier 497799835 not found in store\n"
                     "Error: Something went wrong (1 -> 2)\n");
    const std::vector<UpdateInfo> expected{
        {"Xcode", "15.0", "15.1", Source::appStore, {}, {}, CommandSpec("mas", {"upgrade", "123"})},
        {"Final Cut Pro", "10.6.5", "10.7", Source::appStore, {}, {}, CommandSpec("mas", {"upgrade", "456"})},
        {"Keynote", std::nullopt, "newer", Source::appStore, {}, {}, CommandSpec("mas", {"upgrade", "789"})},
        {"Things 3", "3.19", "3.21", Source::appStore, {}, {}, CommandSpec("mas", {"upgrade", "321"})},
    };
    EXPECT_EQ(UpdateChecker::appStoreUpdates(), expected);
    EXPECT_EQ(tools.calls("mas"), (std::vector<std::string>{"outdated"}));
    // A failing status discards even well-formed lines.
    tools.add("mas", "123 Xcode (15.0 -> 15.1)\n", 1);
    EXPECT_TRUE(UpdateChecker::appStoreUpdates().empty());
}

// Shaped like softwareupdate -l output. The Safari entry has no Version field.
constexpr const char* kSoftwareUpdateOutput =
    "Software Update Tool\n"
    "\n"
    "Finding available software\n"
    "Software Update found the following new or updated software:\n"
    "* Label: macOS Sonoma 14.2.1-23C71\n"
    "\tTitle: macOS Sonoma 14.2.1, Version: 14.2.1, Size: 1234K, Recommended: YES, Action: restart,\n"
    "* Label: Safari17.2\n"
    "\tTitle: Safari, Size: 9999K, Recommended: YES,\n";

TEST_F(UpdateCheckerTest, SoftwareUpdateParsedWhateverItsStatus) {
    // The exit status is 1, but the listing is still parsed.
    tools.add("softwareupdate", kSoftwareUpdateOutput, 1);
    // The name is taken from the Title field, not the Label. A missing Version field gives an
    // empty available version. macOS entries carry no installed version and no command.
    const std::vector<UpdateInfo> expected{
        {"macOS Sonoma 14.2.1", std::nullopt, "14.2.1", Source::macOS, {}, {}, {}},
        {"Safari", std::nullopt, "", Source::macOS, {}, {}, {}},
    };
    EXPECT_EQ(UpdateChecker::macOSUpdates(), expected);
    EXPECT_EQ(tools.calls("softwareupdate"), (std::vector<std::string>{"-l"}));
    tools.add("softwareupdate", "Software Update Tool\n\nNo new software available.\n");
    EXPECT_TRUE(UpdateChecker::macOSUpdates().empty());
}

TEST_F(UpdateCheckerTest, CheckAllMergesEverySourceSortedByName) {
    // Firefox.app differs in case from the cask "firefox", so its feed is read.
    // visual-studio-code.app matches its cask exactly, so it is left to Homebrew.
    server.serve("/firefox.xml", {200, feed(item("121.0", "12100", "https://example.com/ff.dmg")), {}});
    server.serve("/code.xml", {200, feed(item("1.90", "190", "https://example.com/code.zip")), {}});
    const std::string firefox = app("Firefox.app", "120.0", "12000", "/firefox.xml");
    app("visual-studio-code.app", "1.80", "180", "/code.xml");
    // The script answers by its first argument: the cask listing for "list" and JSON for
    // "outdated". Any other call prints nothing.
    tools.addScript("brew",
                    "case \"$1\" in\n"
                    "list) printf 'firefox\\nvisual-studio-code\\n' ;;\n"
                    "outdated) printf '%s' '{\"formulae\":[{\"name\":\"wget\",\"installed_versions\":"
                    "[\"1.0\"],\"current_version\":\"1.1\"}],\"casks\":[{\"name\":\"Visual Studio Code\","
                    "\"current_version\":\"1.90\"}]}' ;;\n"
                    "esac\n");
    tools.add("mas", "497799835 Xcode (15.0 -> 15.1)\n");
    tools.add("softwareupdate", kSoftwareUpdateOutput, 1);

    std::vector<std::string> ids;
    for (const auto& info : UpdateChecker::checkAll(home.paths())) {
        ids.push_back(info.id());
        if (info.source == Source::sparkle) {
            EXPECT_EQ(info.appPath, firefox);
        }
    }
    // The cask listing ran first; the bundle named exactly after a cask was never asked, the one that
    // differs in case was.
    EXPECT_EQ(tools.calls("brew").front(), "list --cask -1");
    EXPECT_FALSE(requested("/code.xml"));
    // The ids are sorted by name without regard to case: Firefox, macOS Sonoma, Safari, Visual
    // Studio Code, wget, Xcode. An uppercase-first order would put Xcode before "macOS".
    EXPECT_EQ(ids,
              (std::vector<std::string>{"Developer:Firefox", "macOS:macOS Sonoma 14.2.1", "macOS:Safari",
                                        "Homebrew:Visual Studio Code", "Homebrew:wget", "App Store:Xcode"}));
}

// A source whose tool failed or answered what does not read is named, so that the list can keep its rows.
TEST_F(UpdateCheckerTest, CheckNamesTheSourcesThatDidNotRead) {
    const std::string brewJson =
        R"({"formulae":[{"name":"wget","installed_versions":["1.0"],"current_version":"1.1"}]})";
    struct Case {
        const char* name;
        std::string brewOut;
        int brewStatus;
        int masStatus;
        std::set<Source> unread;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"both read", brewJson, 0, 0, {}, {"Homebrew:wget", "App Store:Xcode"}},
        {"brew fails", brewJson, 1, 0, {Source::homebrew}, {"App Store:Xcode"}},
        {"brew answers noise", "\x01\xff{ garbage", 0, 0, {Source::homebrew}, {"App Store:Xcode"}},
        {"mas fails", brewJson, 0, 1, {Source::appStore}, {"Homebrew:wget"}},
    };
    for (const auto& c : cases) {
        // The script reads brew.out only when it is called, so the output file can be rewritten
        // for each case after the script is installed. Only "outdated" is answered.
        tools.addScript("brew", "case \"$1\" in\noutdated) cat '" + tools.folder() + "/brew.out'; exit " +
                                    std::to_string(c.brewStatus) + " ;;\nesac\n");
        // The file is truncated so that a longer earlier output cannot leak into the next case. It
        // is written in binary so the noise bytes stay as they are.
        std::ofstream(tools.folder() + "/brew.out", std::ios::binary | std::ios::trunc) << c.brewOut;
        tools.add("mas", "497799835 Xcode (15.0 -> 15.1)\n", c.masStatus);
        // softwareupdate reports nothing new, so the only ids can come from brew and mas.
        tools.add("softwareupdate", "Software Update Tool\n\nNo new software available.\n");
        const UpdateCheck checked = UpdateChecker::check(home.paths());
        EXPECT_EQ(checked.unread, c.unread) << c.name;
        std::vector<std::string> ids;
        for (const auto& info : checked.updates) {
            ids.push_back(info.id());
        }
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// A source whose tool gave no answer of its own says why beside its empty list, so "could not read" is
// never "no updates".
TEST_F(UpdateCheckerTest, ASourceWhoseToolNeverAnsweredSaysWhy) {
    // Held for the whole test, while every fault below is tried.
    test::ShortToolLimits limits;
    const std::string brewJson =
        R"({"formulae":[{"name":"wget","installed_versions":["1.0"],"current_version":"1.1"}]})";
    // Builds the expected reasons for a fault: each tool's fault reason, except that the garbage
    // fault only counts for Homebrew. Homebrew is in the map for every fault, which is what the
    // .at() call below relies on.
    const auto expected = [](test::ToolFault fault) {
        std::map<Source, std::string> reasons;
        for (const auto& [source, tool] :
             {std::pair{Source::homebrew, "brew"}, std::pair{Source::appStore, "mas"},
              std::pair{Source::macOS, "softwareupdate"}}) {
            // mas and softwareupdate mix free text into their lists: only Homebrew's document can be wrong.
            if (fault != test::ToolFault::garbage || source == Source::homebrew) {
                reasons[source] = test::faultReason(tool, fault);
            }
        }
        return reasons;
    };
    for (const auto& [fault, name] : test::allToolFaults()) {
        SCOPED_TRACE(name);
        test::installFaultyTool(tools, "brew", fault, brewJson);
        test::installFaultyTool(tools, "mas", fault, "497799835 Xcode (15.0 -> 15.1)\n");
        test::installFaultyTool(tools, "softwareupdate", fault, kSoftwareUpdateOutput);
        const UpdateCheck checked = UpdateChecker::check(home.paths());
        // Whatever the fault, each listed source gets its reason, the unread set is exactly those
        // sources, and no updates survive.
        EXPECT_EQ(checked.reasons, expected(fault));
        std::set<Source> unread;
        for (const auto& [source, reason] : expected(fault)) {
            unread.insert(source);
        }
        EXPECT_EQ(checked.unread, unread);
        EXPECT_TRUE(checked.updates.empty());
        // Reading the Homebrew source alone reports the same failure text as the full check.
        EXPECT_EQ(UpdateChecker::readHomebrewSource().failure, expected(fault).at(Source::homebrew));
    }
}

// A feed that could not be fetched is said; the source is unread only when no feed was read.
TEST_F(UpdateCheckerTest, UpdateFeedsThatCouldNotBeReadAreSaid) {
    server.serve("/editor.xml", {200, feed(item("1.10", "110", "https://example.com/e-1.10.zip")), {}});
    // An ftp feed address is not a web address, so this bundle's feed can never be read.
    const auto unreachable = [&](const std::string& file) {
        test::makeBundle(machine + "/" + file, {{"CFBundleName", file.substr(0, file.size() - 4)},
                                                {"CFBundleShortVersionString", "1.0"},
                                                {"SUFeedURL", "ftp://example.invalid/feed.xml"}});
    };
    unreachable("Gone.app");
    // With one unreadable feed and nothing else, the failure names the app, the reading is not
    // partial, and there are no updates.
    auto reading = UpdateChecker::readSparkle(home.paths(), {});
    EXPECT_EQ(reading.failure, "The update feed of Gone could not be read");
    EXPECT_FALSE(reading.partial);
    EXPECT_TRUE(reading.updates.empty());

    app("Editor.app", "1.0", "100", "/editor.xml");
    unreachable("Lost.app");
    reading = UpdateChecker::readSparkle(home.paths(), {});
    // Two feeds failed (Gone and Lost), so the text gives a count instead of a name. Editor's feed
    // was read, so the reading is partial.
    EXPECT_EQ(reading.failure, "The update feeds of 2 apps could not be read");
    EXPECT_TRUE(reading.partial);
    ASSERT_EQ(reading.updates.size(), 1u);
    EXPECT_EQ(reading.updates[0].name, "Editor");

    const UpdateCheck checked = UpdateChecker::check(home.paths());
    EXPECT_EQ(checked.reasons.at(Source::sparkle), "The update feeds of 2 apps could not be read");
    // The reason is still reported, but Sparkle is not unread because at least one feed was read.
    EXPECT_EQ(checked.unread.count(Source::sparkle), 0u);
}

// A tool that is not on this system is named as not installed; a tool that is there and fails is not,
// even when the status it exits with is the one a missing tool gets: its check failed, in its own words.
TEST_F(UpdateCheckerTest, ASourceWhoseToolIsMissingIsNotInstalled) {
    struct Case {
        const char* name;
        bool masThere;
        int masStatus;
        std::string masErr;
        std::map<Source, std::string> notInstalled;
        std::map<Source, std::string> reasons;
    };
    const Case cases[] = {
        {"mas missing",
         false,
         0,
         "",
         {{Source::appStore, "mas"}},
         {{Source::appStore, "mas is not on this system"}}},
        {"mas fails", true, 1, "", {}, {{Source::appStore, "mas gave no reason (status 1)"}}},
        {"mas fails with 127",
         true,
         127,
         "mas: internal error: the store did not answer\n",
         {},
         {{Source::appStore, "mas said \u201Cmas: internal error: the store did not answer\u201D"}}},
        {"mas answers", true, 0, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // brew and softwareupdate are reinstalled for each case with empty answers, so only mas
        // can add a reason. mas is removed first so that a missing tool really is missing.
        tools.add("brew", R"({"formulae":[],"casks":[]})");
        tools.add("softwareupdate", "Software Update Tool\n\nNo new software available.\n");
        std::filesystem::remove(tools.folder() + "/mas");
        if (c.masThere) {
            tools.add("mas", "", c.masStatus, c.masErr);
        }
        const UpdateCheck checked = UpdateChecker::check(home.paths());
        EXPECT_EQ(checked.notInstalled, c.notInstalled);
        EXPECT_EQ(checked.reasons, c.reasons);
        // The only possible reason is the App Store's, so App Store is unread exactly when a
        // reason is given.
        EXPECT_EQ(checked.unread.count(Source::appStore), c.reasons.size());
        // readAppStoreSource says the tool is not installed only when mas was removed, not when it
        // failed.
        EXPECT_EQ(UpdateChecker::readAppStoreSource().notInstalled.has_value(), !c.masThere);
    }
    // mas is back with empty output, so only the two removed tools should be named as not
    // installed.
    tools.add("mas", "");
    std::filesystem::remove(tools.folder() + "/brew");
    std::filesystem::remove(tools.folder() + "/softwareupdate");
    EXPECT_EQ(UpdateChecker::check(home.paths()).notInstalled,
              (std::map<Source, std::string>{{Source::homebrew, "brew"}, {Source::macOS, "softwareupdate"}}));
}

TEST_F(UpdateCheckerTest, CheckAllWithEveryToolMissingIsEmpty) {
    // No bundles exist and no fake tools are installed, so every source gives nothing and the
    // merged list is empty.
    EXPECT_TRUE(UpdateChecker::checkAll(home.paths()).empty());
}

} // namespace
} // namespace vz
