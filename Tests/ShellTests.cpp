/*
 * Tests Shell::run, the tool runner, and the functions built on its Result: which and
 * searchFolders for finding tools, answered and failureReason for judging and wording a run, and
 * stopAll. Most tests start tools through FakeTools, whose folder, plus any folders added with
 * alsoSearch, becomes the whole search list, or through /bin/sh with an inline script. Runs that
 * change process-wide state or may use much memory go through runIsolated, so a failure stays in a
 * child process. Time limits are measured with a steady clock and checked within a margin.
 */
#include "VoradezEdad/Core/Shell.hpp"

#include "VoradezEdad/Core/FS.hpp"

#include "Support/Eventually.hpp"
#include "Support/FakeTools.hpp"
#include "Support/Isolated.hpp"
#include "Support/TestHome.hpp"
#include "Support/ToolFaults.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using vz::test::FakeTools;
using vz::test::TestHome;
namespace Shell = vz::Shell;

namespace {

using Clock = std::chrono::steady_clock;

// Returns fractional seconds, so the time-out bounds below can be checked to a tenth of a second.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds the expected text for the large-output tests; reserving up front avoids regrowing a
// megabyte buffer on every append.
std::string repeated(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Sets PATH for one test and puts the old value back.
class PathVariable {
public:
    // Remembers PATH only if it is set, so the destructor can tell an unset PATH from an empty one
    // and restore either.
    explicit PathVariable(const std::string& value) {
        if (const char* old = std::getenv("PATH")) {
            old_ = old;
        }
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathVariable() {
        if (old_) {
            ::setenv("PATH", old_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    std::optional<std::string> old_;
};

// The folders searched before PATH, in the order searchFolders returns them. While a FakeTools is
// alive, the list is its folders instead, as WhichSearchesTheFoldersInOrder expects.
const std::vector<std::string> kFixedFolders = {"/usr/bin",
                                                "/bin",
                                                "/usr/sbin",
                                                "/sbin",
                                                "/opt/homebrew/bin",
                                                "/usr/local/bin",
                                                "/Applications/Docker.app/Contents/Resources/bin"};

} // namespace

// A tool that is not found gets status 127, empty output, "<name> not found" as the error, and
// notFound set. An absolute path that does not exist behaves the same way.
TEST(Shell, MissingToolIsStatus127WithoutStartingAnything) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    const auto notFound = [](const std::string& tool) {
        Shell::Result missing{127, "", tool + " not found"};
        missing.notFound = true;
        return missing;
    };
    EXPECT_EQ(Shell::run("kelvara-no-such-tool", {"x"}, 5), notFound("kelvara-no-such-tool"));
    EXPECT_EQ(Shell::run("ls", {}, 5).err, "ls not found"); // only the fake folder is searched
    EXPECT_EQ(Shell::run("/no/such/tool", {}, 5), notFound("/no/such/tool"));
}

// Only the runner says a tool is missing: one it found that exits with 127 by itself is no missing tool.
TEST(Shell, AToolThatExitsWith127ByItselfIsNotMissing) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    tools.add("mas", "", 127, "mas: internal error\n");
    const Shell::Result result = Shell::run("mas", {"outdated"}, 5);
    EXPECT_EQ(result.status, 127);
    EXPECT_EQ(result.err, "mas: internal error\n");
    // notFound is the only field that tells the runner's 127 apart from the tool's own.
    EXPECT_FALSE(result.notFound);
}

TEST(Shell, FixedFoldersComeBeforePath) {
    TestHome home;
    const std::string impostor = home.root() + "/impostor";
    {
        // The FakeTools is destroyed before PATH is set, so the search list below comes from the
        // fixed folders and PATH rather than from the fake folder.
        FakeTools fake(impostor);
        fake.add("ls", "not the real ls");
    }
    // Leading, doubled and trailing colons give empty PATH entries. The expected list shows they
    // are dropped, and the remaining entries follow the fixed folders in order.
    PathVariable path(":" + impostor + "::/kelvara/extra:");
    std::vector<std::string> expected = kFixedFolders;
    expected.push_back(impostor);
    expected.push_back("/kelvara/extra");
    EXPECT_EQ(Shell::searchFolders(), expected);

    const auto ls = Shell::which("ls");
    ASSERT_TRUE(ls.has_value());
    EXPECT_NE(*ls, impostor + "/ls");
    // Either location passes, since systems differ in where ls lives.
    EXPECT_TRUE(*ls == "/usr/bin/ls" || *ls == "/bin/ls") << *ls;
}

TEST(Shell, WhichSearchesTheFoldersInOrder) {
    TestHome home;
    FakeTools second(home.root() + "/second");
    second.addScript("dup", "echo second\n");
    second.addScript("onlySecond", "echo only\n");
    FakeTools first(home.root() + "/first");
    first.addScript("dup", "echo first\n");
    // first is made after second, and alsoSearch puts second behind it. So dup resolves to first's
    // copy, and run uses the same lookup.
    first.alsoSearch(home.root() + "/second");
    EXPECT_EQ(Shell::searchFolders(),
              (std::vector<std::string>{home.root() + "/first", home.root() + "/second"}));
    EXPECT_EQ(Shell::which("dup"), home.root() + "/first/dup");
    EXPECT_EQ(Shell::which("onlySecond"), home.root() + "/second/onlySecond");
    EXPECT_EQ(Shell::run("dup", {}, 5).out, "first\n");
}

// For an absolute path, which() only checks that it names an executable regular file. Plain files,
// folders, missing paths and the empty string all give nullopt.
TEST(Shell, WhichOfAnAbsolutePathNeedsAnExecutableFile) {
    TestHome home;
    const std::string plain = home.fileWithText("plain.txt", "text\n");
    EXPECT_EQ(Shell::which("/bin/sh"), "/bin/sh");
    EXPECT_EQ(Shell::which(plain), std::nullopt);
    EXPECT_EQ(Shell::which(home.home()), std::nullopt); // a folder
    EXPECT_EQ(Shell::which(home.path("missing")), std::nullopt);
    EXPECT_EQ(Shell::which(""), std::nullopt);
}

// Arguments reach the tool without shell expansion: "a b" stays one word, "*" and "$HOME" stay
// literal, and the empty string is kept. "sh" fills $0 for sh -c, and exit status 3 makes ok()
// false.
TEST(Shell, CollectsBothOutputsAndTheExitStatusWithArgumentsPassedAsIs) {
    const auto result = Shell::run(
        "/bin/sh", {"-c", "printf '[%s]' \"$@\"; echo err >&2; exit 3", "sh", "a b", "*", "$HOME", ""}, 10);
    EXPECT_EQ(result, (Shell::Result{3, "[a b][*][$HOME][]", "err\n"}));
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(Shell::run("/bin/sh", {"-c", "exit 0"}, 10).ok());
}

// A file marked executable that is no program fails at exec. The runner reports 126 with the
// system's error text and no output.
TEST(Shell, ToolThatCannotStartIsStatus126) {
    TestHome home;
    const std::string garbage = home.fileWithText("garbage", "not a program\n");
    ASSERT_EQ(::chmod(garbage.c_str(), 0755), 0);
    EXPECT_EQ(Shell::run(garbage, {}, 5), (Shell::Result{126, "", "Exec format error"}));
}

// With a 1.5 s limit the tool is stopped between 1.5 and 2 s. Status is -1, and the message prints
// the limit cut to whole seconds, so 1.5 shows as "1s".
TEST(Shell, TimeOutStopsTheToolAndSaysSo) {
    const auto start = Clock::now();
    const auto result = Shell::run("/bin/sleep", {"10"}, 1.5);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 2.0);
    EXPECT_EQ(result, (Shell::Result{-1, "", "/bin/sleep timed out after 1s"}));
}

// The terminate sent at the 0.5 s deadline is ignored, so the kill comes 2 s later and elapsed
// lands near 2.5 s. Output printed before the stop ("begun") is kept, and 0.5 prints as "0s".
TEST(Shell, ToolIgnoringTerminateIsKilledTwoSecondsAfterTheDeadline) {
    const auto start = Clock::now();
    // An ignored signal stays ignored across exec, so sleep itself ignores SIGTERM.
    const auto result = Shell::run("/bin/sh", {"-c", "echo begun; trap '' TERM; exec /bin/sleep 10"}, 0.5);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 2.4);
    EXPECT_LT(elapsed, 3.5);
    EXPECT_EQ(result, (Shell::Result{-1, "begun\n", "/bin/sh timed out after 0s"}));
}

// Each stream carries 1 MiB. A runner that drained one pipe to its end before reading the other
// would stall here, because the tool blocks once the unread pipe fills. Line counts follow from
// the sizes: 1048576 / 16 = 65536 and 1048576 / 2 = 524288.
TEST(Shell, LargeOutputOnBothStreamsComesBackIntact) {
    const auto result = Shell::run(
        "/bin/sh", {"-c", "yes 0123456789abcde | head -c 1048576; yes e | head -c 1048576 >&2"}, 30);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.out.size(), 1048576u);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing megabytes of both values.
    EXPECT_TRUE(result.out == repeated("0123456789abcde\n", 65536));
    EXPECT_TRUE(result.err == repeated("e\n", 524288));
}

