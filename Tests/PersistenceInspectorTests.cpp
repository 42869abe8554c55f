/*
 * Checks how PersistenceInspector rates the places something can start itself: launch agent and
 * daemon property lists, login items reported by `osascript`, and browser extension manifests.
 * Each becomes a PersistenceItem with a kind, label, program, severity, findings and a
 * fingerprint, and scan() sorts them all. Property lists are written in both XML and binary form
 * by the plist helpers. Hostile files are read inside test::runIsolated, whose outcome reports
 * whether the check passed. Fake tools answer for `codesign` and `osascript`; the system library
 * folder is redirected by setSystemLibraryForTesting and cleared again in TearDown.
 */
#include "Support/FakeTools.hpp"
#include "Support/HostileFiles.hpp"
#include "Support/Isolated.hpp"
#include "Support/Plists.hpp"
#include "Support/TestHome.hpp"
#include "Support/ToolFaults.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

namespace vz {
namespace {

using test::plistDict;
using test::plistFlag;
using test::PlistFormat;
using test::plistList;
using test::plistText;
using K = PersistenceKind;
using S = Severity;

// Finding texts as the inspector words them; they are compared exactly, so a change of wording
// must change them here too.
const std::string randomFinding = "Random-looking identifier";
const std::string mismatchFinding = "Label differs from file name";
const std::string missingFinding = "Points to a missing program (app probably deleted). Safe to remove.";
const std::string temporaryFinding = "Runs from a temporary/shared folder";
const std::string hiddenFinding = "Program is inside a hidden folder";
const std::string downloadFinding = "Runs a script that downloads or decodes code at startup";
const std::string unreadableFinding = "Property list could not be read";
const std::string unsignedFinding = "Program is not code-signed";

// What a test compares of an item.
struct View {
    K kind = K::userLaunchAgent;
    std::string label;
    S severity = S::info;
    std::vector<std::string> findings;
    // The defaulted comparison covers all four fields, so comparing vectors of View checks order,
    // severity and findings together.
    bool operator==(const View&) const = default;
};

// Lets gtest print a mismatching View as kind, label, severity and bracketed findings instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const View& v) {
    out << "{" << rawValue(v.kind) << " | " << v.label << " | " << label(v.severity) << " |";
    for (const auto& finding : v.findings) {
        out << " [" << finding << "]";
    }
    return out << "}";
}

// Keeps only what a test compares; path, program and fingerprint are dropped.
std::vector<View> views(const std::vector<PersistenceItem>& items) {
    std::vector<View> out;
    for (const auto& item : items) {
        out.push_back({item.kind, item.label, item.severity, item.findings});
    }
    return out;
}

class PersistenceInspectorTest : public ::testing::Test {
protected:
    // Clears the redirected system library after each test, so a test that set it does not leak
    // its folder into the next.
    void TearDown() override { PersistenceInspector::setSystemLibraryForTesting(std::nullopt); }

    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};

    std::string agents(const std::string& name) const { return home.path("Library/LaunchAgents/" + name); }

    // An extension folder with one version folder holding `manifest`.
    std::string extension(const std::string& browser, const std::string& profile, const std::string& id,
                          const std::string& manifest) {
        // Browser folder, then profile, then Extensions, then the id; the returned id folder is
        // what the inspector reports as the item's path.
        const std::string folder =
            "Library/Application Support/" + browser + "/" + profile + "/Extensions/" + id;
        home.fileWithText(folder + "/1.0.0_0/manifest.json", manifest);
        return home.path(folder);
    }
};

// ---- Launch definitions ---------------------------------------------------------------------------------

