/*
 * Checks how PerformanceMonitor samples processes and memory: it parses recorded `ps` and
 * `vm_stat` text, builds the heaviest-first process list from a fake `ps`, and builds the memory
 * summary from `vm_stat`, `sysctl` and `memory_pressure`. It also signals and probes real child
 * processes. Fixture tests put fake tools in a temporary home: each `tools.add` replaces one
 * tool's answer (text, status, standard error), and `tools.calls` lists the argument lines each
 * run received. Process tests start `/bin/sleep` with posix_spawn and reap it with waitpid, so
 * `quit`, `isGone` and `processName` act on a real pid. The probe-error hook is cleared at the end
 * of its own test.
 */
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"

#include "VoradezEdad/Base/Text.hpp"

#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"
#include "Support/ToolFaults.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The current environment, passed to posix_spawn so each sleeping child gets the same variables as
// the test.
extern char** environ;

namespace vz {
namespace {

// Recorded on macOS 14: `ps -axo pid=,%cpu=,rss=,user=,comm=` pads the user column.
constexpr const char* kPsOutput =
    "    1   0.0  14448 root             /sbin/launchd\n"
    "  123   0.5   2048 root /usr/libexec/tool\n"
    "  412  12.5 524288 alice            /Applications/Safari.app/Contents/MacOS/Safari\n"
    "  413   1.0 524288 alice            "
    "/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner\n"
    "  500   0.1   4096 _windowserver    "
    "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer\n"
    "  777   0.0   1024 alice /Users/alice/My Tools/run me\n"
    "  778   0.0    512 alice            sleep\n"
    "  901   3.0  65536 alice\n"
    "  abc   1.0   1000 alice /bin/zsh\n"
    "  902   x.0   1000 alice /bin/zsh\n"
    "  903   1.0   12kb alice /bin/zsh\n";

// Recorded on an Apple silicon Mac (16 KiB pages).
constexpr const char* kVMStatOutput = "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
                                      "Pages free:                                3502.\n"
                                      "Pages active:                            234567.\n"
                                      "Pages inactive:                          223344.\n"
                                      "Pages speculative:                         1234.\n"
                                      "Pages throttled:                              0.\n"
                                      "Pages wired down:                         98765.\n"
                                      "Pages purgeable:                           4321.\n"
                                      "\"Translation faults\":                 123456789.\n"
                                      "Pages copy-on-write:                    5432101.\n"
                                      "Pages stored in compressor:              333333.\n"
                                      "Pages occupied by compressor:             44444.\n"
                                      "Decompressions:                          555555.\n"
                                      "Swapins:                                      0.\n"
                                      "Swapouts:                                     0.\n";

// Only the `used` figure matters: it is read as megabytes, so 1024.50 × 1,048,576 gives the
// 1,074,266,112 bytes expected for swapUsed.
constexpr const char* kSwapOutput = "total = 2048.00M  used = 1024.50M  free = 1023.50M  (encrypted)\n";
// The free percentage is turned into pressure used: 100 − 62 = 38, the pressurePercent expected by
// the combined memory test.
constexpr const char* kPressureOutput =
    "The system has 17179869184 (1048576 pages with a page size of 16384).\n"
    "\n"
    "System-wide memory free percentage: 62%\n";

// Rows come from lines that parse in every column; the expected rows keep the input line order,
// because the whole vector is compared.
TEST(PerformanceMonitor, ParsePSReadsRecordedOutput) {
    const auto rows = PerformanceMonitor::parsePS(kPsOutput);
    // Each row is pid, cpu, bytes (rss kilobytes × 1024, e.g. 2048 → 2,097,152), name, command,
    // user. Pids 901 (no command), "abc" (pid not a number), 902 (cpu not a number) and 903 (rss
    // "12kb") are missing, so a bad line is dropped, not zero-filled. The name is the last path
    // component, or the outermost bundle for a program inside an .app (413 → "Outer"). Pid 777
    // keeps the spaces inside its command.
    const std::vector<ProcessInfoRow> expected{
        {1, 0.0, 14448 * 1024, "launchd", "/sbin/launchd", "root"},
        {123, 0.5, 2'097'152, "tool", "/usr/libexec/tool", "root"},
        {412, 12.5, 524288LL * 1024, "Safari", "/Applications/Safari.app/Contents/MacOS/Safari", "alice"},
        {413, 1.0, 524288LL * 1024, "Outer",
         "/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner", "alice"},
        {500, 0.1, 4096LL * 1024, "WindowServer",
         "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer", "_windowserver"},
        {777, 0.0, 1024LL * 1024, "run me", "/Users/alice/My Tools/run me", "alice"},
        // The column padding before a bare command name is not part of the name.
        {778, 0.0, 512LL * 1024, "sleep", "sleep", "alice"},
    };
    EXPECT_EQ(rows, expected);
}

TEST(PerformanceMonitor, ParsePSOfNothingIsEmpty) {
    // Empty text and blank lines both give no rows rather than a row of zeros.
    EXPECT_TRUE(PerformanceMonitor::parsePS("").empty());
    EXPECT_TRUE(PerformanceMonitor::parsePS("\n\n").empty());
}

TEST(PerformanceMonitor, ParseVMStatMultipliesByTheHeadersPageSize) {
    const auto counters = PerformanceMonitor::parseVMStat(kVMStatOutput);
    // All 14 "name: number." lines after the header count, including the quoted event counter and
    // the zero swap lines; the header line itself is never a counter.
    EXPECT_EQ(counters.size(), 14u);
    // The multiplier comes from the header's "page size of 16384 bytes": 234567 pages × 16384.
    EXPECT_EQ(counters.at("Pages active"), 234567LL * 16384);
    EXPECT_EQ(counters.at("Pages wired down"), 98765LL * 16384);
    EXPECT_EQ(counters.at("Pages occupied by compressor"), 44444LL * 16384);
    // The key keeps its quotes as printed, and even this event count is multiplied by the page
    // size like the page counts.
    EXPECT_EQ(counters.at("\"Translation faults\""), 123456789LL * 16384);
    EXPECT_EQ(counters.at("Swapouts"), 0);
}

TEST(PerformanceMonitor, ParseVMStatPageSizeAndValueRules) {
    struct Case {
        std::string text;
        std::string name;
        std::optional<std::int64_t> bytes;
    };
    // Traces: 10 × 4096 = 40960 from the header; a header without a size falls back to 16384 (10 ×
    // 16384 = 163840); the trailing period is optional; leading spaces stay in the name; "1:2"
    // splits into three pieces and is rejected; "seven." is no number; the first line is always
    // skipped as header, even when it looks like a counter; a repeated name keeps its last value.
    const Case cases[] = {
        {"Mach Virtual Memory Statistics: (page size of 4096 bytes)\nPages active: 10.\n", "Pages active",
         40960},
        {"Mach Virtual Memory Statistics:\nPages active: 10.\n", "Pages active", 163840},
        {"header\nPages active:   7\n", "Pages active", 7 * 16384},
        {"header\n  Pages active:   7.\n", "  Pages active", 7 * 16384},  // the name is not trimmed
        {"header\nPages active: 1:2\n", "Pages active", std::nullopt},    // three pieces
        {"header\nPages active: seven.\n", "Pages active", std::nullopt}, // no number
        {"Pages active: 10.\n", "Pages active", std::nullopt},            // the first line is the header
        {"header\nPages active: 1.\nPages active: 2.\n", "Pages active", 2 * 16384}, // the later one wins
    };
    for (const auto& c : cases) {
        const auto counters = PerformanceMonitor::parseVMStat(c.text);
        const auto found = counters.find(c.name);
        if (c.bytes) {
            // ASSERT, not EXPECT, so a missing key stops the case before `found->second` is read
            // through the end iterator.
            ASSERT_NE(found, counters.end()) << c.text;
            EXPECT_EQ(found->second, *c.bytes) << c.text;
        } else {
            EXPECT_EQ(found, counters.end()) << c.text;
        }
    }
}

TEST(PerformanceMonitor, BelongsToMatchesPrefixesBothWaysAndEveryRowForAnEmptyName) {
    ProcessInfoRow row;
    row.user = "alongname";
    // Prefix matching works in both directions: "along" is a prefix of the row's user and the
    // row's user is a prefix of "alongnamex". The empty name matches any row.
    for (const char* user : {"alongname", "along", "alongnamex", ""}) {
        EXPECT_TRUE(row.belongsTo(user)) << user;
    }
    EXPECT_FALSE(row.belongsTo("other"));
    // Shares a long prefix with the row's user, yet neither is a prefix of the other, so there is
    // no match.
    EXPECT_FALSE(row.belongsTo("alongnamy"));
}

class PerformanceMonitorTools : public ::testing::Test {
protected:
    // Declared before `tools`: members are built in declaration order, so the fake tools folder is
    // named from a home that already exists.
    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};
};

TEST_F(PerformanceMonitorTools, ProcessesSortsByMemoryThenProcessorAndKeepsTheLimit) {
    tools.add("ps", kPsOutput);
    const auto rows = PerformanceMonitor::processes(60);
    std::vector<std::int32_t> pids;
    for (const auto& row : rows) {
        pids.push_back(row.pid);
    }
    // Trace: memory descending, then cpu descending. Pids 412 and 413 tie at 524288 KiB, and 412's
    // 12.5% beats 1.0%. Then come 1 (14448), 500 (4096), 123 (2048), 777 (1024) and 778 (512); the
    // unparsable lines are absent.
    EXPECT_EQ(pids, (std::vector<std::int32_t>{412, 413, 1, 500, 123, 777, 778}));
    // One run of `ps`, with the columns parsePS expects in that order; the trailing `=` signs ask
    // for no header line.
    EXPECT_EQ(tools.calls("ps"), (std::vector<std::string>{"-axo pid=,%cpu=,rss=,user=,comm="}));

    EXPECT_EQ(PerformanceMonitor::processes(2).size(), 2u);
    // A limit of zero or below gives an empty list rather than an error.
    EXPECT_TRUE(PerformanceMonitor::processes(0).empty());
    EXPECT_TRUE(PerformanceMonitor::processes(-1).empty());
}

TEST_F(PerformanceMonitorTools, ALongListKeepsTheSameHeaviestRowsAsOneSortOfEveryRow) {
    // Far more rows than are kept, with many ties of memory and processor, in no order: the heaviest
    // kept while reading are those one stable sort of every row would keep, ties in their line order.
    std::string answer;
    // Row i has pid 100+i, cpu (i×7) mod 5 (so 0–4) and rss 1000 + (i×37) mod 97 (so 97 values): i
    // = 1 gives pid 101, cpu 2.0, rss 1037. Ties are therefore frequent.
    for (int i = 0; i < 2000; ++i) {
        answer += std::to_string(100 + i) + " " + std::to_string((i * 7) % 5) + ".0 " +
                  std::to_string(1000 + (i * 37) % 97) + " user /bin/tool" + std::to_string(i) + "\n";
    }
    tools.add("ps", answer);
    // The reference parses the same text and stable-sorts every row, so equal memory and cpu keep
    // their line order; the kept rows must match its first `limit` entries exactly.
    auto expected = PerformanceMonitor::parsePS(answer);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return a.memoryBytes != b.memoryBytes ? a.memoryBytes > b.memoryBytes : a.cpu > b.cpu;
    });
    for (const int limit : {1, 7, 60}) {
        const auto rows = PerformanceMonitor::processes(limit);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(limit));
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin())) << limit;
    }
}

