/*
 * Tests LaunchAgentManager, which writes agent definitions as XML property lists and loads or
 * unloads them with launchctl in the user's gui/<uid> domain. Each test gets a TestHome and a
 * FakeTools folder. calls() returns the command lines a fake tool received, and scripted fakes set
 * their own exit status and output. Definitions are read back with libplist and turned into JSON
 * by asJson, so a whole dictionary, integer types included, is compared in one expectation.
 * Further tests cover LaunchctlError messages, uninstalling, removal of legacy definitions and
 * reading ProgramArguments from XML or binary lists.
 */
#include "Support/FakeTools.hpp"
#include "Support/Plists.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vz {
namespace {

using nlohmann::json;

// A property-list node read back as JSON: dictionaries, arrays, texts, booleans and integers, each
// integer marked as such so that "900" and 900 cannot be confused.
json asJson(plist_t node) {
    // Only the node types a definition is expected to hold are converted; any other becomes the
    // text "unexpected node", so a comparison with an expected dictionary fails visibly.
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        json out = json::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // plist_dict_next_item sets key to null once every item has been read, which ends the
            // loop; each key it returns is a heap copy that is freed after use.
            plist_dict_next_item(node, it, &key, &value);
            if (key == nullptr) {
                break;
            }
            out[key] = asJson(value);
            std::free(key);
        }
        // The iterator was allocated by plist_dict_new_iter and is released with free once the
        // loop ends.
        std::free(it);
        return out;
    }
    case PLIST_ARRAY: {
        json out = json::array();
        for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            out.push_back(asJson(plist_array_get_item(node, i)));
        }
        return out;
    }
    case PLIST_STRING: {
        char* text = nullptr;
        // The string comes back as an allocated copy and is freed after being copied into the
        // std::string.
        plist_get_string_val(node, &text);
        json out = std::string(text);
        std::free(text);
        return out;
    }
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return json{{"integer", value}};
    }
    default:
        return "unexpected node";
    }
}

// The definition file read back with libplist; null when it is not an XML property list.
json readDefinition(const std::string& path) {
    const auto text = AtomicFile::read(path);
    // The file must start with an XML declaration and contain a version 1.0 plist element, so a
    // binary list or any other text reads as null before libplist is asked to parse it.
    if (!text || text->find("<?xml") != 0 || text->find("<plist version=\"1.0\">") == std::string::npos) {
        return nullptr;
    }
    plist_t root = nullptr;
    // libplist takes the length as a 32-bit count.
    plist_from_xml(text->data(), static_cast<std::uint32_t>(text->size()), &root);
    // A failed parse leaves root null.
    if (root == nullptr) {
        return nullptr;
    }
    json out = asJson(root);
    // The tree is freed once converted; out holds its own copies of every value.
    plist_free(root);
    return out;
}

class LaunchAgents : public ::testing::Test {
protected:
    // tools is built in the home's tools folder. It relies on home being constructed first, which
    // holds because home is declared before tools.
    LaunchAgents() : tools(home.root() + "/tools") {}

    // The launchctl domain of the running user, for example gui/501 when the user id is 501.
    std::string domain() const { return "gui/" + std::to_string(::getuid()); }

    test::TestHome home;
    test::FakeTools tools;
    // An application path that would break a definition built from strings.
    const std::string agent = "/Applications/Tom & Jerry's <Kelvara>.app/Contents/MacOS/kelvara-agent";
};

// Comparing the whole object fails on any missing or extra key and on a wrong integer type. Both
// standard streams go to the same agent.log, and the agent path with &, ' and < must come back
// intact.
TEST_F(LaunchAgents, SchedulerDefinitionHasExactlyItsNineKeys) {
    tools.add("launchctl", "");
    LaunchAgentManager::install(agent, home.paths());
    const std::string log = home.path("Library/Logs/ztv Kelvara/agent.log");
    const json expected = {
        {"Label", "com.ztv.kelvara.agent"},
        {"ProgramArguments", {agent, "run-scheduled"}},
        {"StartInterval", {{"integer", 900}}},
        {"RunAtLoad", true},
        {"ProcessType", "Background"},
        {"LowPriorityIO", true},
        {"Nice", {{"integer", 10}}},
        {"StandardOutPath", log},
        {"StandardErrorPath", log},
    };
    EXPECT_EQ(readDefinition(home.paths().launchAgentPlist()), expected);
    EXPECT_EQ(home.paths().launchAgentPlist(), home.path("Library/LaunchAgents/com.ztv.kelvara.agent.plist"));
    // The support and log folders come first.
    EXPECT_TRUE(FS::isDirectory(home.paths().quarantineDir()));
    EXPECT_TRUE(FS::isDirectory(home.path("Library/Logs/ztv Kelvara")));
}