TEST_F(PersistenceInspectorTest, LaunchDefinitionRulesGiveExactFindingsInBothFormats) {
    struct Case {
        const char* name;
        std::string file;
        std::function<plist_t()> content;
        std::string label;
        std::optional<std::string> program;
        S severity;
        std::vector<std::string> findings;
    };
    const auto agent = [](const std::string& label, std::optional<std::string> program,
                          std::initializer_list<std::string> list = {}) {
        // The list's array ends with the full expression; the closure keeps a copy.
        return [label, program, arguments = std::vector<std::string>(list)] {
            // Label is always set, Program only when given, and ProgramArguments only for a
            // non-empty list.
            plist_t dict = plistDict({{"Label", plistText(label)}});
            if (program) {
                plist_dict_set_item(dict, "Program", plistText(*program));
            }
            if (!arguments.empty()) {
                plist_t list = plist_new_array();
                for (const auto& argument : arguments) {
                    plist_array_append_item(list, plistText(argument));
                }
                plist_dict_set_item(dict, "ProgramArguments", list);
            }
            return dict;
        };
    };
    const std::string present = "/usr/bin/env";
    // Rules shown by the cases: an absent absolute program is "missing" (low), but a relative one
    // is never checked. A /tmp/ program adds the temporary finding and high. A path component
    // starting with a dot is hidden, except a lone "."; ".." counts. Without Program, the first
    // argument is the program, and the later arguments are searched for download words regardless
    // of case; a known shell with no such words gives "Runs a script (bash)" (low). When Program
    // is set, the arguments are not examined. A known family in the label or program raises
    // severity to high.
    const Case cases[] = {
        {"empty dictionary",
         "com.example.empty.plist",
         [] { return plistDict({}); },
         "com.example.empty",
         std::nullopt,
         S::low,
         {unreadableFinding}},
        {"not a dictionary",
         "com.example.list.plist",
         [] { return plistList({plistText("x")}); },
         "com.example.list",
         std::nullopt,
         S::low,
         {unreadableFinding}},
        {"plain and present",
         "com.example.fine.plist",
         agent("com.example.fine", present),
         "com.example.fine",
         present,
         S::info,
         {}},
        {"family in the label",
         "com.Genieo.updater.plist",
         agent("com.Genieo.updater", present),
         "com.Genieo.updater",
         present,
         S::high,
         {"Matches known adware/PUP family \u201Cgenieo\u201D"}},
        {"family in the program, which is gone",
         "com.example.keeper.plist",
         agent("com.example.keeper", "/Applications/MacKeeper.app/Contents/MacOS/helper"),
         "com.example.keeper",
         "/Applications/MacKeeper.app/Contents/MacOS/helper",
         S::high,
         {"Matches known adware/PUP family \u201Cmackeeper\u201D", missingFinding}},
        {"missing under /tmp/",
         "com.example.tmp.plist",
         agent("com.example.tmp", "/tmp/kelvara-absent-4f1c/agent"),
         "com.example.tmp",
         "/tmp/kelvara-absent-4f1c/agent",
         S::high,
         {missingFinding, temporaryFinding}},
        {"missing and relative",
         "com.example.rel.plist",
         agent("com.example.rel", "bin/kelvara-absent"),
         "com.example.rel",
         "bin/kelvara-absent",
         S::info,
         {}},
        {"missing program is only low",
         "com.example.gone.plist",
         agent("com.example.gone", std::nullopt, {"/opt/kelvara-absent/agent", "--daemon"}),
         "com.example.gone",
         "/opt/kelvara-absent/agent",
         S::low,
         {missingFinding}},
        {"hidden folder",
         "com.example.hidden.plist",
         agent("com.example.hidden", ".hidden/agent"),
         "com.example.hidden",
         ".hidden/agent",
         S::medium,
         {hiddenFinding}},
        {"lone dot is no hidden folder",
         "com.example.dot.plist",
         agent("com.example.dot", "/usr/./bin/env"),
         "com.example.dot",
         "/usr/./bin/env",
         S::info,
         {}},
        {"two dots count",
         "com.example.dots.plist",
         agent("com.example.dots", "/usr/bin/../bin/env"),
         "com.example.dots",
         "/usr/bin/../bin/env",
         S::medium,
         {hiddenFinding}},
        {"downloading script",
         "com.example.fetch.plist",
         agent("com.example.fetch", std::nullopt, {"/bin/sh", "-c", "CURL -s example.com/x | sh"}),
         "com.example.fetch",
         "/bin/sh",
         S::high,
         {downloadFinding}},
        {"script named by its interpreter",
         "com.example.script.plist",
         agent("com.example.script", std::nullopt, {"/bin/bash", "/opt/example/run.sh"}),
         "com.example.script",
         "/bin/bash",
         S::low,
         {"Runs a script (bash)"}},
        {"script words come from the arguments after the first",
         "com.example.sh.plist",
         agent("com.example.sh", "/bin/sh", {"ignored", "eval $(cat x)"}),
         "com.example.sh",
         "/bin/sh",
         S::high,
         {downloadFinding}},
        {"Program wins over the arguments",
         "com.example.both.plist",
         agent("com.example.both", present, {"/bin/sh", "-c", "curl x"}),
         "com.example.both",
         present,
         S::info,
         {}},
        {"arguments with a non-text element",
         "com.example.mixed.plist",
         [] {
             // An argument list holding a non-text element gives no program and no script finding.
             return plistDict({{"Label", plistText("com.example.mixed")},
                               {"ProgramArguments", plistList({plistText("/bin/sh"), plistFlag(true)})}});
         },
         "com.example.mixed",
         std::nullopt,
         S::info,
         {}},
        {"random identifier",
         "com.abcdef123456.plist",
         agent("com.abcdef123456", std::nullopt),
         "com.abcdef123456",
         std::nullopt,
         S::medium,
         {randomFinding}},
        {"random identifier with more after a dot",
         "net.0123456789ab.agent.plist",
         agent("net.0123456789ab.agent", std::nullopt),
         "net.0123456789ab.agent",
         std::nullopt,
         S::medium,
         {randomFinding}},
        {"eleven characters are not random",
         "com.abcdef12345.plist",
         agent("com.abcdef12345", std::nullopt),
         "com.abcdef12345",
         std::nullopt,
         S::info,
         {}},
        {"an upper-case letter is not random",
         "com.abcdeF123456.plist",
         agent("com.abcdeF123456", std::nullopt),
         "com.abcdeF123456",
         std::nullopt,
         S::info,
         {}},
        {"a hyphen ends the run",
         "com.abcdef123456-x.plist",
         agent("com.abcdef123456-x", std::nullopt),
         "com.abcdef123456-x",
         std::nullopt,
         S::info,
         {}},
        {"label differs from the file name",
         "agent.plist",
         agent("com.example.agent", present),
         "com.example.agent",
         present,
         S::info,
         {mismatchFinding}},
        {"no label: the file name",
         "com.example.nolabel.plist",
         [] {
             // With no Label, the file name without ".plist" becomes the label, so there is no
             // mismatch finding.
             return plistDict({{"Program", plistText("/usr/bin/env")}});
         },
         "com.example.nolabel",
         present,
         S::info,
         {}},
    };
    // Every case runs in both formats, so the XML and binary readers must agree on each rule.
    for (const auto format : {PlistFormat::xml, PlistFormat::binary}) {
        for (const auto& c : cases) {
            const std::string path = agents(c.file);
            // The byte count of the written file becomes the last part of the fingerprint.
            const std::int64_t bytes = test::writePlist(path, c.content(), format);
            const PersistenceItem item = PersistenceInspector::inspectPlist(path, K::userLaunchAgent, false);
            const std::string where =
                std::string(c.name) + (format == PlistFormat::xml ? " (XML)" : " (binary)");
            EXPECT_EQ(item.kind, K::userLaunchAgent) << where;
            EXPECT_EQ(item.path, path) << where;
            EXPECT_EQ(item.label, c.label) << where;
            EXPECT_EQ(item.program, c.program) << where;
            EXPECT_EQ(item.severity, c.severity) << where;
            EXPECT_EQ(item.findings, c.findings) << where;
            // Fingerprint is label | program | file size, with an empty middle when there is no
            // program, e.g. "com.example.fine|/usr/bin/env|<size>".
            EXPECT_EQ(item.fingerprint, c.label + "|" + c.program.value_or("") + "|" + std::to_string(bytes))
                << where;
            EXPECT_EQ(item.signer, std::nullopt) << where;
            EXPECT_EQ(item.teamID, std::nullopt) << where;
        }
    }
    // The last argument `false` means no signature check, so `codesign` never ran in either
    // format.
    EXPECT_TRUE(tools.calls("codesign").empty());
}