TEST(Shell, EndlessOutputIsCutAtTheCapAndTheToolStillEnds) {
    // Of 100,000,000 bytes, only 64 MiB are kept, and the tool still runs to exit status 0. The
    // 512 MiB memory cap in the isolated child makes unbounded buffering fail there instead of in
    // the test process.
    const auto outcome = vz::test::runIsolated(
        [] {
            const auto result = Shell::run("/bin/sh", {"-c", "head -c 100000000 /dev/zero"}, 60);
            return result.status == 0 && result.out.size() == 64u * 1024 * 1024;
        },
        // The time limit only catches a run that never ends: 100 MB through a sanitizer build on a busy
        // machine can take longer than the default.
        {.memoryBytes = 512LL * 1024 * 1024, .time = std::chrono::seconds(90)});
    EXPECT_TRUE(outcome.passed()) << outcome;
}

// The stray bytes 0xFF on stdout and 0xC0 on stderr each become U+FFFD (EF BF BD in UTF-8), and
// the valid bytes around them are kept.
TEST(Shell, InvalidUtf8IsRepaired) {
    const auto result = Shell::run("/bin/sh", {"-c", "printf 'a\\377b\\n'; printf '\\300' >&2"}, 10);
    EXPECT_EQ(result, (Shell::Result{0,
                                     "a\xEF\xBF\xBD"
                                     "b\n",
                                     "\xEF\xBF\xBD"}));
}

