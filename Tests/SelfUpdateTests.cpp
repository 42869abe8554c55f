/*
 * Tests the self-update check. Feed text is built from Entry values and handed to
 * SelfUpdate::evaluate with the installed build and short version strings, and the resulting Check
 * is compared with an expected one. Entry and its copy-returning modifiers describe one feed item,
 * and feed() renders items as Sparkle-style RSS. available() builds the expected outcome with the
 * same fixed download address every Entry starts with. Later tests read installed versions from
 * Info.plist files written into a TestHome, and run check() against a LoopbackServer to cover
 * fetching, status handling and the request's user agent.
 */
#include "Support/LoopbackServer.hpp"
#include "Support/Plists.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Platform/Http.hpp"
#include "VoradezEdad/Scanning/SelfUpdate.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace vz::SelfUpdate {

// Found by the test framework next to the type, so a failed comparison shows the outcome.
void PrintTo(const Check& check, std::ostream* stream) {
    // Tries each known outcome in turn through as<>(). A Check that is neither available nor
    // unreachable falls through and prints as upToDate.
    std::ostream& out = *stream;
    if (const auto* available = check.as<Check::Available>()) {
        const Release& r = available->release;
        // Absent notes or minimum system print as "-", so every available outcome prints all five
        // fields and a mismatch shows which one differs.
        out << "available(" << r.shortVersion << ", " << r.build << ", " << r.downloadURL << ", "
            << r.notes.value_or("-") << ", " << r.minimumSystemVersion.value_or("-") << ")";
        return;
    }
    if (const auto* unreachable = check.as<Check::Unreachable>()) {
        out << "unreachable(" << unreachable->reason << ")";
        return;
    }
    out << "upToDate";
}

} // namespace vz::SelfUpdate

namespace vz {
namespace {

using SelfUpdate::Check;
using SelfUpdate::Release;

// One feed entry; an absent member is left out of the document.
struct Entry {
    std::optional<std::string> build;
    std::optional<std::string> shortVersion;
    // Every entry downloads from this address unless downloading() replaces it. available()
    // expects the same text, so the two strings must change together.
    std::optional<std::string> url = "https://example.com/Kelvara.dmg";
    std::optional<std::string> title;
    std::optional<std::string> minimumSystem;
    bool channel = false; // published to the "beta" channel