// The shredder has no StartInterval. KeepAlive with SuccessfulExit false tells launchd to restart
// the job only after it exits with a failure. Its Nice is 12, where the scheduler's is 10.
TEST_F(LaunchAgents, ShredderDefinitionRestartsOnlyAFailedWatch) {
    tools.add("launchctl", "");
    LaunchAgentManager::installShredder(agent, home.paths());
    const std::string file = home.path("Library/LaunchAgents/com.ztv.kelvara.agent.shredder.plist");
    EXPECT_EQ(LaunchAgentManager::shredderPlistURL(home.paths()), file);
    const std::string log = home.path("Library/Logs/ztv Kelvara/shredder.log");
    const json expected = {
        {"Label", "com.ztv.kelvara.agent.shredder"},
        {"ProgramArguments", {agent, "shred-watch"}},
        {"RunAtLoad", true},
        {"KeepAlive", {{"SuccessfulExit", false}}},
        {"ProcessType", "Background"},
        {"LowPriorityIO", true},
        {"Nice", {{"integer", 12}}},
        {"StandardOutPath", log},
        {"StandardErrorPath", log},
    };
    EXPECT_EQ(readDefinition(file), expected);
    EXPECT_EQ(tools.calls("launchctl"), (std::vector<std::string>{"bootout " + domain() + " " + file,
                                                                  "bootstrap " + domain() + " " + file}));
}

// The scripted launchctl appends present or absent to seen.log depending on whether its third
// argument, the definition path, exists. Two installs give absent, present, present, present: the
// first bootout runs before the file is written, each bootstrap sees the new file, and the second
// round's bootout finds the first round's file.
TEST_F(LaunchAgents, InstallBootsOutBeforeWritingAndLoading) {
    // The fake notes whether the definition existed when it was called.
    const std::string file = home.paths().launchAgentPlist();
    tools.addScript("launchctl", "if [ -e \"$3\" ]; then echo present >> '" + tools.folder() +
                                     "/seen.log'; else echo absent >> '" + tools.folder() +
                                     "/seen.log'; fi\n");
    for (int round = 0; round < 2; ++round) {
        LaunchAgentManager::install(agent, home.paths());
    }
    const std::vector<std::string> once = {"bootout " + domain() + " " + file,
                                           "bootstrap " + domain() + " " + file};
    std::vector<std::string> twice = once;
    // twice is the bootout and bootstrap pair repeated, one pair per install.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(tools.calls("launchctl"), twice);
    EXPECT_EQ(tools.calls("seen"), (std::vector<std::string>{"absent", "present", "present", "present"}));
    EXPECT_TRUE(readDefinition(file).is_object());
}