TEST_F(PersistenceInspectorTest, UnreadableFileIsLowWithItsByteCount) {
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> text; // absent: nothing at the path
        std::string fingerprint;
    };
    // The fingerprint still uses the label from the file name and the file's size: "not a plist"
    // is 11 bytes, and an empty or missing file gives 0.
    const Case cases[] = {
        {"garbage", "com.example.junk.plist", "not a plist", "com.example.junk||11"},
        {"empty file", "com.example.zero.plist", "", "com.example.zero||0"},
        {"missing file", "com.example.none.plist", std::nullopt, "com.example.none||0"},
    };
    for (const auto& c : cases) {
        const std::string path =
            c.text ? home.fileWithText("Library/LaunchAgents/" + c.file, *c.text) : agents(c.file);
        // The kind passed in is kept even for an unreadable file; with no program there is nothing
        // to sign-check although checking is on.
        const auto item = PersistenceInspector::inspectPlist(path, K::launchDaemon, true);
        EXPECT_EQ(item.kind, K::launchDaemon) << c.name;
        EXPECT_EQ(item.severity, S::low) << c.name;
        EXPECT_EQ(item.findings, std::vector<std::string>{unreadableFinding}) << c.name;
        EXPECT_EQ(item.program, std::nullopt) << c.name;
        EXPECT_EQ(item.fingerprint, c.fingerprint) << c.name;
    }
}

TEST_F(PersistenceInspectorTest, HostileLaunchDefinitionsAreRatedWithinBudget) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::vector<std::string> findings;
        S severity;
    };
    const auto bytes = [](std::string content) {
        // Writes the raw bytes, making parent folders first, so malformed files reach the reader
        // exactly as given.
        return [content](const std::string& path) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary).write(content.data(), std::ssize(content));
        };
    };
    const std::string longLabel = "com." + std::string(40'000, 'q');
    // The hand-built binary list holds one 40,004-character label: its run of lower-case letters
    // after "com." looks random, and it differs from the file name, giving two findings and
    // medium. A named pipe, a link to /dev/zero and a sparse 4 GiB file (4 << 30 bytes) are all
    // unreadable.
    std::vector<Case> cases = {
        {"long label",
         bytes(test::binaryPlist(
             {test::bplistText("Label"), test::bplistText(longLabel), test::bplistDict({0}, {1}, 1)})),
         {randomFinding, mismatchFinding},
         S::medium},
        {"named pipe", test::makePipe, {unreadableFinding}, S::low},
        {"link to /dev/zero", test::makeZeroLink, {unreadableFinding}, S::low},
        {"sparse 4 GB",
         [](const std::string& path) { test::makeSparse(path, 4LL << 30); },
         {unreadableFinding},
         S::low},
    };
    for (const auto& hostile : test::hostilePlists()) {
        // Each helper-supplied malformed list is expected to read as unreadable and low.
        cases.push_back({hostile.name, bytes(hostile.bytes), {unreadableFinding}, S::low});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Indexed names keep every case in its own file, so the whole scan below sees all of them.
        const std::string path = agents("hostile" + std::to_string(i) + ".plist");
        c.make(path);
        const auto outcome = test::runIsolated([&] {
            const auto item = PersistenceInspector::inspectPlist(path, K::userLaunchAgent, false);
            return item.findings == c.findings && item.severity == c.severity;
        });
        EXPECT_TRUE(outcome.passed()) << c.name << ": " << outcome;
    }
    // All of them at once, through the whole scan.
    const auto outcome = test::runIsolated(
        [&] { return PersistenceInspector::scan(home.paths(), false).size() == cases.size(); });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

TEST_F(PersistenceInspectorTest, RandomIdentifierIsFoundWithoutARegularExpression) {
    struct Case {
        std::string label;
        bool random;
    };
    // The label must start with "com.", "org." or "net.", followed right away by at least 12
    // lower-case letters or digits, ended by a dot or the end of the text. Eleven characters, an
    // upper-case letter, a hyphen, another prefix or an empty run fail; "com.Abcdefghijklm" fails
    // although 12 lower-case letters follow the capital.
    const Case cases[] = {
        {"com.abcdefghijkl", true},      {"org.a1b2c3d4e5f6.helper", true}, {"net.abcdefghijklmnop", true},
        {"com.abcdefghijk", false},      {"com.abcdefghijkL.x", false},     {"com.abcdefghijkl-x", false},
        {"edu.abcdefghijkl", false},     {"xcom.abcdefghijkl", false},      {"com.", false},
        {"com.abcdefghijklmnop.", true}, {"com.Abcdefghijklm", false},
    };
    for (const auto& c : cases) {
        // The same file is rewritten for each label, so only that label varies.
        test::writePlist(agents("r.plist"), plistDict({{"Label", plistText(c.label)}}), PlistFormat::xml);
        const auto item = PersistenceInspector::inspectPlist(agents("r.plist"), K::userLaunchAgent, false);
        const bool found =
            std::find(item.findings.begin(), item.findings.end(), randomFinding) != item.findings.end();
        EXPECT_EQ(found, c.random) << c.label;
    }
}

TEST_F(PersistenceInspectorTest, LinkedLaunchAgentsFolderIsListedThroughTheLink) {
    test::writePlist(home.path("dotfiles/LaunchAgents/com.example.linked.plist"),
                     plistDict({{"Label", plistText("com.example.linked")}}), PlistFormat::xml);
    home.symlink("Library/LaunchAgents", home.path("dotfiles/LaunchAgents"));
    // The scan lists entries through a symlinked LaunchAgents folder and reports each item under
    // the link's path, not its target.
    const auto items = PersistenceInspector::scan(home.paths(), false);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, agents("com.example.linked.plist"));
    EXPECT_EQ(items[0].label, "com.example.linked");
    EXPECT_EQ(items[0].kind, K::userLaunchAgent);
    // Walkers that measure or remove still never follow it.
    EXPECT_TRUE(FS::children(home.path("Library/LaunchAgents")).empty());
    EXPECT_EQ(FS::allocatedSize(home.path("Library/LaunchAgents")), 0);
}