    // Each modifier copies the entry and changes one member, so a chain like
    // entry(...).titled(...).needing(...) never alters the entry it started from. Passing nullopt
    // here drops the url attribute from the enclosure altogether.
    Entry downloading(std::optional<std::string> address) const {
        Entry e = *this;
        e.url = std::move(address);
        return e;
    }
    Entry titled(std::string text) const {
        Entry e = *this;
        e.title = std::move(text);
        return e;
    }
    Entry needing(std::string system) const {
        Entry e = *this;
        e.minimumSystem = std::move(system);
        return e;
    }
    Entry inChannel() const {
        Entry e = *this;
        e.channel = true;
        return e;
    }
};

// Either version may be nullopt. A missing build leaves sparkle:version out of the enclosure,
// which the case where only a short version serves as build relies on.
Entry entry(std::optional<std::string> build, std::optional<std::string> shortVersion = std::nullopt) {
    Entry e;
    e.build = std::move(build);
    e.shortVersion = std::move(shortVersion);
    return e;
}

// Values are pasted in without XML escaping, so test data must hold no quotes or angle brackets.
// Per item the order is title, minimumSystemVersion, channel, enclosure. The enclosure always gets
// length and type attributes, even when url and both versions are absent.
std::string feed(const std::vector<Entry>& entries) {
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
<title>ztv Kelvara</title>
)";
    for (const auto& e : entries) {
        xml += "<item>\n";
        if (e.title) {
            xml += "<title>" + *e.title + "</title>\n";
        }
        if (e.minimumSystem) {
            xml += "<sparkle:minimumSystemVersion>" + *e.minimumSystem + "</sparkle:minimumSystemVersion>\n";
        }
        if (e.channel) {
            xml += "<sparkle:channel>beta</sparkle:channel>\n";
        }
        xml += "<enclosure";
        if (e.url) {
            xml += " url=\"" + *e.url + "\"";
        }
        if (e.build) {
            xml += " sparkle:version=\"" + *e.build + "\"";
        }
        if (e.shortVersion) {
            xml += " sparkle:shortVersionString=\"" + *e.shortVersion + "\"";
        }
        xml += " length=\"1000\" type=\"application/octet-stream\"/>\n</item>\n";
    }
    return xml + "</channel></rss>\n";
}

std::string feed(const Entry& entry) {
    return feed(std::vector<Entry>{entry});
}

// Expected outcome for an entry using the default download address. notes matches the entry's
// title and minimumSystem matches its minimumSystemVersion, as the first case below pairs them.
Check available(std::string shortVersion, std::string build, std::optional<std::string> notes = std::nullopt,
                std::optional<std::string> minimumSystem = std::nullopt) {
    return Check::available(
        {std::move(shortVersion), std::move(build), "https://example.com/Kelvara.dmg", notes, minimumSystem});
}

// Several cases pin down numeric comparison. Build 120 beats 99, although "99" sorts above "120"
// as text, and version 1.10 beats 1.9. A newer build or a newer short version alone is enough:
// build 50 with version 2.0 against 99/1.0 is still available. A missing short version is reported
// as the build, and a missing build as the short version.
TEST(SelfUpdate, EvaluateJudgesTheNewestEntryAgainstTheInstalledVersions) {
    struct Case {
        const char* name;
        std::string xml;
        std::string installedBuild;
        std::string installedShort;
        Check expected;
    };
    // These reasons are compared as exact text, so any rewording in SelfUpdate has to be made here
    // too.
    const Check noDownload = Check::unreachable("the newest version has no download attached yet");
    const Check notAList = Check::unreachable("that update feed didn't look like a version list");
    // An entry in a channel counts as no entry at all. A feed holding only one therefore reads as
    // "not a list" rather than "up to date", and among mixed entries the channel one is skipped
    // even though its build 900 is higher.
    const Case cases[] = {
        {"newer build and version", feed(entry("210", "2.1").titled("Version 2.1").needing("13.0")), "200",
         "2.0", available("2.1", "210", "Version 2.1", "13.0")},
        {"builds compare as numbers", feed(entry("120", "1.0")), "99", "1.0", available("1.0", "120")},
        {"equal builds and versions", feed(entry("120", "1.2")), "120", "1.2", Check::upToDate()},
        {"equal builds, no short version", feed(entry("120")), "120", "1.2", Check::upToDate()},
        {"higher build, no short version", feed(entry("130")), "120", "1.2", available("130", "130")},
        {"lower build, higher version", feed(entry("50", "2.0")), "99", "1.0", available("2.0", "50")},
        {"versions compare as numbers", feed(entry("7", "1.10")), "7", "1.9", available("1.10", "7")},
        {"older in both", feed(entry("7", "1.9")), "8", "1.10", Check::upToDate()},
        {"bundle without versions counts as 0", feed(entry("1")), "0", "0", available("1", "1")},
        {"only a short version serves as build", feed(entry(std::nullopt, "3.0")), "200", "2.0",
         available("3.0", "3.0")},
        {"newer operating system required", feed(entry("300", "3.0").needing("99.0")), "200", "2.0",
         available("3.0", "300", std::nullopt, "99.0")},
        {"the newest entry wins", feed({entry("150", "1.5"), entry("300", "3.0"), entry("200", "2.0")}),
         "100", "1.0", available("3.0", "300")},
        {"channel entries are passed over", feed({entry("150", "1.5"), entry("900", "9.9").inChannel()}),
         "100", "1.0", available("1.5", "150")},
        {"only a channel entry", feed(entry("900", "9.9").inChannel()), "100", "1.0", notAList},
        {"empty download address", feed(entry("300", "3.0").downloading("")), "200", "2.0", noDownload},
        {"no download address", feed(entry("300", "3.0").downloading(std::nullopt)), "200", "2.0",
         noDownload},
        {"download address that is no web address",
         feed(entry("300", "3.0").downloading("file:///Applications/Evil.app")), "200", "2.0", noDownload},
        {"no entries", feed(std::vector<Entry>{}), "200", "2.0", notAList},
        {"not a feed", "<html><body>Not found</body></html>", "200", "2.0", notAList},
        {"empty text", "", "200", "2.0", notAList},
    };
    // Streaming c.name into the failure message names the failing case, which the loop otherwise
    // would not show.
    for (const auto& c : cases) {
        EXPECT_EQ(SelfUpdate::evaluate(c.xml, c.installedBuild, c.installedShort), c.expected) << c.name;
    }
}

// A download problem outranks the version comparison: build 999 against installed build 1 still
// gives unreachable, not available.
TEST(SelfUpdate, NoDownloadIsReportedEvenForAHigherBuild) {
    EXPECT_EQ(SelfUpdate::evaluate(feed(entry("999", "9.9").downloading("")), "1", "1.0"),
              Check::unreachable("the newest version has no download attached yet"));
}

// The fourth argument is the feed's own address, and relative enclosure urls resolve against it
// like links. A bare name lands next to appcast.xml, a leading slash replaces the whole path, and
// ".." climbs one folder. An absolute http address is kept as is, while file: and javascript:
// addresses count as no download.
TEST(SelfUpdate, RelativeDownloadIsReadAgainstTheFeedAddress) {
    const std::string base = "https://releases.example.com/mac/appcast.xml";
    struct Case {
        std::string url;
        Check expected;
    };
    const Check none = Check::unreachable("the newest version has no download attached yet");
    // Builds the expected available outcome for version 2.0, build 200 and the given resolved
    // address.
    const auto at = [](std::string address) {
        return Check::available({"2.0", "200", std::move(address), std::nullopt, std::nullopt});
    };
    const Case cases[] = {
        {"release-2.0.zip", at("https://releases.example.com/mac/release-2.0.zip")},
        {"/files/release-2.0.zip", at("https://releases.example.com/files/release-2.0.zip")},
        {"../release-2.0.zip", at("https://releases.example.com/release-2.0.zip")},
        {"http://mirror.example.org/r.zip", at("http://mirror.example.org/r.zip")},
        {"file:///Applications/Evil.app", none},
        {"javascript:alert(1)", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelfUpdate::evaluate(feed(entry("200", "2.0").downloading(c.url)), "1", "1.0", base),
                  c.expected)
            << c.url;
    }
    // Without the feed's address a relative one leads nowhere.
    EXPECT_EQ(SelfUpdate::evaluate(feed(entry("200", "2.0").downloading("release-2.0.zip")), "1", "1.0"),
              none);
}

// installedBuild and installedShortVersion read the bundle's Contents/Info.plist. A missing key, a
// value that is not text (the unsigned 412 and the boolean), a file that is no plist, and a
// missing bundle all give "0".
TEST(SelfUpdate, InstalledVersionsComeFromTheInformationDictionary) {
    test::TestHome home;
    // Writes the dictionary as a binary plist at <name>/Contents/Info.plist and returns the bundle
    // folder, which is the path the readers take.
    const auto bundle = [&](const std::string& name, plist_t info) {
        test::writePlist(home.path(name + "/Contents/Info.plist"), info, test::PlistFormat::binary);
        return home.path(name);
    };
    const std::string full =
        bundle("Full.app", test::plistDict({{"CFBundleVersion", test::plistText("412")},
                                            {"CFBundleShortVersionString", test::plistText("4.1")}}));
    const std::string bare = bundle("Bare.app", test::plistDict({{"CFBundleName", test::plistText("Bare")}}));
    const std::string numeric =
        bundle("Numeric.app", test::plistDict({{"CFBundleVersion", plist_new_uint(412)},
                                               {"CFBundleShortVersionString", test::plistFlag(true)}}));
    // Broken.app has an Info.plist that exists but cannot be parsed, unlike Missing.app, which has
    // no file at all.
    home.fileWithText("Broken.app/Contents/Info.plist", "not a plist");

    EXPECT_EQ(SelfUpdate::installedBuild(full), "412");
    EXPECT_EQ(SelfUpdate::installedShortVersion(full), "4.1");
    for (const std::string& path : {bare, numeric, home.path("Broken.app"), home.path("Missing.app")}) {
        EXPECT_EQ(SelfUpdate::installedBuild(path), "0") << path;
        EXPECT_EQ(SelfUpdate::installedShortVersion(path), "0") << path;
    }
}

// Installed build 99 and version 1.0 make the first feed (120, 1.2) available and the second (99,
// 1.0) up to date. This plist is written as XML, so between them the tests cover both plist
// formats.
TEST(SelfUpdate, CheckFetchesTheFeedAndJudgesIt) {
    test::TestHome home;
    test::writePlist(home.path("Kelvara.app/Contents/Info.plist"),
                     test::plistDict({{"CFBundleVersion", test::plistText("99")},
                                      {"CFBundleShortVersionString", test::plistText("1.0")}}),
                     test::PlistFormat::xml);
    const std::string app = home.path("Kelvara.app");
    test::LoopbackServer server;
    server.serve("/appcast.xml", {200, feed(entry("120", "1.2").titled("Version 1.2")), {}});
    server.serve("/current.xml", {200, feed(entry("99", "1.0")), {}});
    // A 500 response still carries a body; check() hands it to evaluate rather than failing on the
    // status code.
    server.serve("/error.html", {500, "<html><body>Internal error</body></html>", {}});

    EXPECT_EQ(SelfUpdate::check(server.url("/appcast.xml"), app), available("1.2", "120", "Version 1.2"));
    EXPECT_EQ(SelfUpdate::check(server.url("/current.xml"), app), Check::upToDate());
    // The status is not judged: an error page is a document that is no version list.
    EXPECT_EQ(SelfUpdate::check(server.url("/error.html"), app),
              Check::unreachable("that update feed didn't look like a version list"));
    // One request per check() call, in call order. The user agent is compared as exact text.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].path, "/appcast.xml");
    EXPECT_EQ(requests[0].userAgent, "ztv Kelvara/1.0 Sparkle");
}

// Addresses that are empty, not addresses, of a non-web scheme, or scheme-relative fail before any
// request is made. A refused connection gives the same reason.
TEST(SelfUpdate, CheckOfAnAddressThatCannotBeReachedIsUnreachable) {
    test::TestHome home;
    test::LoopbackServer server;
    const Check unreachable = Check::unreachable("couldn't reach the update feed");
    const std::string invalid[] = {"", "not an address", "file:///etc/hosts", "ftp://127.0.0.1/feed.xml",
                                   "//127.0.0.1/feed.xml"};
    for (const auto& feedText : invalid) {
        EXPECT_EQ(SelfUpdate::check(feedText, home.path("Kelvara.app")), unreachable) << feedText;
    }
    // The server was listening, yet none of the invalid addresses, including the ftp one on the
    // loopback address, reached it.
    EXPECT_TRUE(server.requests().empty());
    // Nothing listens on port 1 of the loopback address.
    EXPECT_EQ(SelfUpdate::check("http://127.0.0.1:1/appcast.xml", home.path("Kelvara.app")), unreachable);
}

TEST(SelfUpdate, FeedAddressIsAWebAddress) {
    // The built-in feed address must itself pass the web-address test.
    EXPECT_TRUE(Http::isWebAddress(SelfUpdate::feedURL));
}

} // namespace
} // namespace vz