TEST_F(PerformanceMonitorTools, ProcessesIsEmptyWhenPsFails) {
    // Status 1 with a full listing still gives nothing: output from a failed run is not parsed.
    tools.add("ps", kPsOutput, 1);
    EXPECT_TRUE(PerformanceMonitor::processes(60).empty());
}

// A list ps never gave says why beside its empty rows, so "could not read" is not "no processes".
TEST_F(PerformanceMonitorTools, AProcessListPsNeverGaveSaysWhy) {
    // Stays alive until the test ends, so whatever limits it shortens hold while every fault case
    // below runs.
    test::ShortToolLimits limits;
    for (const auto& [fault, name] : test::allToolFaults()) {
        SCOPED_TRACE(name);
        // The faulty `ps` still carries the full listing, so empty rows show that its output was
        // set aside and not that nothing was printed.
        test::installFaultyTool(tools, "ps", fault, kPsOutput);
        const auto reading = PerformanceMonitor::readProcesses(60);
        EXPECT_TRUE(reading.rows.empty());
        EXPECT_EQ(reading.failure, test::faultReason("ps", fault));
        EXPECT_TRUE(PerformanceMonitor::processes(60).empty());
    }
    tools.add("ps", kPsOutput, 1, "ps: illegal option -- x\n");
    // A plain failure quotes the tool's standard error without its newline, inside curly quotes
    // after "ps said".
    EXPECT_EQ(PerformanceMonitor::readProcesses(60).failure, "ps said \u201Cps: illegal option -- x\u201D");
    tools.add("ps", kPsOutput);
    // After a good run the failure is absent and the limit still trims the rows, 3 here.
    const auto read = PerformanceMonitor::readProcesses(3);
    EXPECT_EQ(read.failure, std::nullopt);
    EXPECT_EQ(read.rows.size(), 3u);
}