TEST_F(PersistenceInspectorTest, RunAtLoadAndKeepAliveAreReadOnlyAsPlainBooleans) {
    // Boolean true for both keys in the first file; the second holds the text "YES" and a
    // KeepAlive dictionary, and both read as false.
    test::writePlist(
        agents("a.plist"),
        plistDict(
            {{"Label", plistText("a")}, {"RunAtLoad", plistFlag(true)}, {"KeepAlive", plistFlag(true)}}),
        PlistFormat::binary);
    test::writePlist(agents("b.plist"),
                     plistDict({{"Label", plistText("b")},
                                {"RunAtLoad", plistText("YES")},
                                {"KeepAlive", plistDict({{"SuccessfulExit", plistFlag(false)}})}}),
                     PlistFormat::xml);
    const auto a = PersistenceInspector::inspectPlist(agents("a.plist"), K::userLaunchAgent, false);
    const auto b = PersistenceInspector::inspectPlist(agents("b.plist"), K::userLaunchAgent, false);
    EXPECT_TRUE(a.runAtLoad);
    EXPECT_TRUE(a.keepAlive);
    EXPECT_FALSE(b.runAtLoad);
    EXPECT_FALSE(b.keepAlive);
}

TEST_F(PersistenceInspectorTest, SignatureIsExaminedOnlyForAProgramThatExists) {
    // `codesign` reports on standard error; the first Authority line names the signer, and "not
    // set" as the team leaves teamID empty.
    tools.add("codesign", "", 0,
              "Executable=/usr/bin/env\nIdentifier=env\nAuthority=Developer ID Application: Example Corp "
              "(ABCDE12345)\nAuthority=Developer ID Certification Authority\nTeamIdentifier=not set\n");
    test::writePlist(agents("signed.plist"),
                     plistDict({{"Label", plistText("signed")}, {"Program", plistText("/usr/bin/env")}}),
                     PlistFormat::xml);
    test::writePlist(
        agents("gone.plist"),
        plistDict({{"Label", plistText("gone")}, {"Program", plistText("/opt/kelvara-absent/x")}}),
        PlistFormat::xml);

    const auto signedItem =
        PersistenceInspector::inspectPlist(agents("signed.plist"), K::userLaunchAgent, true);
    EXPECT_EQ(signedItem.signer, "Developer ID Application: Example Corp (ABCDE12345)");
    EXPECT_EQ(signedItem.teamID, std::nullopt);
    EXPECT_TRUE(signedItem.findings.empty());
    EXPECT_EQ(signedItem.severity, S::info);

    const auto gone = PersistenceInspector::inspectPlist(agents("gone.plist"), K::userLaunchAgent, true);
    // A program that does not exist is never passed to `codesign`, so the single call is for the
    // present program.
    EXPECT_EQ(gone.findings, std::vector<std::string>{missingFinding});
    EXPECT_EQ(tools.calls("codesign"), std::vector<std::string>{"-dvv /usr/bin/env"});

    PersistenceInspector::inspectPlist(agents("signed.plist"), K::userLaunchAgent, false);
    // With checking off, `codesign` is not run again.
    EXPECT_EQ(tools.calls("codesign").size(), 1U);

    // Status 1 with the not-signed answer gives the unsigned finding and raises severity to
    // medium.
    tools.add("codesign", "", 1, "/usr/bin/env: code object is not signed at all\n");
    const auto unsignedItem =
        PersistenceInspector::inspectPlist(agents("signed.plist"), K::userLaunchAgent, true);
    EXPECT_EQ(unsignedItem.signer, std::nullopt);
    EXPECT_EQ(unsignedItem.findings, std::vector<std::string>{unsignedFinding});
    EXPECT_EQ(unsignedItem.severity, S::medium);
}

TEST_F(PersistenceInspectorTest, CodeSignatureReadsSignerAndTeam) {
    struct Case {
        const char* name;
        int status;
        std::string err;
        std::string out;
        PersistenceInspector::Signature expected;
    };
    // Each expected value is signer, team, and the reason the signature could not be read. The
    // first Authority line wins, standard error is read before standard output, and the team can
    // come from the later stream (T2). "Signature=adhoc" gives the signer "ad-hoc". Only status 1
    // with the not-signed answer means unsigned (an empty signature with no reason); any other
    // failure only gives a reason.
    const Case cases[] = {
        {"developer certificate",
         0,
         "Authority=Developer ID Application: A\nAuthority=Apple Root CA\n"
         "TeamIdentifier=TEAM123\n",
         "",
         {"Developer ID Application: A", "TEAM123"}},
        {"team not set", 0, "Authority=Dev\nTeamIdentifier=not set\n", "", {"Dev", std::nullopt}},
        {"ad-hoc",
         0,
         "Identifier=tool\nSignature=adhoc\nTeamIdentifier=not set\n",
         "",
         {"ad-hoc", std::nullopt}},
        // A status 0 naming no signing authority is no answer codesign gives.
        {"signed without authority",
         0,
         "Identifier=tool\n",
         "",
         {std::nullopt, std::nullopt, "codesign gave an answer that could not be read"}},
        {"standard error comes first",
         0,
         "Authority=From stderr\n",
         "Authority=From stdout\nTeamIdentifier=T2\n",
         {"From stderr", "T2"}},
        {"empty lines are skipped", 0, "\n\nAuthority=X\n", "", {"X", std::nullopt}},
        {"its answer for unsigned code", 1, "/usr/bin/env: code object is not signed at all\n", "", {}},
        // Only that answer says the code is unsigned; any other failure leaves the signature unchecked.
        {"another failure",
         1,
         "Authority=Ignored\n",
         "",
         {std::nullopt, std::nullopt, "codesign said \u201CAuthority=Ignored\u201D"}},
        {"unsigned, said with another status",
         3,
         "/usr/bin/env: code object is not signed at all\n",
         "",
         {std::nullopt, std::nullopt,
          "codesign said \u201C/usr/bin/env: code object is not signed at all\u201D"}},
    };
    for (const auto& c : cases) {
        tools.add("codesign", c.out, c.status, c.err);
        EXPECT_EQ(PersistenceInspector::codeSignature("/usr/bin/env"), c.expected) << c.name;
    }
    // Nothing the path says can turn it into an option of the tool.
    PersistenceInspector::codeSignature("-rf");
    // A path that starts with a dash is prefixed with "./", so `codesign` cannot take it for an
    // option.
    EXPECT_EQ(tools.calls("codesign").back(), "-dvv ./-rf");
}