// The 16 runs overlap through their 0.3 s sleep, and each result must hold only its own index, so
// no output crosses between concurrent runs.
TEST(Shell, ParallelRunsStaySeparate) {
    constexpr int count = 16;
    std::vector<Shell::Result> results(count);
    {
        // The jthreads join when this block ends, so every result is written before the loop below
        // reads it.
        std::vector<std::jthread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&results, i] {
                results[static_cast<std::size_t>(i)] = Shell::run(
                    "/bin/sh",
                    {"-c", "printf 'run %s' \"$1\"; sleep 0.3; printf ' done' >&2", "sh", std::to_string(i)},
                    20);
            });
        }
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)],
                  (Shell::Result{0, "run " + std::to_string(i), " done"}));
    }
}

TEST(Shell, RunsLeaveNoDescriptorsOrZombiesBehind) {
    // Counts entries under /proc/self/fd. The count must match after normal, failing, timed-out
    // and missing-tool runs, so no pipe end is left open.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    for (int i = 0; i < 10; ++i) {
        Shell::run("/bin/sh", {"-c", "echo x; exit 1"}, 10);
    }
    Shell::run("/bin/sleep", {"5"}, 0.1);
    Shell::run("/kelvara/none", {}, 1);
    EXPECT_EQ(openDescriptors(), before);
    // Every child was reaped: there is none left to wait for.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The shell exits at once with status 2, but its background sleep keeps the output pipe open. The
