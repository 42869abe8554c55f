/*
 * Checks the fixed list of maintenance tasks and the command each one runs. Tasks that need admin
 * rights reach osascript as a `do shell script … with administrator privileges` line, and the
 * others reach `sh -c` with their script. The fixture registers logging fakes for both tools and
 * points MaintenanceTask's shell at the fake sh before each test, then clears that override
 * afterwards, so run() only ever reaches fakes. The tests cover the list's order and texts, the
 * exact argument line each tool logs, how quotes and backslashes are escaped, failures handed back
 * as results, and how tmutil's snapshot listing is read.
 */
#include "VoradezEdad/Scanning/MaintenanceTask.hpp"

#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vz {
namespace {

// Shared setup for every test below; each test gets its own home and tools folder.
class MaintenanceTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every script lands in a logging fake: nothing here purges, flushes or restarts anything.
        tools.add("sh", "");
        tools.add("osascript", "");
        MaintenanceTask::setShellForTesting(tools.folder() + "/sh");
    }
    // Clearing the override here keeps a fake or missing shell set by one test from leaking into
    // the next.
    void TearDown() override { MaintenanceTask::setShellForTesting(std::nullopt); }

    test::TestHome home;
    // Declared after `home` so that home.root() already exists when the tools folder is placed
    // inside it.
    test::FakeTools tools{home.root() + "/tools"};
};

// Position matters: rows[i] is compared with all()[i], so a reordered list fails even when every
// row is present.
TEST_F(MaintenanceTaskTest, TheEightTasksInOrder) {
    struct Row {
        const char* id;
        const char* title;
        const char* detail;
        bool needsAdmin;
    };
    const Row rows[] = {
        {"ram", "Free up inactive memory", "Purges disk cache held in RAM. Useful before heavy work.", true},
        {"dns", "Flush DNS cache", "Fixes websites that won't load after network changes.", true},
        {"ls", "Rebuild Launch Services", "Fixes duplicate or wrong apps in \u201COpen With\u201D.", false},
        {"spotlight", "Reindex Spotlight", "Fixes missing search results. Reindexing takes a while.", true},
        {"tm", "Thin local Time Machine snapshots",
         "Reclaims \u201CSystem Data\u201D held by local snapshots.", true},
        {"ql", "Reset Quick Look", "Fixes broken previews and thumbnails.", false},
        {"fonts", "Clear font caches", "Fixes garbled or missing fonts. Log out afterwards.", false},
        {"dock", "Restart Dock & Finder", "Clears a stuck Dock, Finder or Mission Control.", false},
    };
    const auto& all = MaintenanceTask::all();
    // Asserted first so the loop below never indexes `rows` past its end.
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, rows[i].id);
        EXPECT_EQ(all[i].title, rows[i].title);
        EXPECT_EQ(all[i].detail, rows[i].detail);
        EXPECT_EQ(all[i].needsAdmin, rows[i].needsAdmin) << rows[i].id;
    }
}

// Each task must add exactly one call to the tool it is mapped to, and that call's text must match
// byte for byte.
TEST_F(MaintenanceTaskTest, EachTaskReachesItsToolAsWritten) {
    // The logged line is the arguments joined by spaces, as the fake received them.
    const std::map<std::string, std::pair<std::string, std::string>> expected{
        {"ram", {"osascript", "-e do shell script \"/usr/sbin/purge\" with administrator privileges"}},
        {"dns",
         {"osascript", "-e do shell script \"/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP "
                       "mDNSResponder\" with administrator privileges"}},
        {"ls",
         {"sh", "-c /System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
                "Support/lsregister -kill -r -domain local -domain system -domain user"}},
        {"spotlight",
         {"osascript", "-e do shell script \"/usr/bin/mdutil -E /\" with administrator privileges"}},
        {"tm",
         {"osascript", "-e do shell script \"/usr/bin/tmutil thinlocalsnapshots / 999999999999 4\" with "
                       "administrator privileges"}},
        {"ql", {"sh", "-c /usr/bin/qlmanage -r; /usr/bin/qlmanage -r cache"}},
        {"fonts", {"sh", "-c /usr/bin/atsutil databases -removeUser"}},
        {"dock", {"sh", "-c /usr/bin/killall Dock; /usr/bin/killall Finder"}},
    };
    for (const auto& task : MaintenanceTask::all()) {
        const auto& [tool, line] = expected.at(task.id);
        // Calls pile up across iterations, so the count is taken before each run and only the one
        // new call is checked.
        const auto before = tools.calls(tool).size();
        const auto result = task.run();
        EXPECT_EQ(result.status, 0) << task.id;
        const auto calls = tools.calls(tool);
        ASSERT_EQ(calls.size(), before + 1) << task.id;
        EXPECT_EQ(calls.back(), line) << task.id;
    }
    // Four prompts, four plain shells: no task ever used the other way.
    EXPECT_EQ(tools.calls("osascript").size(), 4u);
    EXPECT_EQ(tools.calls("sh").size(), 4u);
}