// A signature codesign never read is "not checked", with the reason: never the not-signed finding, never a
// raised severity, never a signer made up from nonsense.
TEST_F(PersistenceInspectorTest, SignatureCodesignNeverReadMakesNoFinding) {
    test::ShortToolLimits limits;
    const std::string unsignedAnswer = "/bin/true: code object is not signed at all\n";
    test::writePlist(agents("runner.plist"),
                     plistDict({{"Label", plistText("runner")}, {"Program", plistText("/bin/true")}}),
                     PlistFormat::xml);
    const std::string app = home.folder("Apps/Present.app");
    for (const auto& [fault, name] : test::allToolFaults()) {
        SCOPED_TRACE(name);
        // The faulty tool still carries the not-signed answer, so a finding here would show that a
        // failed run had been trusted.
        test::installFaultyTool(tools, "codesign", fault, unsignedAnswer, true, 1);
        // One login item that exists, so loginItems(true) also asks the faulty `codesign` and must
        // report the same reason.
        tools.add("osascript", app + "\n");
        const auto item =
            PersistenceInspector::inspectPlist(agents("runner.plist"), K::userLaunchAgent, true);
        EXPECT_EQ(item.signer, std::nullopt);
        EXPECT_EQ(item.signatureNotChecked, test::faultReason("codesign", fault));
        EXPECT_TRUE(item.findings.empty());
        EXPECT_EQ(item.severity, S::info);
        const auto login = PersistenceInspector::loginItems(true);
        ASSERT_EQ(login.size(), 1U);
        EXPECT_EQ(login[0].signatureNotChecked, test::faultReason("codesign", fault));
        EXPECT_TRUE(login[0].findings.empty());
        EXPECT_EQ(login[0].severity, S::info);
    }
}

// ---- Login items ------------------------------------------------------------------------------------------

TEST_F(PersistenceInspectorTest, LoginItemsAreSplitAtCommasAndRated) {
    const std::string present = home.folder("Apps/Present.app");
    const std::string gone = home.path("Apps/Gone.app");
    // Entries are split at commas and trimmed of the spaces around them, however many there are.
    tools.add("osascript", present + ", " + gone + ",  /Applications/MacKeeper.app\n");

    const auto items = PersistenceInspector::loginItems(false);
    EXPECT_EQ(tools.calls("osascript"),
              std::vector<std::string>{
                  "-e tell application \"System Events\" to get the path of every login item"});
    ASSERT_EQ(items.size(), 3U);
    // The label is the last path component. A missing app is low; a known family name on a missing
    // app adds a second finding and high.
    EXPECT_EQ(views(items), (std::vector<View>{
                                {K::loginItem, "Present.app", S::info, {}},
                                {K::loginItem, "Gone.app", S::low, {"Login item points to a missing app"}},
                                {K::loginItem,
                                 "MacKeeper.app",
                                 S::high,
                                 {"Login item points to a missing app", "Matches a known adware/PUP family"}},
                            }));
    EXPECT_EQ(items[0].path, present);
    EXPECT_EQ(items[0].program, present);
    // A login item always runs at load and is never kept alive, whatever the app.
    EXPECT_TRUE(items[0].runAtLoad);
    EXPECT_FALSE(items[0].keepAlive);
    // The fingerprint is "login|" followed by the path, so two items never share one unless their
    // paths match.
    EXPECT_EQ(items[0].fingerprint, "login|" + present);
    EXPECT_EQ(items[1].fingerprint, "login|" + gone);
    EXPECT_TRUE(tools.calls("codesign").empty());
}

TEST_F(PersistenceInspectorTest, LoginItemSignatureIsCheckedOnlyWhenItExists) {
    const std::string present = home.folder("Apps/Present.app");
    tools.add("osascript", present + ", /Applications/Gone.app\n");
    tools.add("codesign", "", 1, present + ": code object is not signed at all\n");
    const auto items = PersistenceInspector::loginItems(true);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].findings, std::vector<std::string>{"App is not code-signed"});
    EXPECT_EQ(items[0].severity, S::medium);
    EXPECT_EQ(items[1].findings, std::vector<std::string>{"Login item points to a missing app"});
    // Only the app that exists is sign-checked; its unsigned answer gives the app finding and
    // medium.
    EXPECT_EQ(tools.calls("codesign"), std::vector<std::string>{"-dvv " + present});
}