// runner gives up after 5 s (checked at 4.9–5.9 s), keeps status 2, discards "started", and
// reports unreadable output.
TEST(Shell, BackgroundChildHoldingThePipeGivesUpAfterFiveSeconds) {
    const auto start = Clock::now();
    const auto result = Shell::run("/bin/sh", {"-c", "/bin/sleep 6 & echo started; exit 2"}, 30);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 4.9);
    EXPECT_LT(elapsed, 5.9);
    EXPECT_EQ(result, (Shell::Result{2, "", "/bin/sh produced output that could not be read"}));
}

// A stop is process-wide and final, so it is tried in a child process of its own; a stop that did nothing
// would leave the child waiting for its tools past its time budget.
TEST(Shell, StopAllEndsRunningToolsAndStartsNothingAfterwards) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    tools.addScript("update", "exec sleep 30\n");
    // Ignores SIGTERM and leaves a child holding its output pipes.
    tools.addScript("maintain", "trap '' TERM\nsleep 30 &\nwhile :; do sleep 1; done\n");
    const auto outcome = vz::test::runIsolated([&] {
        std::array<Shell::Result, 2> results;
        {
            std::jthread update([&] { results[0] = Shell::run("update", {}, 600); });
            std::jthread maintain([&] { results[1] = Shell::run("maintain", {}, 600); });
            // Waits until each fake tool has logged its call, so stopAll hits two running tools
            // instead of racing their start. Returning false fails the isolated outcome.
            if (!vz::test::eventually([&] {
                    return tools.calls("update").size() == 1 && tools.calls("maintain").size() == 1;
                })) {
                return false;
            }
            Shell::stopAll();
        } // both runs have returned
        const Shell::Result later = Shell::run("update", {}, 600);
        // Both runs report stoppedStatus with "<name> was stopped", well within their 600 s
        // limits. maintain returns even though it ignores terminate and leaves a child holding its
        // pipes.
        return results[0].status == Shell::stoppedStatus && results[0].err == "update was stopped" &&
               results[1].status == Shell::stoppedStatus && results[1].err == "maintain was stopped" &&
               later == Shell::Result{Shell::stoppedStatus, "", "update was stopped"} &&
               tools.calls("update").size() == 1; // the later run started nothing
    });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

// Whatever waits on the agent's own standard input (a line typed ahead in its terminal) is never read by
// a tool: its input is the null device, so a tool that reads gets end of file at once.
TEST(Shell, ToolsReadTheNullDeviceNotTheCallersInput) {
    int typed[2];
    ASSERT_EQ(::pipe(typed), 0);
    // The line is written before run starts, so a tool reading the caller's input would find a
    // whole line waiting.
    ASSERT_EQ(::write(typed[1], "typed ahead\n", 12), 12);
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(::dup2(typed[0], STDIN_FILENO), STDIN_FILENO);
    const auto result = Shell::run(
        "/bin/sh", {"-c", "if read line; then echo \"read: $line\"; else echo 'end of file'; fi"}, 10);
    ::dup2(savedInput, STDIN_FILENO);
    for (const int fd : {savedInput, typed[0], typed[1]}) {
        ::close(fd);
    }
    EXPECT_EQ(result, (Shell::Result{0, "end of file\n", ""}));
}

// A tool killed by a signal is said to be, never read as an exit status of that number.
TEST(Shell, ToolKilledBySignalIsSaidSo) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    tools.addScript("docker", "printf 'half an answer'\nkill -9 $$\n");
    const auto result = Shell::run("docker", {}, 10);
    // status holds the signal number too, so it is signal that tells a kill from an exit with
    // status 9. answered() is false, and failureReason repeats the runner's error text.
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.signal, 9);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(Shell::answered(result));
    EXPECT_EQ(result.err, "docker was stopped by signal 9");
    EXPECT_EQ(Shell::failureReason(result, {}, "docker"), "docker was stopped by signal 9");
}