TEST_F(PerformanceMonitorTools, MemoryCombinesTheFourTools) {
    tools.add("vm_stat", kVMStatOutput);
    tools.add("sysctl", kSwapOutput);
    tools.add("memory_pressure", kPressureOutput);
    const auto stats = PerformanceMonitor::memory();
    ASSERT_TRUE(stats);
    // Only required to be positive; none of the fake answers is checked as its source.
    EXPECT_GT(stats->total, 0);
    // Used memory is active + wired down + occupied by compressor, in pages × 16384; inactive,
    // speculative and purgeable pages are not counted.
    EXPECT_EQ(stats->used, (234567LL + 98765 + 44444) * 16384);
    // Compressed memory is the space the compressor occupies, not the larger "stored in
    // compressor" figure.
    EXPECT_EQ(stats->compressed, 44444LL * 16384);
    EXPECT_EQ(stats->swapUsed, 1'074'266'112);
    EXPECT_EQ(stats->pressurePercent, 38);
    EXPECT_EQ(tools.calls("sysctl"), (std::vector<std::string>{"-n vm.swapusage"}));
    EXPECT_EQ(tools.calls("memory_pressure"), (std::vector<std::string>{"-Q"}));
}

TEST_F(PerformanceMonitorTools, SwapAndPressureOutputRules) {
    struct Case {
        std::string swap;
        int swapStatus;
        std::string pressure;
        std::int64_t swapUsed;
        std::optional<int> pressurePercent;
    };
    // Traces: "0.00M" → 0, and "100%" free → 0 used. An unreadable "1.2.3M" counts as 0, and in
    // "5% of 80%" the first number before a % is used: 100 − 5 = 95. A figure in G is not read, so
    // 0. A `sysctl` status of 1 still yields 2 MiB, and an overflowing percentage is taken as 100
    // free, giving 0. A decimal comma is read: 379.25 × 1,048,576 = 397,672,448. "used = M" has no
    // number, so the later "3M" counts; "a%" has no number, so 7% gives 93.
    const Case cases[] = {
        {"used = 0.00M", 0, "free percentage: 100%", 0, 0},
        {"vm.swapusage: no such key", 1, "no figure here", 0, std::nullopt},
        {"used = 1.2.3M", 0, "5% of 80%", 0, 95}, // an unreadable number counts as 0; the first % wins
        {"total = 1G used = 512G", 0, "", 0, std::nullopt},
        {"used = 2M", 1, "99999999999999999999%", 2 * 1'048'576, 0}, // status not judged; unreadable is 100
        // A locale with a decimal comma.
        {"total = 2048,00M  used = 379,25M  free = 1668,75M  (encrypted)", 0, "", 397'672'448, std::nullopt},
        {"used = M used = 3M", 0, "a% 7%", 3 * 1'048'576, 93},
    };
    // `vm_stat` succeeds for every case, so memory() is present and only swap and pressure vary.
    tools.add("vm_stat", kVMStatOutput);
    for (const auto& c : cases) {
        tools.add("sysctl", c.swap, c.swapStatus);
        // Status 1 on every case, yet the percentages are still read from the text, so this tool's
        // status is not judged.
        tools.add("memory_pressure", c.pressure, 1);
        const auto stats = PerformanceMonitor::memory();
        ASSERT_TRUE(stats) << c.swap;
        EXPECT_EQ(stats->swapUsed, c.swapUsed) << c.swap;
        EXPECT_EQ(stats->pressurePercent, c.pressurePercent) << c.pressure;
    }
}

TEST_F(PerformanceMonitorTools, MemoryIsAbsentOnlyWhenVMStatFails) {
    // sysctl and memory_pressure are missing (status 127): no swap, no pressure, still a sample.
    tools.add("vm_stat", kVMStatOutput);
    const auto stats = PerformanceMonitor::memory();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->swapUsed, 0);
    EXPECT_FALSE(stats->pressurePercent);

    // Status 1 makes the whole sample absent even though the full counters are printed.
    tools.add("vm_stat", kVMStatOutput, 1);
    EXPECT_FALSE(PerformanceMonitor::memory());
}