// The cases state the rules. Status 0 succeeds even with text on standard error, and status 5 with
// "service already loaded" also counts as success. Otherwise the message quotes the first line of
// standard error in curly quotes, or standard output when standard error is empty, or else the
// status in words. Status 37 with Operation not permitted is worded as a refusal by the system. A
// definition path in the text is shortened to start with ~.
TEST_F(LaunchAgents, BootstrapOutcomeDecidesSuccessAndAFailureSaysWhyInWords) {
    const std::string plist = home.paths().launchAgentPlist();
    struct Case {
        int status;
        std::string err;
        std::string out;
        std::string what; // empty: the install succeeds
    };
    const Case cases[] = {
        {0, "", "", ""},
        {0, "some warning\n", "", ""},
        {5, "Bootstrap failed: 5: Input/output error (service already loaded)\n", "", ""},
        {5, "Bootstrap failed: 5: Input/output error\n", "",
         "launchctl said \u201CBootstrap failed: 5: Input/output error\u201D"},
        {37, "Operation not permitted", "", "macOS refused the request (Operation not permitted)"},
        // Nothing on standard error: standard output, else the status in words, never a bare "launchctl:".
        {5, "", "Load failed: 5: Input/output error\n",
         "launchctl said \u201CLoad failed: 5: Input/output error\u201D"},
        {113, "", "", "launchctl gave no reason (status 113)"},
        {5, "Bootstrap failed: " + plist + "\nTry re-running as root\n", "",
         "launchctl said \u201CBootstrap failed: ~/Library/LaunchAgents/" + FS::lastComponent(plist) +
             "\u201D"},
    };
    for (const auto& c : cases) {
        // Bootout fails too; its outcome never matters.
        tools.addScript("launchctl", "if [ \"$1\" = bootout ]; then echo 'No such process' >&2; exit 3; fi\n"
                                     "printf '%s' '" +
                                         c.err + "' >&2\nprintf '%s' '" + c.out + "'\nexit " +
                                         std::to_string(c.status) + "\n");
        // An empty what means this case must install without an error.
        if (c.what.empty()) {
            EXPECT_NO_THROW(LaunchAgentManager::install(agent, home.paths())) << c.err;
            continue;
        }
        try {
            LaunchAgentManager::install(agent, home.paths());
            // Reached only when install returned normally, which is a failure for every case that
            // expects an error.
            ADD_FAILURE() << "no error for " << c.err;
        } catch (const LaunchctlError& error) {
            // The status must be the bootstrap's exit code, never bootout's 3.
            EXPECT_EQ(error.domain(), "ztv Kelvara");
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(std::string(error.what()), c.what);
        }
        // The new definition stays on disk without a loaded job.
        EXPECT_TRUE(FS::exists(plist));
    }
}

// No launchctl fake is added, and the install must report the tool as missing, with status 127 and
// a fixed message.
TEST_F(LaunchAgents, MissingLaunchctlFailsTheInstallWithStatus127) {
    try {
        LaunchAgentManager::installShredder(agent, home.paths());
        ADD_FAILURE() << "installed without launchctl";
    } catch (const LaunchctlError& error) {
        EXPECT_EQ(error.status(), 127);
        EXPECT_EQ(std::string(error.what()), "launchctl is not on this system");
    }
}

// Creating the LaunchAgents folder fails because a file stands at its path; install must throw
// Error before launchctl is ever called.
TEST_F(LaunchAgents, FailingFolderStepsThrowBeforeLaunchctlRuns) {
    tools.add("launchctl", "");
    // A file where the LaunchAgents folder belongs.
    home.fileWithText("Library/LaunchAgents", "not a folder");
    EXPECT_THROW(LaunchAgentManager::install(agent, home.paths()), Error);
    EXPECT_TRUE(tools.calls("launchctl").empty());
}

// The fake launchctl fails with 113 for every call, yet neither uninstall may throw and both
// definitions must be gone. Bootout is still called for the scheduler's definition, whose file
// never existed.
TEST_F(LaunchAgents, UninstallBootsOutAndDeletesAndNeverFails) {
    tools.add("launchctl", "", 113, "Could not find specified service\n");
    const std::string file = home.paths().launchAgentPlist();
    const std::string shredder = LaunchAgentManager::shredderPlistURL(home.paths());
    home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.shredder.plist", "<plist/>");
    LaunchAgentManager::uninstall(home.paths()); // nothing there
    LaunchAgentManager::uninstallShredder(home.paths());
    EXPECT_FALSE(FS::exists(file));
    EXPECT_FALSE(FS::exists(shredder));
    EXPECT_EQ(tools.calls("launchctl"), (std::vector<std::string>{"bootout " + domain() + " " + file,
                                                                  "bootout " + domain() + " " + shredder}));
}