// Output past the limit is dropped; what was kept is only the start, so the run is no reading.
TEST(Shell, OutputCutAtTheLimitIsAFailedRunThatSaysSo) {
    // The first case prints 4096 bytes, exactly outputLimit, and is not cut, while one byte more
    // is.
    vz::test::ShortToolLimits limits;
    constexpr std::size_t limit = vz::test::ShortToolLimits::outputLimit;
    struct Case {
        const char* script;
        std::size_t outBytes;
        bool cut;
    };
    // Too much on stderr also cuts the run, even though stdout kept all 5 bytes of "fine\n". In
    // every case the status stays 0, yet ok() and answered() are false.
    const Case cases[] = {
        {"head -c 4096 /dev/zero", limit, false},
        {"head -c 4097 /dev/zero", limit, true},
        {"head -c 100000 /dev/zero", limit, true},
        {"echo fine; head -c 5000 /dev/zero >&2", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = Shell::run("/bin/sh", {"-c", c.script}, 10);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.size(), c.outBytes);
        EXPECT_EQ(result.outputCut, c.cut);
        EXPECT_EQ(result.ok(), !c.cut);
        EXPECT_EQ(Shell::answered(result), !c.cut);
        if (c.cut) {
            EXPECT_EQ(result.err, "/bin/sh printed more output than could be read");
            EXPECT_EQ(Shell::failureReason(result, {}, "sh"),
                      "/bin/sh printed more output than could be read");
        }
    }
}

// A tool that printed words of a refusal or a cancelled prompt, then hung, was killed or printed past the
// limit: the reason is the runner's own words, not the words it printed.
TEST(Shell, TheRunnersOwnWordsOutweighWhatTheToolPrintedBefore) {
    vz::test::ShortToolLimits limits;
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    for (const auto& [fault, name] : vz::test::allToolFaults()) {
        if (fault == vz::test::ToolFault::missing || fault == vz::test::ToolFault::garbage) {
            continue;
        }
        SCOPED_TRACE(name);
        // Each fault is written over the same name ps with a refusal text as its output, and
        // failureReason must give faultReason's words instead of that text.
        vz::test::installFaultyTool(tools, "ps", fault, "ps: Permission denied (-128)\n");
        EXPECT_EQ(Shell::failureReason(Shell::run("ps", {}, 10), {}, "ps"),
                  vz::test::faultReason("ps", fault));
    }
}

// A test's short time-out is the hanging tool's alone: a tool beside it that takes its time still answers,
// by whatever name it is called, and a hanging tool written anew as a good one is no longer cut short.
TEST(Shell, OnlyTheHangingToolIsCutShort) {
    vz::test::ShortToolLimits limits;
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    // Only this hanging ps gets the short time-out.
    vz::test::installFaultyTool(tools, "ps", vz::test::ToolFault::hanging, "");
    // Slower than the hanging tool's limit, as any tool may be on a loaded machine.
    tools.addScript("docker", "sleep 1\necho answered\n");
    const auto slow = Shell::run("docker", {}, 10);
    EXPECT_TRUE(slow.ok()) << slow.err;
    EXPECT_EQ(slow.out, "answered\n");
    for (const std::string& called : {std::string("ps"), tools.folder() + "/ps"}) {
        SCOPED_TRACE(called);
        // Whether ps is called by name or by full path, it times out. The limit is below one
        // second, so it prints as "0s".
        EXPECT_EQ(Shell::run(called, {}, 10).err, called + " timed out after 0s");
    }
    tools.addScript("ps", "sleep 1\necho answered\n");
    EXPECT_TRUE(Shell::run("ps", {}, 10).ok());
}

