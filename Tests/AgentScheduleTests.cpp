/*
 * Runs the built agent program as its own process against a test home and fake platform tools, and
 * checks what it prints, its exit status and what it leaves on disk. The tests cover command
 * words, running rules by name or id, the run lock, the rule listing with verdicts, the space
 * forecast and growth reports, hostile files, unreadable settings, failed saves and control
 * characters in echoed names. The fixture gives each test a fresh home whose tool folder replaces
 * the real system tools. Helpers write the rules, history and snapshot stores through the same
 * store types the agent reads. Logged lines start with a 21-character UTC stamp that unstamped
 * checks and strips.
 */
#include "Support/AgentProcess.hpp"
#include "Support/FakeTools.hpp"
#include "Support/FullDisk.hpp"
#include "Support/HostileFiles.hpp"
#include "Support/Isolated.hpp"
#include "Support/OtherUser.hpp"
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"
#include "Support/TestImages.hpp"

#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace vz {
namespace {

using namespace std::chrono_literals;

// Canned replies for the fake power tool: the battery reply makes an hourly rule wait for mains
// power in the rules listing, the mains reply lets a pass go on.
const char* const onBattery =
    "Now drawing from 'Battery Power'\n"
    " -InternalBattery-0 (id=4653155)\t80%; discharging; 4:10 remaining present: true\n";
const char* const onMains = "Now drawing from 'AC Power'\n";

// The stamp is date, "T", time, "Z" and a space: 10 + 1 + 8 + 1 + 1 = 21 characters, the length
// unstamped cuts off.
const std::string stampPattern = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z ";

// A line with its time stamp checked and taken off.
std::string unstamped(const std::string& line) {
    // A missing stamp is recorded as a failure, but the line is still returned; lines of 21
    // characters or fewer come back whole.
    EXPECT_TRUE(std::regex_search(line, std::regex("^" + stampPattern))) << line;
    return line.size() > 21 ? line.substr(21) : line;
}

Date now() {
    return std::chrono::system_clock::now();
}

// Truncates createdAt to whole seconds, so the rule compares equal to its copy read back from the
// rules file in the equality checks below.
ScheduleRule made(const std::string& name, ScheduleTrigger trigger, std::vector<CleanCategory> categories) {
    ScheduleRule rule(name, std::move(trigger), std::move(categories));
    rule.createdAt = wholeSeconds(rule.createdAt);
    return rule;
}

class AgentSchedule : public ::testing::Test {
protected:
    AgentSchedule() : tools(home.root() + "/tools") {}

    // Runs the agent with this test's home and fake tools, capturing status, stdout and stderr.
    test::AgentRun agent(std::vector<std::string> args) {
        return test::runAgent(home, tools, std::move(args));
    }

    void saveRules(const std::vector<ScheduleRule>& rules) { RuleStore(home.paths()).save(rules); }
    // A missing or unreadable rules file reads as no rules.
    std::vector<ScheduleRule> storedRules() const {
        return JSONStore::load<std::vector<ScheduleRule>>(home.paths().rulesFile())
            .value_or(std::vector<ScheduleRule>{});
    }