// A query that failed says why beside its empty list; a list that reads, even an empty one, has no reason.
TEST_F(PersistenceInspectorTest, FailedLoginItemQuerySaysWhy) {
    test::ShortToolLimits limits;
    // Redirected so read() walks an empty test folder and not the system's own launch folders.
    PersistenceInspector::setSystemLibraryForTesting(home.root() + "/system-library");
    const std::string app = home.folder("Apps/Present.app");
    for (const auto& [fault, name] : test::allToolFaults()) {
        SCOPED_TRACE(name);
        test::installFaultyTool(tools, "osascript", fault, app + "\n");
        const auto reading = PersistenceInspector::readLoginItems(false);
        EXPECT_TRUE(reading.items.empty());
        EXPECT_EQ(reading.failure, test::faultReason("osascript", fault));
        // The full read carries the same reason as loginItemsFailure, beside its other lists.
        EXPECT_EQ(PersistenceInspector::read(home.paths(), false).loginItemsFailure,
                  test::faultReason("osascript", fault));
    }
    tools.add("osascript", "/Applications/A.app", 1, "Not authorised to send Apple events to System Events.");
    EXPECT_EQ(PersistenceInspector::readLoginItems(false).failure,
              "osascript said \u201CNot authorised to send Apple events to System Events.\u201D");
    tools.add("osascript", " \n");
    // An answer of whitespace alone is a list with no items, not a failure.
    EXPECT_EQ(PersistenceInspector::readLoginItems(false).failure, std::nullopt);
    tools.add("osascript", app + "\n");
    const auto read = PersistenceInspector::readLoginItems(false);
    EXPECT_EQ(read.failure, std::nullopt);
    EXPECT_EQ(read.items.size(), 1U);
}

TEST_F(PersistenceInspectorTest, FailedLoginItemQueryGivesNone) {
    // Missing tool, refused request and empty answer all give no items.
    EXPECT_TRUE(PersistenceInspector::loginItems(true).empty()); // no osascript at all
    tools.add("osascript", "/Applications/A.app", 1, "Not authorised to send Apple events to System Events.");
    EXPECT_TRUE(PersistenceInspector::loginItems(true).empty());
    tools.add("osascript", " \n");
    EXPECT_TRUE(PersistenceInspector::loginItems(true).empty());
}

// An answer that is no list of paths is no answer: noise never becomes login items, let alone findings.
TEST_F(PersistenceInspectorTest, LoginItemAnswerThatDoesNotReadGivesNone) {
    const std::string answers[] = {
        std::string("\x01\xff\xfe, \x80\x7f garbage,\x02", 17),
        "/Applications/Real.app, not a path",
        "/Applications/Real.app, /Applications/Bro\x01ken.app",
    };
    for (const std::string& answer : answers) {
        tools.add("osascript", answer);
        // One entry that is not a readable path discards the whole answer, including the real app
        // listed beside it.
        EXPECT_TRUE(PersistenceInspector::loginItems(true).empty()) << answer;
    }
}

// ---- Browser extensions -----------------------------------------------------------------------------------

TEST_F(PersistenceInspectorTest, ExtensionRulesFollowPermissionsAndManifest) {
    struct Case {
        const char* name;
        std::string browser;
        std::string id;
        std::string manifest;
        std::string label;
        S severity;
        std::vector<std::string> findings;
    };
    const std::string broad = "Can read and change data on every website";
    const std::string traffic = "Can intercept or rewrite web traffic";
    // The label is the manifest name, then in brackets the first component of the browser's
    // folder, or the whole name for a one-level folder. Any-site host patterns give the broad
    // finding (low); request interception adds the traffic finding and medium only alongside broad
    // access, so it alone stays info. The settings-override key makes it high even when null.
    // Non-text entries are ignored. A localised "__MSG_" name or a non-text name falls back to the
    // id.
    const Case cases[] = {
        {"all urls and webRequest",
         "Google/Chrome",
         "aaaa",
         R"({"name":"Tab Helper","permissions":["webRequest","storage"],"host_permissions":["<all_urls>"]})",
         "Tab Helper (Google)",
         S::medium,
         {broad, traffic}},
        {"webRequest alone",
         "Google/Chrome",
         "bbbb",
         R"({"name":"Quiet","permissions":["webRequest"]})",
         "Quiet (Google)",
         S::info,
         {}},
        {"broad host only",
         "BraveSoftware/Brave-Browser",
         "cccc",
         R"({"name":"Reader","host_permissions":["https://*/*", 7]})",
         "Reader (BraveSoftware)",
         S::low,
         {broad}},
        {"declarativeNetRequest",
         "Microsoft Edge",
         "dddd",
         R"({"name":"Blocker","permissions":["*://*/*","declarativeNetRequest"]})",
         "Blocker (Microsoft Edge)",
         S::medium,
         {broad, traffic}},
        {"settings override",
         "Arc/User Data",
         "eeee",
         R"({"name":"Search+","chrome_settings_overrides":null})",
         "Search+ (Arc)",
         S::high,
         {"Overrides your search engine or homepage"}},
        {"known family",
         "Vivaldi",
         "ffff",
         R"({"name":"SearchBaron Tools","permissions":"<all_urls>","host_permissions":["http://*/*"]})",
         "SearchBaron Tools (Vivaldi)",
         S::high,
         {broad, "Matches a known adware family"}},
        {"localised name",
         "Google/Chrome",
         "gggg",
         R"({"name":"__MSG_appName__"})",
         "gggg (Google)",
         S::info,
         {}},
        {"name that is no text", "Google/Chrome", "hhhh", R"({"name":42})", "hhhh (Google)", S::info, {}},
    };
    for (const auto& c : cases) {
        const std::string path = extension(c.browser, "Default", c.id, c.manifest);
        // Each pass adds one more extension and rescans, finding the case's item by its path.
        const auto items = PersistenceInspector::chromeExtensions(home.paths());
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.path == path; });
        ASSERT_NE(found, items.end()) << c.name;
        EXPECT_EQ(found->kind, K::browserExtension) << c.name;
        EXPECT_EQ(found->label, c.label) << c.name;
        EXPECT_EQ(found->severity, c.severity) << c.name;
        EXPECT_EQ(found->findings, c.findings) << c.name;
        // Extensions never reach `codesign`; their fingerprint is "ext|" followed by the extension
        // folder.
        EXPECT_EQ(found->fingerprint, "ext|" + path) << c.name;
        EXPECT_EQ(found->program, std::nullopt) << c.name;
        EXPECT_FALSE(found->runAtLoad) << c.name;
        EXPECT_FALSE(found->keepAlive) << c.name;
    }
    EXPECT_TRUE(tools.calls("codesign").empty());
}