// Output that holds none of the counters of memory in use is no reading: absent, never zero bytes in use.
TEST_F(PerformanceMonitorTools, MemoryOfOutputWithoutItsCountersIsAbsent) {
    // Empty text, bytes that form no counter lines, and a header with only free pages, which is
    // not one of the counters summed as used.
    const char* outputs[] = {"", "\x01\xff\xfe garbage\n\x80\x02",
                             "Mach Virtual Memory Statistics:\nPages free: 5.\n"};
    for (const char* output : outputs) {
        tools.add("vm_stat", output);
        EXPECT_FALSE(PerformanceMonitor::memory()) << output;
    }
    tools.add("vm_stat", "header\nPages wired down: 3.\n");
    ASSERT_TRUE(PerformanceMonitor::memory());
    // One counter of memory in use is enough; with no page size in the header, 3 pages × 16384.
    EXPECT_EQ(PerformanceMonitor::memory()->used, 3 * 16384);
}

pid_t spawnSleep() {
    // Sleeps 30 seconds, far longer than any test that kills it needs.
    const char* argv[] = {"/bin/sleep", "30", nullptr};
    pid_t pid = 0;
    // EXPECT, not ASSERT, because gtest's ASSERT macros only work in functions returning void; on
    // failure the pid stays 0, which callers reject with ASSERT_GT(pid, 1).
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
}