// Whether a tool answered for itself: its own exit status, whatever it is, is an answer; the runner's
// statuses are not.
TEST(Shell, AnsweredOnlyWhenTheToolEndedByItselfWithItsWholeOutput) {
    Shell::Result signalled{9, "", "x was stopped by signal 9"};
    signalled.signal = 9;
    Shell::Result cut{0, "", "x printed more output than could be read"};
    cut.outputCut = true;
    struct Case {
        const char* name;
        Shell::Result result;
        bool answered;
    };
    // The status numbers alone cannot decide this: the signalled result keeps 9 and the cut one
    // keeps 0, so answered has to read the signal and outputCut fields as well.
    const Case cases[] = {
        {"status 0", {0, "", ""}, true},
        {"its own failure", {1, "", "not signed"}, true},
        {"missing", {127, "", "x not found"}, false},
        {"cannot start", {126, "", "Exec format error"}, false},
        {"timed out", {-1, "", "x timed out after 1s"}, false},
        {"stopped", {Shell::stoppedStatus, "", "x was stopped"}, false},
        {"signalled", signalled, false},
        {"cut", cut, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shell::answered(c.result), c.answered) << c.name;
    }
}

// Error text wins over output, and output is used when the error text is blank; if both are blank
// the reason is "no reason given (status N)". Only the first non-empty line is kept, without its
// carriage return. Colour codes are removed and tabs become spaces. The home folder becomes ~ only
// when a slash follows it, so /Users/anna is left alone. Text is cut to 300 characters.
TEST(Shell, FailureReasonSaysWhyInWordsOnOneLine) {
    struct Case {
        Shell::Result result;
        std::string home;
        std::string reason;
    };
    const Case cases[] = {
        {{1, "ignored", "boom\n"}, "", "boom"},
        {{1, "Error: No such formula: wgett\n", ""}, "", "Error: No such formula: wgett"}, // output only
        {{1, "  \n", " \n"}, "", "no reason given (status 1)"},
        {{3, "", ""}, "", "no reason given (status 3)"},
        {{1, "", "first line\r\n\n  second line\n"}, "", "first line"},
        {{1, "", "\x1b[31mError:\x1b[0m no\tbottles"}, "", "Error: no bottles"},
        {{1, "", "rm: /Users/ann/x: Directory not empty"}, "/Users/ann", "rm: ~/x: Directory not empty"},
        {{1, "", "rm: /Users/anna/x: Directory not empty"},
         "/Users/ann",
         "rm: /Users/anna/x: Directory not empty"},
        {{-1, "", "brew timed out after 1800s"}, "", "brew timed out after 1800s"},
        {{1, "", std::string(5000, 'x')}, "", std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shell::failureReason(c.result, c.home), c.reason) << c.result.err << " | " << c.result.out;
    }
}

// One translation for every way a tool fails, read off real runs of fake tools on the search path.
TEST(Shell, FailureReasonNamesAMissingToolARefusalACancelAndWhatTheToolSaid) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    // As a maintenance task runs its line: the shell, not the runner, finds the tool missing.
    tools.addScript(
        "task", "exec /bin/sh -c '/usr/bin/kelvara-no-qlmanage -r; /usr/bin/kelvara-no-qlmanage -r cache'\n");
    tools.add("killer", "", 1, "kill: 4242: Operation not permitted\n");
    tools.add("rmer", "", 1, "rm: " + home.root() + "/x: Permission denied\n");
    tools.add("launchctl", "", 5, "Bootstrap failed: 5: Input/output error\nTry re-running as root\n");
    tools.add("silent", "", 113);
    tools.add("prompt", "", 1, "0:42: execution error: User canceled. (-128)\n");
    tools.add("admin", "", 1,
              "0:75: execution error: sh: /usr/sbin/purge: No such file or directory (127)\n");
    struct Case {
        std::string tool;
        std::string named; // the tool as the caller names it, or empty
        std::string reason;
    };
    // A missing tool reads "X is not on this system", whether the runner, a shell inside the tool,
    // or osascript's 127 text names it. "Operation not permitted" and "Permission denied" become a
    // refusal by macOS. A named tool's first line is quoted after its name, or "gave no reason"
    // when it printed nothing. osascript's -128 means a cancelled prompt.
    const Case cases[] = {
        {"qlmanage", "", "qlmanage is not on this system"},
        {"qlmanage", "qlmanage", "qlmanage is not on this system"},
        {"task", "", "kelvara-no-qlmanage is not on this system"},
        {"killer", "", "macOS refused the request (Operation not permitted)"},
        {"rmer", "rm", "macOS refused the request (Permission denied)"},
        {"launchctl", "launchctl", "launchctl said \u201CBootstrap failed: 5: Input/output error\u201D"},
        {"launchctl", "", "Bootstrap failed: 5: Input/output error"},
        {"silent", "launchctl", "launchctl gave no reason (status 113)"},
        {"prompt", "osascript", "the password prompt was cancelled"},
        {"admin", "osascript", "purge is not on this system"},
    };
    for (const Case& c : cases) {
        const Shell::Result result = Shell::run(c.tool, {}, 10);
        EXPECT_EQ(Shell::failureReason(result, home.root(), c.named), c.reason) << c.tool;
    }
}