TEST_F(PersistenceInspectorTest, ExtensionManifestComesFromTheLastVersionFolderInListingOrder) {
    const std::string root = "Library/Application Support/Google/Chrome/Default/Extensions/abc";
    for (const char* version : {"1.0_0", "2.0_0", "10.0_0", "3.1_0"}) {
        home.fileWithText(root + "/" + version + "/manifest.json",
                          std::string(R"({"name":"Version )") + version + R"("})");
    }
    // A file among the version folders is not a version and is passed over.
    home.fileWithText(root + "/not-a-folder", "x");
    std::string last;
    // The expected version is taken from the same listing, so the test holds whatever order the
    // file system gives; "10.0_0" shows that versions are not compared as numbers.
    for (const auto& child : FS::children(home.path(root))) {
        if (FS::isDirectory(child)) {
            last = FS::lastComponent(child);
        }
    }
    const auto items = PersistenceInspector::chromeExtensions(home.paths());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].label, "Version " + last + " (Google)");
}

TEST_F(PersistenceInspectorTest, ExtensionsThatCannotBeReadAreSkipped) {
    const std::string extensions = "Library/Application Support/Google/Chrome/Default/Extensions/";
    home.fileWithText(extensions + "onlyfile/manifest.json", R"({"name":"No version folder"})");
    home.fileWithText(extensions + "badjson/1.0/manifest.json", "{not json");
    home.fileWithText(extensions + "array/1.0/manifest.json", R"(["name"])");
    home.folder(extensions + "nomanifest/1.0");
    const std::string real = extension("Google/Chrome", "Other", "real", R"({"name":"Real"})");
    home.symlink(extensions + "linked", real);
    home.fileWithText("Library/Application Support/Google/Chrome/NotAProfile", "x");
    home.folder("Library/Application Support/Google/Chrome/NoExtensions");

    // Only the extension in the "Other" profile counts: a manifest outside a version folder, bad
    // or non-object JSON, a missing manifest, a linked extension folder, a profile that is a file
    // and a profile without Extensions are skipped.
    const auto items = PersistenceInspector::chromeExtensions(home.paths());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].path, real);
}