int signalThatEnded(pid_t pid) {
    int status = 0;
    // Reaps the child, so it leaves no zombie, and returns the signal that ended it, or 0 for a
    // normal exit.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(PerformanceMonitor, QuitSendsTermOrKillToASpawnedProcess) {
    const pid_t polite = spawnSleep();
    ASSERT_GT(polite, 1);
    // `false` asks for SIGTERM and `true` for SIGKILL, as the reaped status shows.
    EXPECT_TRUE(PerformanceMonitor::quit(polite, false));
    EXPECT_EQ(signalThatEnded(polite), SIGTERM);

    const pid_t forced = spawnSleep();
    ASSERT_GT(forced, 1);
    EXPECT_TRUE(PerformanceMonitor::quit(forced, true));
    EXPECT_EQ(signalThatEnded(forced), SIGKILL);
}

TEST(PerformanceMonitor, QuitRefusesPidsBelowTwo) {
    // kill(0) signals this process group, kill(-1) every process we may signal: never sent.
    for (const std::int32_t pid : {1, 0, -1, -12345}) {
        EXPECT_FALSE(PerformanceMonitor::quit(pid, false)) << pid;
    }
}

TEST(PerformanceMonitor, QuitOfAProcessThatIsGoneFails) {
    const pid_t pid = spawnSleep();
    ASSERT_TRUE(PerformanceMonitor::quit(pid, true));
    // Reaped first: a zombie still accepts signals, so only after collection does the pid stop
    // existing and quit fail.
    signalThatEnded(pid);
    EXPECT_FALSE(PerformanceMonitor::quit(pid, false));
}

TEST_F(PerformanceMonitorTools, ProcessNameFollowsTheRowRuleForOnePid) {
    struct Case {
        std::int32_t pid;
        int psStatus;
        std::optional<std::string> name;
    };
    // Every case reuses the recorded listing: a pid missing from it gives no name even with status
    // 0, and status 1 gives none even though the pid is listed.
    const Case cases[] = {
        {412, 0, "Safari"},     // a bundle's helper is named after the bundle, as in the list
        {777, 0, "run me"},     // spaces inside the command stay
        {555, 0, std::nullopt}, // `ps` printed other pids only
        {412, 1, std::nullopt}, // `ps -p` ends with 1 when there is no such process
    };
    for (const auto& c : cases) {
        tools.add("ps", kPsOutput, c.psStatus);
        EXPECT_EQ(PerformanceMonitor::processName(c.pid), c.name) << c.pid;
    }
    // One pid is asked for with `-p` and the same columns as the full list, so the same row rule
    // names it.
    EXPECT_EQ(tools.calls("ps").front(), "-p 412 -o pid=,%cpu=,rss=,user=,comm=");

    const auto callsBefore = tools.calls("ps").size();
    for (const std::int32_t pid : {0, -1}) {
        EXPECT_FALSE(PerformanceMonitor::processName(pid)) << pid;
    }
    // Pids 0 and −1 are answered without running `ps` at all, so the call count is unchanged.
    EXPECT_EQ(tools.calls("ps").size(), callsBefore);
}