// calls() returns one entry per run, with the arguments joined by spaces, so {"list", "a b"} logs
// as "list a b" and a call with no arguments as "". Quotes in the fixed output come back
// unchanged.
TEST(FakeTools, ToolsPrintTheirOutputAndLogTheirCalls) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    tools.add("diskutil", "line 1\nit's \"quoted\"\n", 2, "warning\n");
    tools.addScript("counter", "echo \"$#\"\n");
    EXPECT_EQ(Shell::run("diskutil", {"list", "a b"}, 10),
              (Shell::Result{2, "line 1\nit's \"quoted\"\n", "warning\n"}));
    EXPECT_EQ(Shell::run("diskutil", {}, 10).status, 2);
    EXPECT_EQ(Shell::run("counter", {"x", "y z"}, 10).out, "2\n");
    EXPECT_EQ(tools.calls("diskutil"), (std::vector<std::string>{"list a b", ""}));
    EXPECT_EQ(tools.calls("counter"), (std::vector<std::string>{"x y z"}));
    EXPECT_TRUE(tools.calls("never-called").empty());
}

// The fake osascript runs a do shell script's text and passes its output and status through, with
// or without administrator privileges or a prompt. Other scripts print nothing. While cancelling
// is on, it fails with the -128 text without running the script, which the missing marker file
// shows.
TEST(FakeTools, OsascriptRunsShellScriptsAsTheCurrentUser) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    tools.addOsascript();
    const std::string script =
        R"(do shell script "printf '%s|' \"a b\" \\\\; echo >&2 oops" with administrator privileges)";
    // The expected "a b|\|" shows the quoted words stay one argument and the four backslashes
    // reach printf as one after AppleScript and shell unescaping.
    EXPECT_EQ(Shell::run("osascript", {"-e", script}, 20), (Shell::Result{0, "a b|\\|", "oops\n"}));
    EXPECT_EQ(Shell::run("osascript", {"-e", R"(do shell script "exit 4" with prompt "Why")"}, 20).status, 4);
    EXPECT_EQ(Shell::run("osascript", {"-e", R"(display notification "hi" with title "T")"}, 20),
              (Shell::Result{0, "", ""}));

    tools.cancelOsascript(true);
    const std::string marker = home.path("ran");
    EXPECT_EQ(Shell::run("osascript", {"-e", "do shell script \"touch '" + marker + "'\""}, 20),
              (Shell::Result{1, "", "User canceled. (-128)\n"}));
    EXPECT_FALSE(vz::FS::exists(marker));
    tools.cancelOsascript(false);
    EXPECT_EQ(Shell::run("osascript", {"-e", R"(do shell script "echo back")"}, 20).out, "back\n");

    const auto calls = tools.calls("osascript");
    // All five runs are logged, including the cancelled one, so a cancel still records its call.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "-e " + script);
    EXPECT_EQ(calls[2], R"(-e display notification "hi" with title "T")");
}