// With no override, a non-admin task with script "true" becomes `/bin/sh -c true`. The constructor
// takes id, title, detail, needsAdmin and then script.
TEST_F(MaintenanceTaskTest, TheRealShellIsTheDefault) {
    MaintenanceTask::setShellForTesting(std::nullopt);
    const MaintenanceTask task{"x", "", "", false, "true"};
    EXPECT_EQ(task.command(), CommandSpec("/bin/sh", {"-c", "true"}));
}

TEST_F(MaintenanceTaskTest, QuotesAndBackslashesReachTheShellUnchanged) {
    // The prompt fake unescapes the AppleScript string and runs it with /bin/sh, as the system would.
    tools.addOsascript();
    const std::string out = home.root() + "/out.txt";
    // The C++ literal is the shell text printf '%s' "a\\b \"q\"" > 'out', which makes the shell
    // write a\b "q".
    const std::string script = "printf '%s' \"a\\\\b \\\"q\\\"\" > '" + out + "'";
    const MaintenanceTask task{"custom", "", "", true, script};
    // Inside the AppleScript string each backslash is doubled and each double quote gets a
    // backslash, so the shell's `a\\b` becomes `a\\\\b` and `\"` becomes `\\\"`.
    EXPECT_EQ(task.command().arguments.at(1),
              "do shell script \"printf '%s' \\\"a\\\\\\\\b \\\\\\\"q\\\\\\\"\\\" > '" + out +
                  "'\" with administrator privileges");
    ASSERT_EQ(task.run().status, 0);
    std::ifstream in(out);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file holds exactly what the shell printed, which proves that both layers of escaping
    // were undone on the way in.
    EXPECT_EQ(written, "a\\b \"q\"");
}

TEST_F(MaintenanceTaskTest, FailuresComeBackAsTheResult) {
    // The fake osascript now exits with 1 and this text on stderr. The first task ("ram") needs
    // admin, so its run goes through it.
    tools.add("osascript", "", 1, "User canceled. (-128)");
    const auto cancelled = MaintenanceTask::all().front().run();
    EXPECT_EQ(cancelled.status, 1);
    EXPECT_EQ(cancelled.err, "User canceled. (-128)");

    // A shell path that does not exist; the last task ("dock") runs through sh and is expected to
    // come back with status 127.
    MaintenanceTask::setShellForTesting(home.root() + "/no-such-shell");
    const auto missing = MaintenanceTask::all().back().run();
    EXPECT_EQ(missing.status, 127);
}

TEST_F(MaintenanceTaskTest, LocalSnapshotsAreTheLinesNamingSnapshots) {
    // A header line, a blank line and two snapshot names; the second name ends in a space.
    tools.add("tmutil", "Snapshots for disk /:\n"
                        "com.apple.TimeMachine.2024-03-01-101500.local\n"
                        "\n"
                        "com.apple.TimeMachine.2024-03-02-101500.local \n");
    // The header and blank lines are dropped and every other line is kept untouched, trailing
    // space included.
    EXPECT_EQ(MaintenanceTask::localSnapshots(),
              (std::vector<std::string>{"com.apple.TimeMachine.2024-03-01-101500.local",
                                        "com.apple.TimeMachine.2024-03-02-101500.local "}));
    // Exactly one tmutil call, with the arguments `listlocalsnapshots /`.
    EXPECT_EQ(tools.calls("tmutil"), (std::vector<std::string>{"listlocalsnapshots /"}));

    // A listing that holds only the header yields no snapshots.
    tools.add("tmutil", "Snapshots for disk /:\n", 0);
    EXPECT_TRUE(MaintenanceTask::localSnapshots().empty());
    // A failing tmutil also yields an empty list rather than an error.
    tools.add("tmutil", "", 1);
    EXPECT_TRUE(MaintenanceTask::localSnapshots().empty());
}

} // namespace
} // namespace vz