TEST_F(PerformanceMonitorTools, ProcessNameOfALiveAndAnEndedProcessWithTheRealPs) {
    // Lets the tool search fall through to the system folders, where the real `ps` is, since no
    // fake one was added.
    tools.alsoSearch("/bin");
    tools.alsoSearch("/usr/bin");
    const pid_t pid = spawnSleep();
    ASSERT_GT(pid, 1);
    // This platform's `ps` pads the user column and prints bare command names; the row rule keeps the
    // padding, so only the trimmed name is compared.
    const auto name = PerformanceMonitor::processName(pid);
    ASSERT_TRUE(name);
    EXPECT_EQ(Text::trim(*name), "sleep");
    ASSERT_TRUE(PerformanceMonitor::quit(pid, true));
    signalThatEnded(pid);
    // Once killed and reaped, the real `ps -p` finds nothing, so there is no name.
    EXPECT_FALSE(PerformanceMonitor::processName(pid));
}

TEST(PerformanceMonitor, IsGoneOnlyWhenTheProbeFindsNoSuchProcess) {
    const pid_t pid = spawnSleep();
    ASSERT_GT(pid, 1);
    // A live child is not gone; after it is killed and reaped, the probe finds no such process.
    EXPECT_FALSE(PerformanceMonitor::isGone(pid));
    ASSERT_TRUE(PerformanceMonitor::quit(pid, true));
    signalThatEnded(pid);
    EXPECT_TRUE(PerformanceMonitor::isGone(pid));

    for (const std::int32_t small : {1, 0, -1}) {
        // Pids below 2 are never reported gone, whatever a probe of them would say.
        EXPECT_FALSE(PerformanceMonitor::isGone(small)) << small;
    }
}

// A process that ended but whose parent has not collected it yet is a zombie: it has quit.
TEST(PerformanceMonitor, IsGoneCountsAZombieAsGone) {
    struct Case {
        const char* label;
        bool ended;
        bool collected;
        bool gone;
    };
    const Case cases[] = {
        {"running", false, false, false},
        {"a zombie", true, false, true},
        {"collected", true, true, true},
    };
    for (const Case& c : cases) {
        const pid_t pid = spawnSleep();
        ASSERT_GT(pid, 1);
        if (c.ended) {
            ASSERT_TRUE(PerformanceMonitor::quit(pid, true));
            siginfo_t info{};
            // Waits for the end and leaves the process to be collected later.
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | (c.collected ? 0 : WNOWAIT)),
                      0);
        }
        // A zombie counts as gone although its pid still exists until it is collected.
        EXPECT_EQ(PerformanceMonitor::isGone(pid), c.gone) << c.label;
        if (!c.collected) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

TEST(PerformanceMonitor, CurrentLoginIsTheEffectiveUsersName) {
    // The name comes from the effective user id, not the real one.
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(PerformanceMonitor::currentLogin(), entry->pw_name);
}

TEST(PerformanceMonitor, IsGoneReadsOnlyESRCHAsGone) {
    struct Case {
        int error;
        bool gone;
    };
    const Case cases[] = {{ESRCH, true}, {EPERM, false}, {0, false}, {EINVAL, false}};
    // A pid that surely exists and one that surely does not: the simulated answer decides either way.
    for (const std::int32_t pid : {static_cast<std::int32_t>(::getpid()), 999'999'999}) {
        for (const auto& c : cases) {
            // Replaces the error the probe sees: only ESRCH means gone, while EPERM (exists but
            // not ours), 0 and EINVAL all count as still there.
            PerformanceMonitor::setProbeErrorForTesting(c.error);
            EXPECT_EQ(PerformanceMonitor::isGone(pid), c.gone) << pid << " errno " << c.error;
        }
    }
    // Cleared so later probes are real; the next line confirms the test's own process then reads
    // as alive.
    PerformanceMonitor::setProbeErrorForTesting(std::nullopt);
    EXPECT_FALSE(PerformanceMonitor::isGone(::getpid()));
}

} // namespace
} // namespace vz