// Legacy definitions are booted out and deleted only when their files exist. With none present,
// launchctl is not called. Next, only the legacy shredder goes and the current definition stays.
// Finally both legacy files exist, and the scheduler is booted out before the shredder.
TEST_F(LaunchAgents, LegacyCleanUpTouchesOnlyDefinitionsThatExist) {
    tools.add("launchctl", "");
    LaunchAgentManager::removeLegacyAgents(home.paths());
    EXPECT_TRUE(tools.calls("launchctl").empty());

    const std::string shredder =
        home.fileWithText("Library/LaunchAgents/com.morvantle.agent.shredder.plist", "x");
    const std::string ours = home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.plist", "x");
    LaunchAgentManager::removeLegacyAgents(home.paths());
    EXPECT_EQ(tools.calls("launchctl"), std::vector<std::string>{"bootout " + domain() + " " + shredder});
    EXPECT_FALSE(FS::exists(shredder));
    EXPECT_TRUE(FS::exists(ours));

    const std::string scheduler = home.fileWithText("Library/LaunchAgents/com.morvantle.agent.plist", "x");
    home.fileWithText("Library/LaunchAgents/com.morvantle.agent.shredder.plist", "x");
    LaunchAgentManager::removeLegacyAgents(home.paths());
    const auto calls = tools.calls("launchctl");
    // Three calls in total: the first is the previous round's shredder bootout.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "bootout " + domain() + " " + scheduler);
    EXPECT_EQ(calls[2], "bootout " + domain() + " " + shredder);
}

TEST_F(LaunchAgents, DictionaryTakesTheGivenInterval) {
    // plist builds the dictionary as plain JSON from the interval passed in, so StartInterval is a
    // bare number here; the installed definition above carries 900.
    const json dictionary = LaunchAgentManager::plist(agent, home.paths(), 60);
    EXPECT_EQ(dictionary.size(), 9u);
    EXPECT_EQ(dictionary.at("StartInterval"), 60);
    EXPECT_FALSE(LaunchAgentManager::shredderPlist(agent, home.paths()).contains("StartInterval"));
    // xml must refuse a JSON null, which has no property-list form.
    EXPECT_THROW(LaunchAgentManager::xml(json{{"Nothing", nullptr}}), Error);
}

// programArguments returns ProgramArguments only when the root is a dictionary and that key holds
// an array made of strings alone. Any other content gives nullopt, as does an empty or unreadable
// file, a missing path or a folder. An empty array is a valid, empty result.
TEST_F(LaunchAgents, ProgramArgumentsAreTheDefinitionsTextsOrAbsent) {
    using Arguments = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        std::function<plist_t()> root; // null: the file holds `text` instead
        std::string text;
        Arguments expected;
    };
    const Case cases[] = {
        {"texts",
         [] {
             return test::plistDict(
                 {{"ProgramArguments",
                   test::plistList({test::plistText("/a/agent"), test::plistText("run-scheduled")})}});
         },
         "", std::vector<std::string>{"/a/agent", "run-scheduled"}},
        {"empty array",
         [] {
             return test::plistDict({{"ProgramArguments", test::plistList({})}});
         },
         "", std::vector<std::string>{}},
        {"no key",
         [] {
             return test::plistDict({{"Label", test::plistText("x")}});
         },
         "", std::nullopt},
        {"not an array",
         [] {
             return test::plistDict({{"ProgramArguments", test::plistText("/a/agent")}});
         },
         "", std::nullopt},
        {"a flag among texts",
         [] {
             return test::plistDict({{"ProgramArguments", test::plistList({test::plistText("/a/agent"),
                                                                           test::plistFlag(true)})}});
         },
         "", std::nullopt},
        {"not a dictionary", [] { return test::plistList({test::plistText("/a/agent")}); }, "", std::nullopt},
        {"not a property list", nullptr, "ProgramArguments = (/a/agent)", std::nullopt},
        {"empty file", nullptr, "", std::nullopt},
    };
    // Every case is written once per format to the same path, replacing the previous file.
    for (const auto format : {test::PlistFormat::xml, test::PlistFormat::binary}) {
        for (const auto& c : cases) {
            const std::string path = home.path("Library/LaunchAgents/case.plist");
            if (c.root) {
                test::writePlist(path, c.root(), format);
            } else {
                home.fileWithText("Library/LaunchAgents/case.plist", c.text);
            }
            EXPECT_EQ(LaunchAgentManager::programArguments(path), c.expected)
                << c.name << (format == test::PlistFormat::xml ? " (XML)" : " (binary)");
        }
    }
    EXPECT_EQ(LaunchAgentManager::programArguments(home.path("Library/LaunchAgents/missing.plist")),
              std::nullopt);
    EXPECT_EQ(LaunchAgentManager::programArguments(home.folder("Library/LaunchAgents/folder.plist")),
              std::nullopt);
}

} // namespace
} // namespace vz