    test::TestHome home;
    test::FakeTools tools;
};

TEST_F(AgentSchedule, CommandWordsAreCaseSensitive) {
    REQUIRE_BUILT_AGENT();
    // The exact help text; a known word prints it to stdout with status 0.
    const std::string help = "ztv Kelvara agent\n"
                             "  run-scheduled | run-rule <name> | scan [--json] | clean --category <c> "
                             "[--max-risk r] [--dry-run]\n"
                             "  forecast | growth [days] | quarantine list|restore <id>|purge <id> | rules\n"
                             "  shred-watch | shred-now | shred-history\n";
    const auto asked = agent({"help"});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, help);
    // A word in another letter case is no command: refused with the help, before anything runs.
    const auto other = agent({"Rules"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err, help);
}

TEST_F(AgentSchedule, RunRuleWithoutAMatchingRule) {
    REQUIRE_BUILT_AGENT();
    const ScheduleRule rule = made("Tidy Logs", ScheduleTrigger::everyHours(6), {CleanCategory::logs});
    saveRules({rule});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string lowerID = Text::lowercased(rule.id);
    // A usage error exits 2 on stderr; a name with no match exits 1 on stdout. None of the three
    // cases touches the stored rule.
    const Case cases[] = {
        {{"run-rule"}, 2, "", "usage: run-rule <name|uuid>\n"},
        {{"run-rule", "Tidy"}, 1, "No rule named Tidy\n", ""},
        // Identifiers match only in their canonical upper-case form.
        {{"run-rule", lowerID}, 1, "No rule named " + lowerID + "\n", ""},
    };
    for (const auto& c : cases) {
        const auto run = agent(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(storedRules(), std::vector<ScheduleRule>{rule});
}

TEST_F(AgentSchedule, RunRuleFindsANameInOtherLetterCaseAndRunsIt) {
    REQUIRE_BUILT_AGENT();
    // Registers a fake notification tool that prints nothing, so the run's notification is
    // recorded instead of shown.
    tools.add("osascript", "");
    const std::string folder = home.oldLogFolder("Chatty");
    // The rule is disabled and weekly, so only the explicit request by a name in another letter
    // case can run it.
    ScheduleRule rule = made("Tidy Logs", ScheduleTrigger::weekly(1, 3, 0), {CleanCategory::logs});
    rule.enabled = false;
    saveRules({rule});

    const auto run = agent({"run-rule", "tIDY lOGS"});
    EXPECT_EQ(run.status, 0);
    const auto lines = test::linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(unstamped(lines[0]), "[Tidy Logs] running (Every Sunday at 03:00)");
    // Strips the "[Tidy Logs] " prefix to leave the result text the rule stores and notifies.
    const std::string result = unstamped(lines[1]).substr(std::string("[Tidy Logs] ").size());
    EXPECT_TRUE(result.starts_with("Freed ")) << result;
    EXPECT_FALSE(FS::exists(folder));

    const auto stored = storedRules();
    ASSERT_EQ(stored.size(), 1u);
    // The run stores lastRun and the printed result but leaves the rule disabled.
    EXPECT_TRUE(stored[0].lastRun);
    EXPECT_EQ(stored[0].lastResult, result);
    EXPECT_FALSE(stored[0].enabled);
    // Its notification went to the system.
    bool notified = false;
    for (const auto& call : tools.calls("osascript")) {
        // The notification's text is the stored result and its title carries the rule name.
        notified = notified ||
                   call == "-e display notification \"" + result + "\" with title \"ztv Kelvara: Tidy Logs\"";
    }
    EXPECT_TRUE(notified);

    // The canonical identifier finds it too.
    const auto again = agent({"run-rule", rule.id});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(test::linesOf(again.out).size(), 2u) << again.out;
}

// A fresh home has no rules.json: the built-in rule named still runs, and its run is recorded.
TEST_F(AgentSchedule, RunRuleOnAFreshHomeRunsTheBuiltInRule) {
    REQUIRE_BUILT_AGENT();
    // The built-in "Low disk emergency" rule watches the real volume the fixture home lives on.
    struct statvfs volume {};
    // Skips when less than 12% of blocks are available in integer percent, e.g. 11 of 100 blocks,
    // and when the block count is zero, which would divide by zero.
    ASSERT_EQ(::statvfs(home.root().c_str(), &volume), 0);
    if (volume.f_blocks == 0 || volume.f_bavail * 100 / volume.f_blocks < 12) {
        GTEST_SKIP() << "this machine's disk is nearly full, so the low-disk rule would run as well";
    }
    tools.add("osascript", "");
    ASSERT_FALSE(FS::exists(home.paths().rulesFile()));

    const auto run = agent({"run-rule", "Weekly deep clean"});

    EXPECT_EQ(run.status, 0);
    const auto lines = test::linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(unstamped(lines[0]), "[Weekly deep clean] running (Every Sunday at 03:00)");
    const std::string result = unstamped(lines[1]).substr(std::string("[Weekly deep clean] ").size());
    const auto stored = storedRules();
    // The run writes the four built-in rules with the named one first, and only that one gets a
    // lastRun.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].name, "Weekly deep clean");
    EXPECT_TRUE(stored[0].lastRun);
    EXPECT_EQ(stored[0].lastResult, result);
    EXPECT_FALSE(stored[1].lastRun);
}

// A rule over look-alike photos and old downloads: a 1600x1200 photo left in Downloads for 400 days and
// its half-size copy in Pictures, which names that photo as its kept copy. The old download goes as the
// rule says; the copy stays, so one of the two is always left, whichever category is cleaned first.
TEST_F(AgentSchedule, RunRuleNeverTakesALookAlikeTogetherWithItsKeptCopy) {
    REQUIRE_BUILT_AGENT();
    tools.add("osascript", "");
    // A 1600x1200 pattern saved as JPEG quality 92, and its 800x600 resize at quality 80.
    const test::RgbImage photo = test::patternImage(1600, 1200, 7);
    const std::string download = test::writeJpeg(home.path("Downloads/beach.jpg"), photo, 92);
    const std::string copy =
        test::writeJpeg(home.path("Pictures/beach-small.jpg"), test::resized(photo, 800, 600), 80);
    // 400 days makes the download old; the copy, 3 days old, is not.
    test::TestHome::setAge(download, std::chrono::hours(24 * 400));
    test::TestHome::setAge(copy, std::chrono::hours(24 * 3));
    // Both category orders are run, so the outcome cannot depend on which category is cleaned
    // first.
    for (const auto& order :
         {std::vector<CleanCategory>{CleanCategory::similarPhotos, CleanCategory::oldDownloads},
          std::vector<CleanCategory>{CleanCategory::oldDownloads, CleanCategory::similarPhotos}}) {
        ScheduleRule rule = made("Photos and downloads", ScheduleTrigger::weekly(1, 3, 0), order);
        // Lets the rule remove items rated up to review risk.
        rule.maxRisk = Risk::review;
        saveRules({rule});

        const auto run = agent({"run-rule", rule.name});

        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_FALSE(FS::exists(download)) << run.out;
        EXPECT_TRUE(FS::exists(copy)) << run.out;
        // The next order starts from the same two files.
        for (const auto& session : Quarantine(home.paths()).sessions()) {
            Quarantine(home.paths()).restore(session.id, std::nullopt);
        }
        ASSERT_TRUE(FS::exists(download));
    }
}

TEST_F(AgentSchedule, RunScheduledWhileAnotherProcessHoldsTheLock) {
    REQUIRE_BUILT_AGENT();
    // While this process holds the run lock, the pass prints one stamped skip line, exits 0 and
    // writes no rules.
    const auto held = FileLock::acquire(home.paths().lockFile());
    ASSERT_TRUE(held);
    const auto run = agent({"run-scheduled"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(
        std::regex_match(run.out, std::regex(stampPattern + "Another run is in progress; skipping\\.\n")))
        << run.out;
    EXPECT_FALSE(FS::exists(home.paths().rulesFile()));

    held->release();
    // After release, a pass runs and writes the four built-in rules.
    const auto free = agent({"run-scheduled"});
    EXPECT_EQ(free.status, 0);
    EXPECT_EQ(storedRules().size(), 4u); // the built-in rules, written by the pass
}

// Only a lock another pass holds is a pass in progress (exit 0). A lock that cannot be taken for another
// reason is said with its reason and fails the pass, and a lock file another user left in the user's own
// support folder (a run as root) never keeps the user's passes out.
TEST_F(AgentSchedule, RunScheduledSaysWhyItCouldNotTakeTheRunLock) {
    REQUIRE_BUILT_AGENT();
    // Builds the expected refusal: the lock file's path for that home in curly quotes, then the
    // system's reason text.
    const auto refusedLine = [](const std::string& home, const std::string& reason) {
        return "Couldn\u2019t take the run lock \u201c" + Paths(home).lockFile() + "\u201d: " + reason + ".";
    };
    // A lock file of root's, of mode `mode`, in a support folder handed to the user, and a pass of theirs.
    const auto leftByRoot = [](mode_t mode) {
        // Creates the support folder, hands the home to the other user, then creates the lock file
        // as this root process, so the file stays root's while the pass runs as the other user.
        return [mode](test::TestHome& home, test::FakeTools& tools, std::string&) {
            AtomicFile::makeDirectories(home.paths().supportDir());
            EXPECT_TRUE(test::giveTo(home.home(), test::otherUser));
            const int fd = ::open(home.paths().lockFile().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
            EXPECT_GE(fd, 0);
            ::close(fd);
            return test::runAgentAs(test::otherUser, home, tools, {"run-scheduled"});
        };
    };
    struct Case {
        const char* label;
        bool root;
        // Runs the pass in the home it set up, and gives the one line it must write (none: the pass ran).
        std::function<test::AgentRun(test::TestHome&, test::FakeTools&, std::string& line)> run;
        int status;
    };
    const Case cases[] = {
        {"held by another pass", false,
         [](test::TestHome& home, test::FakeTools& tools, std::string& line) {
             const auto held = FileLock::acquire(home.paths().lockFile());
             EXPECT_TRUE(held);
             line = "Another run is in progress; skipping.";
             return test::runAgent(home, tools, {"run-scheduled"});
         },
         0},
        {"a home that does not exist", false,
         [&](test::TestHome& home, test::FakeTools& tools, std::string& line) {
             const std::string missing = home.root() + "/no-such-home";
             line = refusedLine(missing, "No such file or directory");
             return test::runAgent(home, tools, {"run-scheduled"}, missing);
         },
         1},
        {"a home on a read-only volume", true,
         [&](test::TestHome& home, test::FakeTools& tools, std::string& line) {
             const std::string readOnly = home.root() + "/read-only-home";
             AtomicFile::makeDirectories(readOnly);
             // Mounts a small read-only tmpfs over the home; if mounting fails, a
             // default-constructed run is returned instead of running the agent.
             if (::mount("kelvara-test", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
                 return test::AgentRun{};
             }
             line = refusedLine(readOnly, "Read-only file system");
             auto run = test::runAgent(home, tools, {"run-scheduled"}, readOnly);
             ::umount2(readOnly.c_str(), MNT_DETACH);
             return run;
         },
         1},
        {"a lock file root left, mode 600", true, leftByRoot(0600), 0},
        {"a lock file root left, mode 644", true, leftByRoot(0644), 0},
        {"a home that is a file", false,
         [&](test::TestHome& home, test::FakeTools& tools, std::string& line) {
             const std::string file = home.fileWithText("not-a-home", "");
             line = refusedLine(file, "Not a directory");
             return test::runAgent(home, tools, {"run-scheduled"}, file);
         },
         1},
        {"a support folder the user may not write, with no lock file", true,
         [&](test::TestHome& home, test::FakeTools& tools, std::string& line) {
             AtomicFile::makeDirectories(home.paths().supportDir());
             EXPECT_TRUE(test::giveTo(home.home(), test::otherUser));
             // A support folder of mode 0555 lets the user read but not create the lock file; the
             // refusal names the lock file under the user's home.
             EXPECT_EQ(::chmod(home.paths().supportDir().c_str(), 0555), 0);
             line = refusedLine(home.home(), "Permission denied");
             return test::runAgentAs(test::otherUser, home, tools, {"run-scheduled"});
         },
         1},
        {"a support folder root made, with no lock file", true,
         [&](test::TestHome& home, test::FakeTools& tools, std::string& line) {
             AtomicFile::makeDirectories(home.paths().supportDir());
             EXPECT_TRUE(test::giveTo(home.home(), test::otherUser));
             // Root owns the support folder with mode 0755, so the user again cannot create the
             // lock file there.
             EXPECT_EQ(::chown(home.paths().supportDir().c_str(), 0, 0), 0);
             EXPECT_EQ(::chmod(home.paths().supportDir().c_str(), 0755), 0);
             line = refusedLine(home.home(), "Permission denied");
             return test::runAgentAs(test::otherUser, home, tools, {"run-scheduled"});
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Cases that need root are skipped for other users rather than failed.
        if (c.root && ::geteuid() != 0) {
            continue; // only root mounts a volume or leaves a file of another user's
        }
        // Each case gets a home and tool folder of its own, so one case's lock or mount cannot
        // reach the next.
        test::TestHome fresh;
        test::FakeTools freshTools(fresh.root() + "/tools");
        std::string line;
        const test::AgentRun run = c.run(fresh, freshTools, line);
        // A run with status -1 and no output is taken as a setup that failed and reported as such.
        if (run.status == -1 && run.out.empty()) {
            ADD_FAILURE() << "could not be set up";
            continue;
        }
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const auto rules = JSONStore::load<std::vector<ScheduleRule>>(fresh.paths().rulesFile());
        // A case with a line must print exactly that stamped line and leave no rules file; an
        // empty line means the pass ran.
        if (!line.empty()) {
            EXPECT_EQ(unstamped(run.out), line + "\n");
            EXPECT_FALSE(rules) << "nothing ran";
        } else {
            // The pass ran: it wrote the built-in rules, and no pass was said to be in progress.
            EXPECT_EQ(run.out.find("in progress"), std::string::npos) << run.out;
            EXPECT_EQ(rules.value_or(std::vector<ScheduleRule>{}).size(), 4u) << run.out << run.err;
        }
    }
}

// Every hostile kind of file at once, where the scheduled pass reads: launch definitions, stores, a
// quarantine session, browser extensions and an application's information dictionary.
void plantHostileFiles(test::TestHome& home) {
    // Creates the parent folders and writes the bytes unchanged in binary mode.
    const auto write = [&](const std::string& relative, const std::string& bytes) {
        const std::string path = home.path(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
    };
    const std::string agents = "Library/LaunchAgents/";
    int n = 0;
    for (const auto& hostile : test::hostilePlists()) {
        write(agents + "hostile" + std::to_string(++n) + ".plist", hostile.bytes);
    }
    // A label 40,000 characters long after its prefix.
    write(agents + "long.plist",
          test::binaryPlist({test::bplistText("Label"), test::bplistText("com." + std::string(40'000, 'q')),
                             test::bplistDict({0}, {1})}));
    // Bytes that are not valid UTF-8, in the file name and in the label.
    write(agents + "odd\xff.plist",
          test::binaryPlist(
              {test::bplistText("Label"), test::bplistText("com.odd\xfe"), test::bplistDict({0}, {1})}));
    test::makePipe(home.path(agents + "pipe.plist"));
    test::makeZeroLink(home.path(agents + "zero.plist"));
    // 4LL << 30 is a 4 GiB sparse file, large by size but cheap on disk.
    test::makeSparse(home.path(agents + "sparse.plist"), 4LL << 30);

    // (A settings file that cannot be read stops the pass: that case is in the agent's table of damaged
    // settings.)
    const Paths& paths = home.paths();
    test::makeZeroLink(paths.rulesFile());
    test::makeSparse(paths.support("agent-state.json"), 4LL << 30);
    // 1 MiB of opening brackets: nesting that never closes.
    write("Library/Application Support/ztv Kelvara/space-history.json", std::string(1 << 20, '['));
    test::makePipe(paths.support("growth-snapshots.json"));
    test::makePipe(paths.support("audit.jsonl"));
    // Two quarantine sessions whose manifests are a pipe and a 4 GiB sparse file.
    test::makePipe(paths.quarantineDir() + "/2020-01-01-000000-AAAA/manifest.json");
    test::makeSparse(paths.quarantineDir() + "/2020-01-02-000000-BBBB/manifest.json", 4LL << 30);

    const std::string extensions = "Library/Application Support/Google/Chrome/Default/Extensions/";
    test::makePipe(home.path(extensions + "aaaa/1.0_0/manifest.json"));
    test::makeSparse(home.path(extensions + "bbbb/1.0_0/manifest.json"), 4LL << 30);
    write(extensions + "cccc/1.0_0/manifest.json", std::string(1 << 20, '['));

    write("Applications/Amplified.app/Contents/Info.plist", test::amplifyingPlist());
    test::makePipe(home.path("Applications/Piped.app/Contents/Info.plist"));
    // 100LL << 30 is a 100 GiB sparse information dictionary.
    test::makeSparse(home.path("Applications/Huge.app/Contents/Info.plist"), 100LL << 30);
}

TEST_F(AgentSchedule, RunScheduledSurvivesAHomeFullOfHostileFiles) {
    REQUIRE_BUILT_AGENT();
    plantHostileFiles(home);
    // The agent's own memory is judged by its peak; sanitizer builds add their shadow to it.
    const auto outcome = test::runIsolated(
        [&] {
            const auto run = agent({"run-scheduled"});
            const auto list = agent({"quarantine", "list"});
            return run.status == 0 && run.peakMemoryBytes < 512LL * 1024 * 1024 && list.status == 0;
        },
        {.memoryBytes = 200LL * 1024 * 1024, .time = std::chrono::seconds(120)});
    EXPECT_TRUE(outcome.passed()) << outcome;
    // The odd label did not keep the watch from writing its baseline.
    EXPECT_TRUE(FS::isRegularFile(home.paths().support("persistence-baseline.json")));
}

TEST_F(AgentSchedule, RulesListsEachRuleWithItsVerdict) {
    REQUIRE_BUILT_AGENT();
    // On battery power, the hourly rule waits; the low-space rule's threshold of 1e9 GB is always
    // above the free space, so it runs; the disabled rule is not due.
    tools.add("pmset", onBattery);
    ScheduleRule hourly = made("Hourly", ScheduleTrigger::everyHours(1), {CleanCategory::logs});
    // A fixed epoch second, printed as UTC in the expected "last:" field; rules never run print
    // "never".
    hourly.lastRun = Date{std::chrono::seconds{1714533300}};
    hourly.lastResult = "Freed 1 MB";
    const ScheduleRule lowSpace =
        made("Low space", ScheduleTrigger::diskFreeBelowGB(1e9), {CleanCategory::logs});
    ScheduleRule off = made("Switched off", ScheduleTrigger::weekly(1, 3, 0), {CleanCategory::logs});
    off.enabled = false;
    saveRules({hourly, lowSpace, off});

    const auto run = agent({"rules"});
    EXPECT_EQ(run.status, 0);
    // A filled circle marks an enabled rule and an empty circle a disabled one.
    EXPECT_EQ(run.out,
              "\u25cf Hourly \u2014 Every 1 hour \u2014 last: 2024-05-01 03:15:00 +0000 \u2014 now: "
              "waiting(\"Waiting for AC power\")\n"
              "\u25cf Low space \u2014 When free space drops below 1000000000 GB \u2014 last: never \u2014 "
              "now: run\n"
              "\u25cb Switched off \u2014 Every Sunday at 03:00 \u2014 last: never \u2014 now: notDue\n");
    // The power state is asked for once for the whole listing.
    EXPECT_EQ(tools.calls("pmset"), std::vector<std::string>{"-g batt"});
}

// Six samples 1.1 days apart, the last an hour ago, changing by `step` bytes each.
void writeHistory(const Paths& paths, std::int64_t lastFree, std::int64_t step) {
    std::vector<SpaceSample> samples;
    const Date last = wholeSeconds(now() - 1h);
    for (int i = 0; i < 6; ++i) {
        // Sample i sits (5 - i) × 95,040 s, that is 1.1 days, before the last, so six samples span
        // 5.5 days; free space is lastFree - (5 - i) × step against a fixed 500 GB total.
        samples.push_back(SpaceSample{last - (5 - i) * 95'040s, lastFree - (5 - i) * step, 500'000'000'000});
    }
    JSONStore::save(samples, SpaceHistory(paths).url());
}

TEST_F(AgentSchedule, ForecastPrintsTrendAndFullDateWithTruncatedNumbers) {
    REQUIRE_BUILT_AGENT();
    const auto space = FS::volumeSpace(home.home());
    ASSERT_TRUE(space);
    const std::string freeLine = "^Free: .+ of " + ByteFormat::string(space->total) + "$";

    // With no history the forecast prints the free-space line and a not-enough-history line only.
    auto run = agent({"forecast"});
    EXPECT_EQ(run.status, 0);
    auto lines = test::linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(freeLine))) << lines[0];
    EXPECT_EQ(lines[1], "Not enough history yet (needs ~2 days of samples).");

    struct Case {
        std::int64_t lastFree;
        std::int64_t step;
        std::string last;
    };
    const Case cases[] = {
        {7'200'000'000, -1'650'000'000, "Predicted full in 4 days"}, // 1.5 GB a day: 4.8 days
        {90'000'000'000, 550'000'000, "Not filling up"},             // free space grows
    };
    for (const auto& c : cases) {
        writeHistory(home.paths(), c.lastFree, c.step);
        // The expected trend is taken from the library's own forecast of the same history and
        // truncated to whole bytes.
        const auto forecast = SpaceHistory(home.paths()).forecast(now());
        ASSERT_TRUE(forecast);
        run = agent({"forecast"});
        EXPECT_EQ(run.status, 0);
        lines = test::linesOf(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(freeLine))) << lines[0];
        EXPECT_EQ(lines[1], "Trend: " + ByteFormat::string(saturatingTruncate(forecast->bytesPerDay)) +
                                "/day over 5 days");
        EXPECT_EQ(lines[2], c.last);
    }
    // The last case's free space grows, and its trend prints with a minus sign.
    EXPECT_TRUE(Text::startsWith(lines[1], "Trend: -")) << lines[1];
}

TEST_F(AgentSchedule, GrowthReportsPreparedSnapshots) {
    REQUIRE_BUILT_AGENT();
    const std::string caches = home.home() + "/Library/Caches";
    const std::string big = home.home() + "/Downloads/Big";
    const Date newest = wholeSeconds(now() - 1h);
    // Snapshots 40 days, 7 days and an hour ago; Movies appears only in the newest.
    const std::vector<FolderSnapshot> snapshots = {
        {newest - 40 * 24h, {{caches, 100'000'000}, {big, 50'000'000}}},
        {newest - 7 * 24h, {{caches, 130'000'000}, {big, 50'000'000}}},
        {newest, {{caches, 200'000'000}, {big, 30'000'000}, {home.home() + "/Movies", 5'000'000}}},
    };
    JSONStore::save(snapshots, GrowthTracker(home.paths()).url());

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The default seven days compares with the 7-day-old snapshot: caches 130 → 200 is +70 MB, Big
    // 50 → 30 is -20 MB. Thirty days reaches the 40-day-old one, 100 → 200 is +100 MB. "+30" reads
    // as 30. Movies is never listed.
    const Case cases[] = {
        {{"growth"}, "+70 MB\t~/Library/Caches\n-20 MB\t~/Downloads/Big\n"},
        {{"growth", "30"}, "+100 MB\t~/Library/Caches\n-20 MB\t~/Downloads/Big\n"},
        {{"growth", "+30"}, "+100 MB\t~/Library/Caches\n-20 MB\t~/Downloads/Big\n"},
    };
    for (const auto& c : cases) {
        const auto run = agent(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out) << c.args.back();
    }
    // Plain growth reports only; it takes no snapshot.
    EXPECT_EQ(GrowthTracker(home.paths()).snapshots().size(), 3u); // none was taken

    // --snapshot measures now and reports over the default seven days.
    const auto run = agent({"growth", "--snapshot"});
    EXPECT_EQ(run.status, 0);
    const GrowthTracker tracker(home.paths());
    ASSERT_EQ(tracker.snapshots().size(), 4u);
    // The expected output is built from the tracker's own seven-day report after the new snapshot:
    // sign, size, then the path with the home shortened to "~".
    const auto report = tracker.report(7, 25);
    ASSERT_TRUE(report);
    // The report starts from the 7-day-old snapshot, not the newest.
    EXPECT_EQ(report->from, newest - 7 * 24h);
    std::string expected;
    for (const auto& entry : report->entries) {
        expected += (entry.delta() >= 0 ? "+" : "-") +
                    ByteFormat::string(entry.delta() < 0 ? -entry.delta() : entry.delta()) + "\t~" +
                    entry.path.substr(home.home().size()) + "\n";
    }
    EXPECT_EQ(run.out, expected);
}

TEST_F(AgentSchedule, GrowthWithoutHistoryTakesTheFirstSnapshot) {
    REQUIRE_BUILT_AGENT();
    // With no history, the first snapshot is taken and the user is told to come back.
    const auto run = agent({"growth", "30"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Need two snapshots; run again tomorrow.\n");
    EXPECT_EQ(GrowthTracker(home.paths()).snapshots().size(), 1u);
}

// One snapshot that does not read costs only itself, is said, and the file as it was is kept.
TEST_F(AgentSchedule, GrowthKeepsTheSnapshotsThatReadAndSaysWhatDidNot) {
    REQUIRE_BUILT_AGENT();
    const std::string caches = home.home() + "/Library/Caches";
    const Date newest = wholeSeconds(now() - 1h);
    nlohmann::json file = std::vector<FolderSnapshot>{{newest - 7 * 24h, {{caches, 100'000'000}}},
                                                      {newest, {{caches, 200'000'000}}}};
    // Inserts a middle snapshot whose sizes is a list of numbers; the two good snapshots still
    // give 100 → 200 MB, and the bad one is counted on stderr.
    file.insert(file.begin() + 1, nlohmann::json{{"date", Iso8601::format(newest - 24h)}, {"sizes", {1, 2}}});
    const std::string text = file.dump();
    home.fileWithText("Library/Application Support/ztv Kelvara/growth-snapshots.json", text);

    auto run = agent({"growth"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "+100 MB\t~/Library/Caches\n");
    EXPECT_EQ(run.err, "1 growth snapshot couldn\u2019t be read and is left out. The file will be kept aside "
                       "when the next snapshot is saved.\n");

    // Saving the next snapshot keeps the two good ones plus the new one, and moves the old file
    // aside byte for byte.
    run = agent({"growth", "--snapshot"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(GrowthTracker(home.paths()).snapshots().size(), 3u);
    const auto aside = test::keptAside(GrowthTracker(home.paths()).url());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*AtomicFile::read(aside[0]), text);
}

TEST_F(AgentSchedule, EditSavedToRulesDuringAPassSurvivesThePass) {
    REQUIRE_BUILT_AGENT();
    const std::string folder = home.oldLogFolder("Chatty");
    const ScheduleRule running = made("Tidy Logs", ScheduleTrigger::everyHours(6), {CleanCategory::logs});
    const ScheduleRule other = made("Other", ScheduleTrigger::daily(3, 0), {CleanCategory::userCaches});
    saveRules({running, other});

    // The application saves an edit while the pass runs: the machine probe comes after the rules are read.
    ScheduleRule edited = other;
    edited.name = "Other, renamed";
    edited.enabled = false;
    const ScheduleRule added = made("Added meanwhile", ScheduleTrigger::daily(5, 0), {CleanCategory::trash});
    const std::string editFile = home.root() + "/edited-rules.json";
    JSONStore::save(std::vector<ScheduleRule>{running, edited, added}, editFile);
    const std::string rulesFile = home.paths().rulesFile();
    // The fake power tool replaces the rules file by copy then rename, and reports mains power;
    // the pass must save its result on top of that edit rather than over it.
    tools.addScript("pmset", "/bin/cp '" + editFile + "' '" + rulesFile + ".new' && /bin/mv '" + rulesFile +
                                 ".new' '" + rulesFile + "'\nprintf \"%s\" \"" + onMains + "\"\n");

    const auto run = agent({"run-rule", "Tidy Logs"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(tools.calls("pmset").size(), 1u);
    EXPECT_FALSE(FS::exists(folder));
    const auto stored = storedRules();
    // The running rule gets its lastRun and result, while the edit and the added rule from the
    // other process are kept as they were saved.
    ASSERT_EQ(stored.size(), 3u) << run.out;
    EXPECT_TRUE(stored[0].lastRun);
    EXPECT_TRUE(stored[0].lastResult);
    EXPECT_EQ(stored[1], edited);
    EXPECT_EQ(stored[2], added);
}

// Settings that did not read stop a pass before it removes anything: it says why in a stamped line and in
// a notification, writes nothing and fails.
TEST_F(AgentSchedule, APassRemovesNothingOnSettingsItCouldNotRead) {
    REQUIRE_BUILT_AGENT();
    tools.add("osascript", "");
    const std::string folder = home.oldLogFolder("Chatty");
    const ScheduleRule rule = made("Tidy Logs", ScheduleTrigger::everyHours(1), {CleanCategory::logs});
    saveRules({rule});
    const std::string whole = "Nothing was removed: the settings file couldn\u2019t be read.";
    const std::string member = "Nothing was removed: some settings couldn\u2019t be read (protectedPaths).";
    struct Case {
        std::vector<std::string> args;
        std::string settings;
        std::string line;
    };
    // Truncated JSON makes the whole settings file unreadable; a null list, or an entry that is
    // not a string, makes one setting unreadable and names it.
    const Case cases[] = {
        {{"run-scheduled"}, "{\"protectedPaths\": [", whole},
        {{"run-rule", "Tidy Logs"}, "{\"protectedPaths\": null}", member},
        {{"run-rule", "Tidy Logs"}, "{\"protectedPaths\": [\"~/Library/Logs/Chatty\", {}]}", member},
    };
    for (const auto& c : cases) {
        home.fileWithText("Library/Application Support/ztv Kelvara/config.json", c.settings);
        const auto run = agent(c.args);
        // Each case exits 1 with one stamped line, notifies with the same text, removes nothing,
        // leaves the rules untouched and writes no space history.
        EXPECT_EQ(run.status, 1) << c.settings;
        const auto lines = test::linesOf(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(unstamped(lines[0]), c.line);
        EXPECT_EQ(tools.calls("osascript").back(),
                  "-e display notification \"" + c.line +
                      "\" with title \"ztv Kelvara couldn\u2019t read its settings\"");
        EXPECT_TRUE(FS::exists(folder)) << c.settings;
        EXPECT_EQ(storedRules(), std::vector<ScheduleRule>{rule}) << c.settings;
        EXPECT_FALSE(FS::exists(SpaceHistory(home.paths()).url())) << c.settings;
    }
    // With settings that read, the same rule runs.
    home.fileWithText("Library/Application Support/ztv Kelvara/config.json", "{}");
    const auto run = agent({"run-rule", "Tidy Logs"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(FS::exists(folder));
}

// A save that fails is said, and the command fails: on a full disk the rule ran but its result is not
// stored; a growth snapshot is measured but not kept.
TEST_F(AgentSchedule, AFailedSaveIsSaidAndFails) {
    REQUIRE_BUILT_AGENT();
    test::FullDisk disk(home.home()); // the whole home: the stores stay on the home's volume
    // Skips when the home cannot be put on a disk that can be filled.
    REQUIRE_FULL_DISK(disk);
    tools.add("osascript", "");
    home.oldLogFolder("Chatty");
    const ScheduleRule rule = made("Tidy Logs", ScheduleTrigger::everyHours(1), {CleanCategory::logs});
    saveRules({rule});
    // The disk is filled only after the rule is saved, so the rules file holds the rule before the
    // runs fail to save.
    disk.fill();
    struct Case {
        std::vector<std::string> args;
        std::string line; // the start of the line that says it
    };
    const Case cases[] = {
        {{"run-rule", "Tidy Logs"}, "Couldn\u2019t save \u201c" + home.paths().rulesFile() + "\u201d: "},
        {{"growth", "--snapshot"}, "Snapshot not saved: "},
    };
    for (const auto& c : cases) {
        const auto run = agent(c.args);
        EXPECT_EQ(run.status, 1) << c.args[0];
        bool said = false;
        for (const auto& line : test::linesOf(run.out)) {
            // A line may or may not carry a stamp, so the stamp is stripped only when present.
            const std::string text =
                line.size() > 21 && std::regex_search(line, std::regex("^" + stampPattern)) ? line.substr(21)
                                                                                            : line;
            said = said || (Text::startsWith(text, c.line) &&
                            text.find("No space left on device") != std::string::npos);
        }
        EXPECT_TRUE(said) << run.out;
    }
    // The failed save left the stored rule exactly as it was.
    EXPECT_EQ(storedRules(), std::vector<ScheduleRule>{rule});
}

// Names from disk or the command line reach the terminal with their control characters made visible.
TEST_F(AgentSchedule, NamesAreEchoedWithTheirControlCharactersMadeVisible) {
    REQUIRE_BUILT_AGENT();
    tools.add("osascript", "");
    const std::string evil = "Tidy\x1b]0;owned\x07\x1b[2J";
    // The expected form comes from the same display function the agent uses on names.
    const std::string shown = Text::nameForDisplay(evil);
    saveRules({made(evil, ScheduleTrigger::weekly(1, 3, 0), {CleanCategory::logs})});
    const auto listed = agent({"rules"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(Text::startsWith(listed.out, "\u25cf " + shown + " \u2014 ")) << listed.out;
    const auto ran = agent({"run-rule", evil});
    EXPECT_EQ(ran.status, 0);
    ASSERT_FALSE(test::linesOf(ran.out).empty());
    EXPECT_EQ(unstamped(test::linesOf(ran.out)[0]), "[" + shown + "] running (Every Sunday at 03:00)");
    const auto missing = agent({"run-rule", "\x1b[2Jnothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "No rule named " + Text::nameForDisplay("\x1b[2Jnothing") + "\n");
    // No escape character reaches stdout in the listing, the run, or the not-found message.
    for (const auto* run : {&listed, &ran, &missing}) {
        EXPECT_EQ(run->out.find('\x1b'), std::string::npos) << run->out;
    }
}

// Hostile rule names reach the terminal as one safe line each: in the rule list, in a rule's run, and as
// the trigger of the quarantine sessions a rule made.
TEST_F(AgentSchedule, HostileRuleNamesArePrintedAsOneSafeLineEach) {
    REQUIRE_BUILT_AGENT();
    tools.add("osascript", "");
    std::vector<ScheduleRule> rules;
    for (const auto& hostile : test::hostileNames()) {
        // Names that are not valid UTF-8 are skipped, since the rules file holds UTF-8 only.
        if (Text::isValidUtf8(hostile.name)) { // the rules file holds UTF-8 only
            rules.push_back(made("Tidy " + hostile.name, ScheduleTrigger::weekly(1, 3, 0),
                                 {CleanCategory::oldDownloads}));
            rules.back().maxRisk = Risk::review;
        }
    }
    saveRules(rules);
    // Each run must print exactly the given number of lines, each with no terminal hazard; tabs
    // are allowed only where the caller says so.
    const auto expectSafe = [](const test::AgentRun& run, std::size_t lines, bool tabs) {
        EXPECT_EQ(test::linesOf(run.out).size(), lines) << run.out;
        for (const auto& line : test::linesOf(run.out)) {
            EXPECT_EQ(test::terminalHazard(line, tabs), "") << line;
        }
    };
    const auto listed = agent({"rules"});
    EXPECT_EQ(listed.status, 0);
    expectSafe(listed, rules.size(), false);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(Text::nameForDisplay(rules[i].name));
        // A download of its own for each rule's run to quarantine, in a session named after the rule.
        test::TestHome::setAge(home.fileWithText("Downloads/old-" + std::to_string(i) + ".pdf", "old bytes"),
                               std::chrono::hours(24 * 400));
        // Runs each rule by its id and expects its two lines: running and the result.
        const auto ran = agent({"run-rule", rules[i].id});
        EXPECT_EQ(ran.status, 0);
        expectSafe(ran, 2, false);
    }
    const auto sessions = agent({"quarantine"});
    EXPECT_EQ(sessions.status, 0);
    // The quarantine listing prints one line per session, one for each rule's run, with tabs
    // allowed.
    expectSafe(sessions, rules.size(), true);
}

} // namespace
} // namespace vz