TEST_F(PersistenceInspectorTest, HostileManifestsAreSkippedWithinBudget) {
    const std::string extensions = "Library/Application Support/Google/Chrome/Default/Extensions/";
    test::makePipe(home.path(extensions + "pipe/1.0/manifest.json"));
    test::makeZeroLink(home.path(extensions + "zero/1.0/manifest.json"));
    test::makeSparse(home.path(extensions + "sparse/1.0/manifest.json"), 4LL << 30);
    // A megabyte of opening brackets is a deeply nested JSON text.
    home.fileWithText(extensions + "brackets/1.0/manifest.json", std::string(1 << 20, '['));
    const std::string real = extension("Google/Chrome", "Default", "real", R"({"name":"Real"})");
    const auto outcome = test::runIsolated([&] {
        const auto items = PersistenceInspector::chromeExtensions(home.paths());
        // The good extension is still found beside the pipe, the /dev/zero link, the sparse file
        // and the bracket file.
        return items.size() == 1 && items[0].path == real;
    });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

TEST_F(PersistenceInspectorTest, ExtensionInTwoProfilesGivesTwoItems) {
    const std::string manifest = R"({"name":"Twice"})";
    const std::string a = extension("Google/Chrome", "Default", "twice", manifest);
    const std::string b = extension("Google/Chrome", "Profile 1", "twice", manifest);
    const auto items = PersistenceInspector::chromeExtensions(home.paths());
    ASSERT_EQ(items.size(), 2U);
    EXPECT_NE(items[0].path, items[1].path);
    // The same extension in two profiles gives two items, with distinct paths and so distinct
    // fingerprints.
    EXPECT_NE(items[0].fingerprint, items[1].fingerprint);
    for (const auto& item : items) {
        EXPECT_EQ(item.label, "Twice (Google)");
        EXPECT_TRUE(item.path == a || item.path == b) << item.path;
    }
}

// ---- The whole scan ---------------------------------------------------------------------------------------

TEST_F(PersistenceInspectorTest, SortPutsHigherSeverityFirstThenLabelsDescending) {
    const auto item = [](std::string label, S severity, std::string path) {
        PersistenceItem i;
        i.label = std::move(label);
        i.severity = severity;
        i.path = std::move(path);
        return i;
    };
    std::vector<PersistenceItem> items{
        item("apple", S::low, "1"), item("Zebra", S::low, "2"),      item("M", S::medium, "3"),
        item("zebra", S::low, "4"), item("caf\u00E9", S::info, "5"), item("cafe\u0301", S::info, "6"),
        item("apple", S::low, "7"),
    };
    // Trace: medium "M" (3) comes first. The low items are ordered by descending byte value, 'z'
    // (122) > 'a' (97) > 'Z' (90): zebra (4), apple (1), apple (7), Zebra (2). The two info
    // spellings of "café" keep their order (5, 6).
    PersistenceInspector::sortItems(items);
    std::vector<std::string> order;
    for (const auto& i : items) {
        order.push_back(i.path);
    }
    // Lower-case initials sort after upper-case ones, so they come first; equal texts (also canonically
    // equal ones) keep their order.
    EXPECT_EQ(order, (std::vector<std::string>{"3", "4", "1", "7", "2", "5", "6"}));
}

TEST_F(PersistenceInspectorTest, ScanListsLaunchItemsLoginItemsAndExtensionsSorted) {
    const std::string system = home.root() + "/system-library";
    PersistenceInspector::setSystemLibraryForTesting(system);
    test::writePlist(
        agents("com.example.fine.plist"),
        plistDict({{"Label", plistText("com.example.fine")}, {"Program", plistText("/usr/bin/env")}}),
        PlistFormat::xml);
    test::writePlist(agents("com.abcdef123456.plist"), plistDict({{"Label", plistText("com.abcdef123456")}}),
                     PlistFormat::binary);
    // Only a lower-case ".plist" ending is listed, so this file and notes.txt give no items.
    test::writePlist(agents("com.example.upper.PLIST"), plistDict({}), PlistFormat::xml);
    home.fileWithText("Library/LaunchAgents/notes.txt", "x");
    // Items from the system LaunchAgents folder are of the all-users kind, and those from
    // LaunchDaemons are daemons.
    test::writePlist(
        system + "/LaunchAgents/com.example.shared.plist",
        plistDict({{"Label", plistText("com.example.shared")},
                   {"ProgramArguments", plistList({plistText("/bin/bash"), plistText("/opt/a.sh")})}}),
        PlistFormat::binary);
    test::writePlist(system + "/LaunchDaemons/com.example.daemon.plist",
                     plistDict({{"Label", plistText("com.example.daemon")},
                                {"Program", plistText("/tmp/kelvara-absent-4f1c/d")}}),
                     PlistFormat::xml);
    const std::string app = home.folder("Apps/Helper.app");
    tools.add("osascript", app + "\n");
    extension("Google/Chrome", "Default", "wide",
              R"({"name":"Wide","permissions":["webRequest"],"host_permissions":["<all_urls>"]})");

    const auto items = PersistenceInspector::scan(home.paths(), false);
    // Severity first, then labels descending: "com.abcdef123456" precedes "Wide (Google)" because
    // 'c' > 'W', and "com.example.fine" precedes "Helper.app" because 'c' > 'H'.
    EXPECT_EQ(views(items),
              (std::vector<View>{
                  {K::launchDaemon, "com.example.daemon", S::high, {missingFinding, temporaryFinding}},
                  {K::userLaunchAgent, "com.abcdef123456", S::medium, {randomFinding}},
                  {K::browserExtension,
                   "Wide (Google)",
                   S::medium,
                   {"Can read and change data on every website", "Can intercept or rewrite web traffic"}},
                  {K::systemLaunchAgent, "com.example.shared", S::low, {"Runs a script (bash)"}},
                  {K::userLaunchAgent, "com.example.fine", S::info, {}},
                  {K::loginItem, "Helper.app", S::info, {}},
              }));
    EXPECT_TRUE(tools.calls("codesign").empty());
}

TEST_F(PersistenceInspectorTest, ScanOfAnEmptyHomeFindsNothing) {
    PersistenceInspector::setSystemLibraryForTesting(home.root() + "/no-such-folder");
    // An empty home with a missing system folder gives nothing, even with signature checks on.
    EXPECT_TRUE(PersistenceInspector::scan(home.paths(), true).empty());
}

// ---- Records ----------------------------------------------------------------------------------------------

TEST_F(PersistenceInspectorTest, KindsAndSeveritiesHaveTheirRawValues) {
    const std::pair<K, const char*> kinds[] = {
        {K::userLaunchAgent, "Launch Agent (you)"}, {K::systemLaunchAgent, "Launch Agent (all users)"},
        {K::launchDaemon, "Launch Daemon (root)"},  {K::loginItem, "Login Item"},
        {K::browserExtension, "Browser Extension"},
    };
    for (const auto& [kind, raw] : kinds) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(persistenceKindFromRaw(raw), kind);
    }
    // Raw kind names are matched case-sensitively.
    EXPECT_EQ(persistenceKindFromRaw("login item"), std::nullopt);
    const std::pair<S, const char*> severities[] = {
        {S::info, "Info"}, {S::low, "Low"}, {S::medium, "Medium"}, {S::high, "High"}};
    for (const auto& [severity, text] : severities) {
        EXPECT_EQ(label(severity), text);
        // Severity raw values are integers; only 0–3 are accepted, so 4 and −1 give nothing.
        EXPECT_EQ(severityFromRaw(rawValue(severity)), severity);
    }
    EXPECT_EQ(severityFromRaw(4), std::nullopt);
    EXPECT_EQ(severityFromRaw(-1), std::nullopt);
    // Severities are ordered, with info lowest and high highest, which is how sorting puts higher
    // ones first.
    EXPECT_LT(S::low, S::medium);
}

TEST_F(PersistenceInspectorTest, ItemJsonUsesFieldNamesAndLeavesOutAbsentOnes) {
    PersistenceItem item;
    item.kind = K::launchDaemon;
    item.path = "/Library/LaunchDaemons/x.plist";
    item.label = "x";
    item.program = "/usr/bin/x";
    item.severity = S::medium;
    item.findings = {"Random-looking identifier"};
    item.fingerprint = "x|/usr/bin/x|10";
    item.runAtLoad = true;
    const nlohmann::json j = item;
    // Unset signer and team are left out, not written as null; severity is written as its number
    // (medium → 2) and kind as its raw text.
    const auto expected = nlohmann::json::parse(
        R"json({"kind":"Launch Daemon (root)","path":"/Library/LaunchDaemons/x.plist","label":"x",
                "program":"/usr/bin/x","runAtLoad":true,"keepAlive":false,"severity":2,
                "findings":["Random-looking identifier"],"fingerprint":"x|/usr/bin/x|10"})json");
    EXPECT_EQ(j, expected);
    EXPECT_EQ(j.get<PersistenceItem>(), item);

    const auto broken = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json copy = j;
        change(copy);
        return copy;
    };
    const nlohmann::json bad[] = {
        broken([](auto& b) { b["severity"] = 4; }),    broken([](auto& b) { b["severity"] = 2.0; }),
        broken([](auto& b) { b["kind"] = "Daemon"; }), broken([](auto& b) { b.erase("fingerprint"); }),
        broken([](auto& b) { b["runAtLoad"] = 1; }),
    };
    for (const auto& b : bad) {
        EXPECT_THROW(b.get<PersistenceItem>(), nlohmann::json::exception) << b.dump();
    }
}

} // namespace
} // namespace vz
