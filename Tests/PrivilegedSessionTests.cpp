#include "Support/Eventually.hpp"
#include "Support/FakeTools.hpp"
#include "Support/Isolated.hpp"
#include "Support/LibrarySwap.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/AdminRunner.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <thread>

extern char** environ;

namespace vz::Shell {
// A failed comparison shows the result in words.
void PrintTo(const Result& result, std::ostream* out) {
    *out << "{" << result.status << ", \"" << result.out << "\", \"" << result.err << "\"}";
}
} // namespace vz::Shell

namespace vz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Op = PrivilegedSession::Operation;

using test::eventually;

// The helper's refusals as the session words them.
std::string refused(const std::string& paths) {
    return "Outside the folders administrator rights may change: " + paths;
}
const std::string badArgs = "That process may not be signalled";

pid_t spawnSleep() {
    pid_t pid = 0;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    EXPECT_EQ(::posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ), 0);
    return pid;
}

// The prompts shown, one entry per osascript call: the inline helper script spans several log lines.
std::vector<std::string> prompts(const test::FakeTools& tools) {
    std::vector<std::string> calls;
    for (const std::string& line : tools.calls("osascript")) {
        if (line.rfind("-e ", 0) == 0 || calls.empty()) {
            calls.push_back(line);
        } else {
            calls.back() += "\n" + line;
        }
    }
    return calls;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A writer on the helper's command pipe, kept open so the test can tell when the helper has gone: a
// write then fails with EPIPE because the pipe has no reader left.
class PipeWatch {
public:
    explicit PipeWatch(const std::string& cmd) : fd_(::open(cmd.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~PipeWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool attached() const { return fd_ >= 0; }
    bool readerGone() const { return ::write(fd_, "\n", 1) < 0 && errno == EPIPE; }

private:
    int fd_;
};

// Talks to the helper by hand, as another process of the user could.
std::string rawExchange(const std::string& dir, const std::string& line, const std::string& expectMark) {
    const int cmd = ::open((dir + "/cmd").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (cmd < 0) {
        return "no reader";
    }
    const std::string text = line + "\n";
    EXPECT_EQ(::write(cmd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(cmd);
    if (expectMark.empty()) {
        return "";
    }
    const int out = ::open((dir + "/out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && got.find('\n') == std::string::npos) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[512];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(out);
    return got;
}

class PrivilegedSessionTest : public ::testing::Test {
protected:
    PrivilegedSessionTest() {
        root = home.path("Library/Caches/system/");
        fs::create_directories(root);
        options.home = home.home();
        options.extraAllowedRoots = {root};
        options.idleLimitSeconds = 30;
        options.commandWaitSeconds = 1;
        options.pingAttempts = 40;
    }
    ~PrivilegedSessionTest() override { session.end(); }

    void SetUp() override {
        tools.addOsascript();
        session.setOptionsForTesting(options);
    }

    std::string dir() const { return session.directory(); }
    std::string item(const std::string& name) { return home.file("Library/Caches/system/" + name, 10); }

    // A helper that dies at once (its application is already gone): every operation falls back to its
    // one-time command.
    void helperCannotStart() {
        const pid_t gone = spawnSleep();
        ::kill(gone, SIGKILL);
        ::waitpid(gone, nullptr, 0);
        options.appPid = gone;
        options.pingAttempts = 2;
        session.setOptionsForTesting(options);
    }
    // Runs `op` through the started helper or, when `oneTime`, through the one-time command.
    Shell::Result runBy(bool oneTime, const Op& op) {
        PrivilegedSession::Options own = options;
        if (oneTime) {
            helperCannotStart();
        }
        Shell::Result result = session.run(op);
        session.end();
        options = own;
        session.setOptionsForTesting(options);
        return result;
    }

    // "<root><label>/sub/item", with "sub" a folder its owner may rename, and outside the roots the
    // folder "other" with an "item" of its own: what a swap of "sub" for a link to "other" would reach.
    struct Swap {
        std::string item;
        std::string otherItem;
        std::string aside;   // where "sub" goes when it is swapped
        std::string command; // the swap, as a shell command
    };
    Swap swapLayout(const std::string& label) {
        Swap swap;
        const std::string sub = home.folder("Library/Caches/system/" + label + "/sub");
        swap.item = home.file("Library/Caches/system/" + label + "/sub/item", 10);
        swap.otherItem = home.file("Documents/" + label + "/item", 10);
        swap.aside = sub + ".old";
        swap.command = "/bin/mv -- " + Text::shellQuoted(sub) + " " + Text::shellQuoted(swap.aside) +
                       " && /bin/ln -s -- " + Text::shellQuoted(home.path("Documents/" + label)) + " " +
                       Text::shellQuoted(sub);
        return swap;
    }
    // The swap is made while the one-time removal's password prompt is up.
    void swapWhileTheRemovalPromptIsUp(const Swap& swap) {
        const std::string real = tools.folder() + "/osascript-real";
        fs::rename(tools.folder() + "/osascript", real);
        std::ofstream(tools.folder() + "/osascript")
            << "#!/bin/sh\ncase \"$*\" in *'remove protected items'*) " << swap.command << " ;; esac\nexec "
            << Text::shellQuoted(real) << " \"$@\"\n";
        fs::permissions(tools.folder() + "/osascript", fs::perms::owner_all);
    }

    // Removes "keep<newline>" and "gone" beside "keep": only "gone" goes, the other is named as refused.
    void expectNewlineNameRefused() {
        const std::string keep = item("keep");
        const std::string keepNewline = item("keep\n");
        const std::string gone = item("gone");

        const Shell::Result result = session.run(Op::remove({keepNewline, gone}));

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "\u201Ckeep?\u201D was left in place: its name holds a control character.");
        EXPECT_TRUE(fs::exists(keep));
        EXPECT_TRUE(fs::exists(keepNewline));
        EXPECT_FALSE(fs::exists(gone));
    }

    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};
    std::string root;
    PrivilegedSession::Options options;
    PrivilegedSession session;
};

TEST_F(PrivilegedSessionTest, TwoOperationsCostOnePrompt) {
    const std::string a = item("a.cache");
    const std::string b = item("b.cache");

    EXPECT_EQ(session.run(Op::remove({a})), (Shell::Result{0, "removed 1", ""}));
    EXPECT_EQ(session.run(Op::remove({b})), (Shell::Result{0, "removed 1", ""}));

    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    ASSERT_EQ(prompts(tools).size(), 1u);
    EXPECT_TRUE(session.isActive());
}

TEST_F(PrivilegedSessionTest, PromptCarriesTheScriptInlineAndNoToken) {
    ASSERT_EQ(session.run(Op::remove({})).status, 0);

    const std::string call = prompts(tools).at(0);
    EXPECT_NE(call.find("do shell script \"/usr/bin/nohup /bin/bash -c '"), std::string::npos);
    EXPECT_NE(
        call.find("\" with administrator privileges with prompt \"ztv Kelvara needs permission once for "
                  "this session.\""),
        std::string::npos);
    // No 32-character token on any command line, and nothing left on disk for root to run or read.
    EXPECT_FALSE(std::regex_search(call, std::regex("[0-9a-f]{32}")));
    EXPECT_FALSE(fs::exists(dir() + "/token"));
    EXPECT_FALSE(fs::exists(dir() + "/helper.sh"));

    struct stat info {};
    ASSERT_EQ(::stat(dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const char* pipe : {"/cmd", "/out"}) {
        ASSERT_EQ(::stat((dir() + pipe).c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(PrivilegedSessionTest, EmptyRemoveAnswersRemovedZero) {
    EXPECT_EQ(session.run(Op::remove({})), (Shell::Result{0, "removed 0", ""}));
}

TEST_F(PrivilegedSessionTest, WrongTokenIsRefusedAndChangesNothing) {
    const std::string a = item("a.cache");
    ASSERT_EQ(session.run(Op::remove({})).status, 0);

    const std::string reply =
        rawExchange(dir(), std::string(32, 'f') + " 77 RM " + Op::remove({a}).commandText().substr(3), "@77");

    EXPECT_EQ(reply, "@77 ERR bad-token\n");
    EXPECT_TRUE(fs::exists(a));
}

TEST_F(PrivilegedSessionTest, LateReplyIsNotTakenForTheNextCommand) {
    ASSERT_EQ(session.run(Op::remove({})).status, 0);
    // An answer nobody read is waiting in the reply pipe when the next command is sent.
    rawExchange(dir(), "stranger 999999 PING", "");
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(session.run(Op::remove({})), (Shell::Result{0, "removed 0", ""}));
}

TEST_F(PrivilegedSessionTest, RemoveRefusesPathsOutsideTheRule) {
    const std::string outside = home.file("Documents/keep.txt", 10);
    const std::string link = home.symlink("Library/Caches/system/link", home.path("Documents"));
    struct Case {
        std::string path;
    };
    const Case cases[] = {
        {root + "../outside"},
        {root + "x/.."},
        {root + "a b/../../outside"},
        {"/Applications"},
        {"relative/path"},
        {"/System/Library/x"},
        {link + "/keep.txt"},
        {root}, // an allowed root itself is no item
    };
    for (const Case& c : cases) {
        EXPECT_EQ(session.run(Op::remove({c.path})), (Shell::Result{1, "", refused(c.path)})) << c.path;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(PrivilegedSessionTest, RemoveTakesTheAllowedAndNamesTheRefused) {
    const std::string a = item("a.cache");
    const std::string quoted = item("it's \"here\".cache");

    EXPECT_EQ(session.run(Op::remove({a, "/System/x", quoted})),
              (Shell::Result{1, "", refused("/System/x")}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(quoted));
}

// "keep<newline>" beside "keep": the shell's command substitution would drop the newline and act on
// the sibling, so such a path is refused before it reaches root, as a failure that names it.
TEST_F(PrivilegedSessionTest, APathWithANewlineIsRefusedAndItsSiblingStays) {
    expectNewlineNameRefused();
}

// A control character in a path is why root leaves it, wherever the path lies: never "outside the folders
// administrator rights may change", which it is not. The rest of the batch still goes, and a path truly
// outside the folders is still named as such.
TEST_F(PrivilegedSessionTest, APathWithAControlCharacterIsRefusedForThatReason) {
    struct Case {
        const char* label;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"a tab in its name", root + "name\tx",
         "\u201Cname?x\u201D was left in place: its name holds a control character."},
        {"a carriage return in its name", root + "name\rx",
         "\u201Cname?x\u201D was left in place: its name holds a control character."},
        {"a tab in a folder on its way", root + "sub\tx/item",
         "\u201Citem\u201D was left in place: its path holds a control character."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::create_directories(fs::path(c.path).parent_path());
        std::ofstream(c.path) << "kept";
        const std::string other = item("other");
        EXPECT_EQ(session.run(Op::remove({c.path, other})), (Shell::Result{1, "removed 1", c.reason}));
        EXPECT_TRUE(fs::exists(c.path));
        EXPECT_FALSE(fs::exists(other));
        EXPECT_EQ(session.run(Op::remove({"/System/x", c.path})),
                  (Shell::Result{1, "", refused("/System/x") + "\n" + c.reason}));
    }
    EXPECT_EQ(session.run(Op::bootout(root + "x\t.plist")),
              (Shell::Result{1, "",
                             "\u201Cx?.plist\u201D was left in place: its name holds a control character."}));
}

// The helper itself, talked to without the engine's own check: every decoded byte counts, and its reply
// names no path (a name could carry a line end or a reply of its own into it); the engine names what it
// sent.
TEST_F(PrivilegedSessionTest, TheHelperRefusesWhatDoesNotDecodeCleanlyAndEchoesNoName) {
    const std::string keep = item("keep");
    const std::string keepNewline = item("keep\n\n");
    const std::string priv = home.root() + "/helper";
    ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((priv + "/cmd").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((priv + "/out").c_str(), 0600), 0);
    const std::string token(32, 'a');
    std::ofstream(priv + "/token") << token << "\n";
    const std::string script = PrivilegedSession::helperScript({root}, 30, 1);
    const std::string self = std::to_string(::getpid());
    std::vector<std::string> words = {"/bin/bash", "-c", script, "kelvara-helper", priv, self};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t helper = 0;
    ASSERT_EQ(::posix_spawn(&helper, "/bin/bash", nullptr, nullptr, argv.data(), environ), 0);
    // Listening once a writer can open the command pipe without waiting.
    ASSERT_TRUE(eventually([&] {
        const int fd = ::open((priv + "/cmd").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
        return fd >= 0;
    }));
    const auto encoded = [](const std::string& path) {
        return Op::remove({path}).commandText().substr(3);
    };
    struct Case {
        const char* label;
        std::string command;
        std::string reply;
    };
    const Case cases[] = {
        {"trailing newlines", "RM " + encoded(keepNewline) + " " + encoded(item("gone")),
         "ERR refused removed"},
        {"not Base64", "RM !!! " + encoded(item("gone too")), "ERR refused removed"},
        {"a tab", "RM " + encoded(root + "a\tb"), "ERR refused"},
        {"a definition with a line end", "BOOTOUT " + encoded(root + "x\n.plist"), "ERR refused"},
    };
    int sequence = 5;
    for (const Case& c : cases) {
        const std::string mark = "@" + std::to_string(++sequence);
        EXPECT_EQ(rawExchange(priv, token + " " + mark.substr(1) + " " + c.command, mark),
                  mark + " " + c.reply + "\n")
            << c.label;
    }
    EXPECT_TRUE(fs::exists(keep));
    EXPECT_TRUE(fs::exists(keepNewline));
    EXPECT_FALSE(fs::exists(root + "gone"));
    EXPECT_FALSE(fs::exists(root + "gone too"));
    rawExchange(priv, token + " 99 QUIT", "@99");
    ::waitpid(helper, nullptr, 0);
}

TEST(PrivilegedSessionRule, PathRuleTable) {
    const std::vector<std::string>& roots = PrivilegedSession::fixedAllowedRoots();
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"/Library/Caches/com.example", true},
        {"/Library/Caches/", true},
        {"/Applications/Old.app", true},
        {"/Applications", false},
        {"/Library/Application Support/X", true},
        {"/private/var/folders/ab/x", true},
        {"/Library/Preferences/x.plist", false},
        {"/Library/Caches/a..b", true}, // a name, not a way up
        {"/Library/Caches/..hidden", true},
        {"/Library/Caches/../../etc", false},
        {"/Library/Caches/x/..", false},
        {"/Library/Caches/x/../", false},
        {"Library/Caches/x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrivilegedSession::allowedText(c.path, roots), c.allowed) << c.path;
    }
}

TEST_F(PrivilegedSessionTest, KillEndsAProcessAndRefusesSpecialPids) {
    const pid_t sleeper = spawnSleep();

    EXPECT_EQ(session.run(Op::kill(sleeper, 15)), (Shell::Result{0, "", ""}));
    int status = 0;
    ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), 15);

    for (const std::int32_t pid : {1, 0, -1, -5}) {
        EXPECT_EQ(session.run(Op::kill(pid, 9)), (Shell::Result{1, "", badArgs})) << pid;
    }
}

pid_t spawnIgnoringTerm() {
    pid_t pid = 0;
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char script[] = "trap '' TERM; exec sleep 30";
    char* argv[] = {shell, dashC, script, nullptr};
    EXPECT_EQ(::posix_spawn(&pid, shell, nullptr, nullptr, argv, environ), 0);
    return pid;
}

// `kill` exits 0 once the signal is out; the process may still run on.
TEST_F(PrivilegedSessionTest, KillSucceedsOnlyWhenTheProcessHasEnded) {
    options.killGrace = 500ms;
    session.setOptionsForTesting(options);
    struct Case {
        const char* label;
        pid_t (*spawn)();
        int signal;
        Shell::Result expected;
    };
    const Case cases[] = {
        {"ends, uncollected", &spawnSleep, 15, {0, "", ""}}, // a zombie until this test collects it
        {"ignores the signal", &spawnIgnoringTerm, 15, {1, "", PrivilegedSession::stillRunningReason}},
        {"forced", &spawnIgnoringTerm, 9, {0, "", ""}},
    };
    for (const Case& c : cases) {
        const pid_t pid = c.spawn();
        // The trap is set before the shell turns into sleep: wait until it has.
        ASSERT_TRUE(
            eventually([&] { return readFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }));
        EXPECT_EQ(session.run(Op::kill(pid, c.signal)), c.expected) << c.label;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// The helper is the bash whose arguments name the session's folder.
pid_t helperPid(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline;
        try {
            cmdline = readFile(entry.path().string() + "/cmdline");
        } catch (const std::ios_base::failure&) {
            continue; // a process that ended while it was read
        }
        if (cmdline.find("kelvara-helper") != std::string::npos && cmdline.find(dir) != std::string::npos) {
            return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
        }
    }
    return 0;
}

TEST_F(PrivilegedSessionTest, KillRefusesTheHelperItself) {
    ASSERT_EQ(session.run(Op::remove({})).status, 0);
    const pid_t helper = helperPid(dir());
    ASSERT_GT(helper, 1);

    EXPECT_EQ(session.run(Op::kill(helper, 9)), (Shell::Result{1, "", badArgs}));
    EXPECT_TRUE(session.isActive());
}

TEST_F(PrivilegedSessionTest, HelperDyingMidCommandIsNoticedAtOnce) {
    ASSERT_EQ(session.run(Op::remove({})).status, 0);
    const pid_t helper = helperPid(dir());
    ASSERT_GT(helper, 1);
    ::kill(helper, SIGSTOP);
    const std::string a = item("a.cache");

    const auto begin = std::chrono::steady_clock::now();
    std::jthread killer([helper] {
        std::this_thread::sleep_for(300ms);
        ::kill(helper, SIGKILL);
    });
    // Not the 300 seconds a removal may take: the stalled helper's end is seen, and a new one does it.
    EXPECT_EQ(session.run(Op::remove({a})), (Shell::Result{0, "removed 1", ""}));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_EQ(prompts(tools).size(), 2u);
}

TEST_F(PrivilegedSessionTest, OtherOperationsFollowTheTable) {
    ASSERT_EQ(session.run(Op::remove({})).status, 0);
    // No launchctl here: the helper still answers "OK" with the tool's output.
    const Shell::Result bootout = session.run(Op::bootout(root + "x.plist"));
    EXPECT_EQ(bootout.status, 0);
    EXPECT_NE(bootout.out.find("launchctl"), std::string::npos);
    EXPECT_EQ(session.run(Op::bootout("/etc/x.plist")), (Shell::Result{1, "", refused("/etc/x.plist")}));
    EXPECT_EQ(session.run(Op::maintenance(PrivilegedSession::Script::flushDNS)).status, 0);
    EXPECT_EQ(session.run(Op::purge()).status, 1); // no /usr/sbin/purge here: its error

    EXPECT_EQ(rawExchange(dir(), "x 9 SCRIPT nope", "@9"), "@9 ERR bad-token\n");
    EXPECT_EQ(prompts(tools).size(), 1u);
}

TEST(PrivilegedSessionOperation, CommandLinesAndTimeouts) {
    struct Case {
        Op op;
        std::string text;
        double timeout;
    };
    const Case cases[] = {
        {Op::kill(123, 15), "KILL 15 123", 20},
        {Op::bootout("/Library/LaunchDaemons/a b.plist"),
         "BOOTOUT L0xpYnJhcnkvTGF1bmNoRGFlbW9ucy9hIGIucGxpc3Q=", 20},
        {Op::remove({"/a", "/bc"}), "RM L2E= L2Jj", 300},
        {Op::remove({}), "RM", 300},
        {Op::maintenance(PrivilegedSession::Script::periodicWeekly), "SCRIPT periodic-weekly", 600},
        {Op::purge(), "PURGE", 120},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.op.commandText(), c.text);
        EXPECT_EQ(c.op.timeout(), c.timeout);
    }
    EXPECT_EQ(scriptFromRaw("rebuild-spotlight"), PrivilegedSession::Script::rebuildSpotlight);
    EXPECT_EQ(scriptFromRaw("reboot"), std::nullopt);
}

const Shell::Result endedResult{Shell::stoppedStatus, "", "The administrator session has ended"};

// Both endings ask the helper to quit and remove the folder; the one at the quit also ends the session for
// good. Each case has a session and a folder of its own.
// "~/Library" swapped for a link to another folder with a support folder of its own: the session folder,
// its pipes and its token are made by the home's road, so nothing is made in the other folder.
TEST_F(PrivilegedSessionTest, TheSessionFolderIsNeverMadeThroughALinkOnItsWay) {
    const std::string other = home.root() + "/other";
    fs::create_directories(other + "/Application Support/ztv Kelvara");
    const auto before = test::filesBelow(other);
    test::LibrarySwap swap(home, other);
    if (!swap.exchange()) {
        GTEST_SKIP() << "this file system cannot exchange two names";
    }
    (void)session.run(Op::remove({}));
    EXPECT_FALSE(session.isActive());
    EXPECT_EQ(test::filesBelow(other), before);
}

TEST_F(PrivilegedSessionTest, EndRemovesTheFolderAndTheHelperExits) {
    struct Case {
        const char* label;
        std::function<void(PrivilegedSession&)> end;
        bool final;
    };
    const Case cases[] = {{"end", [](PrivilegedSession& s) { s.end(); }, false},
                          {"quit", [](PrivilegedSession& s) { s.endAtQuit(); }, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PrivilegedSession::Options own = options;
        own.home = home.folder(std::string("homes/") + c.label); // a home is there before its support folder
        PrivilegedSession ending(own);
        ASSERT_EQ(ending.run(Op::remove({})).status, 0);
        PipeWatch watch(ending.directory() + "/cmd");
        ASSERT_TRUE(watch.attached());

        c.end(ending);

        EXPECT_FALSE(fs::exists(ending.directory()));
        EXPECT_TRUE(eventually([&] { return watch.readerGone(); }));
        EXPECT_FALSE(ending.isActive());
        if (c.final) {
            const std::size_t shown = prompts(tools).size();
            const std::string a = item("a.cache");
            EXPECT_EQ(ending.run(Op::remove({a})), endedResult);
            EXPECT_TRUE(fs::exists(a));
            EXPECT_EQ(prompts(tools).size(), shown); // no prompt after the quit
        }
    }
}

// The password prompt is up, holding the session's lock, when the program quits. Run in a child process:
// an ending that waited for the prompt would outlive the child's time budget.
TEST_F(PrivilegedSessionTest, EndingAtQuitEndsAPromptThatIsUpWithoutWaitingForIt) {
    const std::string answered = home.path("answered");
    tools.addScript("osascript", "sleep 30\ntouch " + Text::shellQuoted(answered) + "\n");
    const auto outcome = test::runIsolated([&] {
        Shell::Result result;
        std::jthread caller([&] { result = session.run(Op::purge()); });
        if (!eventually([&] { return !tools.calls("osascript").empty(); })) {
            return false;
        }
        session.endAtQuit();
        const bool promptWasUp = !fs::exists(answered);
        caller.join();
        const Shell::Result later = session.run(Op::purge());
        // The folder made for the helper that never came, with its two pipes, goes with the session.
        return promptWasUp && result == endedResult && later == endedResult && prompts(tools).size() == 1 &&
               !fs::exists(answered) && !fs::exists(session.directory());
    });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

TEST_F(PrivilegedSessionTest, IdleHelperEndsAndTheNextRunStartsANewOne) {
    options.idleLimitSeconds = 2;
    session.setOptionsForTesting(options);
    ASSERT_EQ(session.run(Op::remove({})).status, 0);
    PipeWatch watch(dir() + "/cmd");

    // Each look sends an empty line, which must not count as activity.
    EXPECT_TRUE(eventually([&] { return watch.readerGone() && !fs::exists(dir()); }, 15000ms));

    const std::string a = item("a.cache");
    EXPECT_EQ(session.run(Op::remove({a})), (Shell::Result{0, "removed 1", ""}));
    EXPECT_EQ(prompts(tools).size(), 2u);
}

TEST_F(PrivilegedSessionTest, HelperEndsWhenTheApplicationIsGone) {
    const pid_t app = spawnSleep();
    options.appPid = app;
    session.setOptionsForTesting(options);
    ASSERT_EQ(session.run(Op::remove({})).status, 0);
    PipeWatch watch(dir() + "/cmd");

    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);

    EXPECT_TRUE(eventually([&] { return watch.readerGone() && !fs::exists(dir()); }));
}

TEST_F(PrivilegedSessionTest, EndedHelperLeavesANewerSessionsFolderAlone) {
    // Long enough for the renames below to happen while the helper still runs, even on a busy machine.
    options.idleLimitSeconds = 4;
    session.setOptionsForTesting(options);
    ASSERT_EQ(session.run(Op::remove({})).status, 0);
    // A newer start put fresh pipes in place while the old helper still ran.
    fs::rename(dir() + "/cmd", dir() + "/cmd.old");
    ASSERT_EQ(::mkfifo((dir() + "/cmd").c_str(), 0600), 0);
    PipeWatch watch(dir() + "/cmd.old");

    ASSERT_TRUE(eventually([&] { return watch.readerGone(); }, 15000ms));
    EXPECT_TRUE(fs::exists(dir() + "/cmd"));
}

TEST_F(PrivilegedSessionTest, CancelledPromptIsFinalForTheCall) {
    tools.cancelOsascript(true);
    const std::string a = item("a.cache");

    const Shell::Result result = session.run(Op::remove({a}));

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(UninstallService::explain(result, a), "You cancelled the password prompt");
    EXPECT_EQ(prompts(tools).size(), 1u);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(dir())); // no pipes are left waiting for a helper that never started
}

TEST_F(PrivilegedSessionTest, MissingPromptToolFailsWithAClearReasonAndRemovesNothing) {
    fs::remove(tools.folder() + "/osascript");
    const std::string a = item("a.cache");

    const Shell::Result result = session.run(Op::remove({a}));

    EXPECT_EQ(result.status, 127);
    EXPECT_EQ(UninstallService::explain(result, a),
              "Administrator rights are not available: the system has no password prompt (osascript)");
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(session.isActive());
}

class PrivilegedFallbackTest : public PrivilegedSessionTest {
protected:
    void SetUp() override {
        PrivilegedSessionTest::SetUp();
        helperCannotStart();
    }
};

TEST_F(PrivilegedFallbackTest, OneTimeRemovalAppliesThePathRule) {
    const std::string a = item("it's a.cache");
    const std::string outside = home.file("Documents/keep.txt", 10);
    const std::string link = home.symlink("Library/Caches/system/link", home.path("Documents"));
    const std::string dotted = root + "../../../Documents/keep.txt";

    const Shell::Result result = session.run(Op::remove({a, link + "/keep.txt", dotted, "/Applications"}));

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, refused(link + "/keep.txt " + dotted + " /Applications"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(outside));
    const auto calls = prompts(tools);
    ASSERT_EQ(calls.size(), 2u); // the helper's prompt, then the one-time command
    EXPECT_NE(calls[1].find("do shell script \"/bin/bash -c '"), std::string::npos);
    EXPECT_NE(calls[1].find("with prompt \"ztv Kelvara: remove protected items\""), std::string::npos);
    // The paths travel encoded, and are judged as root when the command runs.
    EXPECT_EQ(calls[1].find("keep.txt"), std::string::npos);
}

// While the password prompt is up, the folder on the item's way is swapped for a link: the command,
// judging as it runs, follows no link, so neither the other folder's item nor the item goes.
TEST_F(PrivilegedFallbackTest, AFolderSwappedWhileThePromptIsUpIsNotFollowed) {
    const Swap swap = swapLayout("prompt");
    swapWhileTheRemovalPromptIsUp(swap);

    EXPECT_EQ(session.run(Op::remove({swap.item})), (Shell::Result{1, "", refused(swap.item)}));

    EXPECT_TRUE(fs::exists(swap.otherItem));
    EXPECT_TRUE(fs::exists(swap.aside + "/item"));
}

// Root's rm runs with a swap put in front of it: by then the folder on the item's way is a link to another
// folder. The removal takes the item from the folder it holds, where it was judged, and nothing the link
// reaches. Root's rm is replaced in a mount namespace of this test's own, so it needs root.
TEST_F(PrivilegedSessionTest, AFolderSwappedBeforeRootsRmLeavesWhatTheLinkReaches) {
    if (::geteuid() != 0 || !test::runIsolated([] { return ::unshare(CLONE_NEWNS) == 0; }).passed()) {
        GTEST_SKIP() << "needs root and a mount namespace of its own";
    }
    const std::string realRm = home.root() + "/real-rm";
    fs::copy_file("/bin/rm", realRm);
    fs::permissions(realRm, fs::perms::owner_all);
    const std::string pending = home.root() + "/swap";
    const std::string wrapper = home.root() + "/rm";
    std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *item) [ -f " << pending << " ] && /bin/mv -- "
                           << pending << " " << pending << ".run && /bin/sh " << pending
                           << ".run ;; esac\nexec " << realRm << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);

    const auto outcome = test::runIsolated([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(wrapper.c_str(), "/bin/rm", nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
        bool passed = true;
        for (const bool oneTime : {false, true}) {
            const Swap swap = swapLayout(oneTime ? "once" : "helper");
            std::ofstream(pending) << swap.command << "\n";
            const Shell::Result result = runBy(oneTime, Op::remove({swap.item}));
            const bool ok = result == Shell::Result{0, "removed 1", ""} && fs::exists(swap.otherItem) &&
                            !fs::exists(swap.aside + "/item");
            if (!ok) {
                std::cerr << (oneTime ? "one-time command" : "helper") << ": " << result.status << " "
                          << result.out << result.err << ", other item there: " << fs::exists(swap.otherItem)
                          << "\n";
            }
            passed = passed && ok;
        }
        return passed;
    });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

// A link as the item goes as a link; what it leads to stays.
TEST_F(PrivilegedSessionTest, ALinkAsTheItemGoesAsALink) {
    for (const bool oneTime : {false, true}) {
        SCOPED_TRACE(oneTime ? "one-time command" : "helper");
        const std::string label = oneTime ? "once" : "helper";
        const std::string kept = home.file("Documents/" + label + "/folder/kept", 10);
        const std::string keptFile = home.file("Documents/" + label + "/file", 10);
        const std::string folderLink = home.symlink("Library/Caches/system/" + label + "/folder",
                                                    home.path("Documents/" + label + "/folder"));
        const std::string fileLink = home.symlink("Library/Caches/system/" + label + "/file", keptFile);

        EXPECT_EQ(runBy(oneTime, Op::remove({folderLink, fileLink})), (Shell::Result{0, "removed 2", ""}));

        EXPECT_FALSE(fs::exists(fs::symlink_status(folderLink)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(fileLink)));
        EXPECT_TRUE(fs::exists(kept));
        EXPECT_TRUE(fs::exists(keptFile));
    }
}

// Two dots inside a name make no way up: such entries go like any other, by both roads.
TEST_F(PrivilegedSessionTest, ANameWithTwoDotsIsRemoved) {
    for (const bool oneTime : {false, true}) {
        SCOPED_TRACE(oneTime ? "one-time command" : "helper");
        const std::string label = oneTime ? "once" : "helper";
        const std::vector<std::string> items = {item(label + "v1..2"), item(label + "..hidden"),
                                                home.file("Library/Caches/system/" + label + "..d/x", 10)};

        EXPECT_EQ(runBy(oneTime, Op::remove({items[0], items[1], FS::parentPath(items[2])})),
                  (Shell::Result{0, "removed 3", ""}));

        for (const std::string& path : items) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        }
    }
}

// An entry that was not there, or whose folder is not, was not removed by root: it is told apart.
TEST_F(PrivilegedSessionTest, AnEntryThatWasNotThereIsNotCountedAsRemoved) {
    for (const bool oneTime : {false, true}) {
        SCOPED_TRACE(oneTime ? "one-time command" : "helper");
        const std::string there = item(oneTime ? "once" : "helper");

        EXPECT_EQ(runBy(oneTime, Op::remove({root + "never", there, root + "no/folder"})),
                  (Shell::Result{0, "removed 1, 2 already gone", ""}));

        EXPECT_FALSE(fs::exists(there));
    }
}

// Root's removal stays on the item's volume, by both roads: a mount inside the item (a bind mount of the
// same device, which rm alone would take for the item's own folder, or a volume of its own) keeps what is
// on it, and an item that is itself a mount point is left; each said in the removal road's words. The
// mounts are made in a mount namespace of this test's own, so it needs root.
TEST_F(PrivilegedSessionTest, RootsRemovalStaysOnTheItemsVolume) {
    if (::geteuid() != 0 || !test::runIsolated([] { return ::unshare(CLONE_NEWNS) == 0; }).passed()) {
        GTEST_SKIP() << "needs root and a mount namespace of its own";
    }
    struct Case {
        const char* label;
        const char* mountAt; // below the item; empty: the item itself
        const char* type;    // empty: a bind mount of a folder of this home
        std::string reason;
        bool restGoes; // the item's own files beside the mount
    };
    // "@" stands for the item's name.
    const std::string inside = "\u201c@\u201d was not removed entirely: \u201c@/";
    const Case cases[] = {
        {"bound", "in", "", inside + "in\u201d is another volume, left in place.", false},
        {"volume", "deep/in", "tmpfs", inside + "deep/in\u201d is another volume, left in place.", true},
        {"mounted", "", "", "\u201c@\u201d was left in place: it lies on another volume.", false},
    };
    const auto outcome = test::runIsolated(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return false;
            }
            bool passed = true;
            for (const bool oneTime : {false, true}) {
                for (const Case& c : cases) {
                    const std::string label = std::string(c.label) + (oneTime ? "-once" : "-helper");
                    const std::string item = home.folder("Library/Caches/system/" + label);
                    const std::string point =
                        *c.mountAt ? home.folder("Library/Caches/system/" + label + "/" + c.mountAt) : item;
                    const std::string source = home.folder("volumes/" + label);
                    const bool mounted =
                        *c.type ? ::mount("none", point.c_str(), c.type, 0, nullptr) == 0
                                : ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0;
                    std::ofstream(point + "/on-volume") << "kept";
                    const std::string own = home.file("Library/Caches/system/" + label + "/own", 10);
                    const Shell::Result result = runBy(oneTime, Op::remove({item}));
                    const bool ok =
                        mounted && result == Shell::Result{1, "", Text::replacingAll(c.reason, "@", label)} &&
                        readFile(point + "/on-volume") == "kept" &&
                        fs::exists(own) != (c.restGoes && *c.mountAt);
                    if (!ok) {
                        std::cerr << label << ": mounted " << mounted << ", " << result.status << " "
                                  << result.out << result.err
                                  << ", on-volume there: " << fs::exists(point + "/on-volume")
                                  << ", own there: " << fs::exists(own) << "\n";
                    }
                    passed = passed && ok;
                }
            }
            return passed;
        },
        test::Budget{.time = std::chrono::seconds(60)});
    EXPECT_TRUE(outcome.passed()) << outcome;
}

// launchctl would read a definition through a link to anywhere: a link as the definition, or on its way,
// is refused.
TEST_F(PrivilegedSessionTest, BootoutReadsNoDefinitionThroughALink) {
    const std::string outside = home.file("Documents/x.plist", 10);
    const std::string wayLink = home.symlink("Library/Caches/system/way", home.path("Documents"));
    const std::string itemLink = home.symlink("Library/Caches/system/x.plist", outside);
    for (const bool oneTime : {false, true}) {
        SCOPED_TRACE(oneTime ? "one-time command" : "helper");
        for (const std::string& path : {wayLink + "/x.plist", itemLink}) {
            EXPECT_EQ(runBy(oneTime, Op::bootout(path)), (Shell::Result{1, "", refused(path)})) << path;
        }
        // A definition in its folder is handed on (there is no launchctl here: its absence is the answer).
        const Shell::Result plain = runBy(oneTime, Op::bootout(root + "plain.plist"));
        EXPECT_EQ(plain.status, 0);
        EXPECT_NE(plain.out.find("launchctl"), std::string::npos);
    }
}

TEST_F(PrivilegedFallbackTest, OneTimeRemovalRefusesANewlineNameAsTheHelperDoes) {
    expectNewlineNameRefused();
}

TEST_F(PrivilegedFallbackTest, NothingAllowedMeansNoSecondPrompt) {
    EXPECT_EQ(session.run(Op::remove({"/System/x"})), (Shell::Result{1, "", refused("/System/x")}));
    EXPECT_EQ(session.run(Op::kill(1, 15)), (Shell::Result{1, "", badArgs}));
    EXPECT_EQ(prompts(tools).size(), 2u); // one failed helper start per call, nothing else
}

TEST_F(PrivilegedFallbackTest, OneTimeKill) {
    const pid_t sleeper = spawnSleep();
    EXPECT_EQ(session.run(Op::kill(sleeper, 9)).status, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_EQ(WTERMSIG(status), 9);
    EXPECT_NE(prompts(tools).back().find("/bin/kill -9 " + std::to_string(sleeper)), std::string::npos);
}

// ---- AdminRunner ------------------------------------------------------------------------------------------

TEST(TextQuoting, Escaping) {
    EXPECT_EQ(Text::appleScriptEscaped(R"(a\b"c)"), R"(a\\b\"c)");
    EXPECT_EQ(Text::shellQuoted("it's"), R"('it'\''s')");
}

TEST(PrivilegedSessionOneShot, QuotesAndBackslashesReachTheShellUnchanged) {
    test::TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    tools.addOsascript();
    const std::string out = home.path("out.txt");

    const Shell::Result result = PrivilegedSession::oneShot(
        "printf '%s' \"q\\\"x\\\\y\" > " + Text::shellQuoted(out), "say \"hi\" \\ there");

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(out), "q\"x\\y");
    EXPECT_NE(prompts(tools).at(0).find(R"(with prompt "ztv Kelvara: say \"hi\" \\ there")"),
              std::string::npos);
}

class AdminRunnerTest : public PrivilegedSessionTest {
protected:
    void SetUp() override {
        PrivilegedSessionTest::SetUp();
        PrivilegedSession::shared().setOptionsForTesting(options);
    }
    void TearDown() override {
        PrivilegedSession::shared().end();
        PrivilegedSession::shared().setOptionsForTesting({});
    }
};

TEST_F(AdminRunnerTest, EmptyListNeverPrompts) {
    EXPECT_EQ(AdminRunner::remove({}), (Shell::Result{0, "", ""}));
    EXPECT_TRUE(prompts(tools).empty());
}

TEST_F(AdminRunnerTest, RemovesThroughTheSharedHelper) {
    const std::string a = item("a.cache");
    const std::string b = item("b.cache");
    EXPECT_EQ(AdminRunner::remove({a, b}), (Shell::Result{0, "removed 2", ""}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(prompts(tools).size(), 1u);
}

// While the prompt is up, the folder on one item's way is swapped for a link to a folder where no such
// name is: root leaves the item, and it does not count as gone because its path now leads nowhere.
// Beside it: an item taken, a folder taken with an item listed inside it, and an item never there.
TEST_F(AdminRunnerTest, AnEntryCountsAsGoneOnlyFromTheFolderRootWalkedTo) {
    helperCannotStart();
    PrivilegedSession::shared().setOptionsForTesting(options);
    const Swap swap = swapLayout("batch");
    fs::remove(swap.otherItem);
    swapWhileTheRemovalPromptIsUp(swap);
    const std::string folder = home.folder("Library/Caches/system/batch/folder");
    const std::string inner = home.file("Library/Caches/system/batch/folder/inner", 10);
    const std::string plain = item("plain");

    const AdminRunner::Removal removal =
        AdminRunner::removeAndLook({swap.item, folder, inner, plain, root + "never/there"});

    EXPECT_EQ(removal.result.status, 1);
    EXPECT_EQ(removal.gone, (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(removal.alreadyGone, (std::vector<bool>{false, false, false, false, true}));
    EXPECT_TRUE(fs::exists(swap.aside + "/item"));
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AdminRunnerTest, BootsOutOnlySystemDaemonPropertyLists) {
    // Every prompt fails (not cancelled), so each operation shows its one-time command in the log.
    tools.add("osascript", "", 1, "execution error");

    AdminRunner::remove({"/Library/LaunchDaemons/a.plist", "/Library/LaunchDaemons/sub/b.plist",
                         "/Library/LaunchDaemons/readme.txt", "/Library/LaunchAgents/c.plist"});

    std::vector<std::string> bootouts;
    for (const std::string& call : prompts(tools)) {
        if (call.find(" kelvara-boot_out ") != std::string::npos) {
            bootouts.push_back(call);
        }
    }
    ASSERT_EQ(bootouts.size(), 2u);
    // The one-time command carries each path encoded, as the helper's command line does.
    const auto encoded = [](const std::string& path) {
        return Op::bootout(path).commandText().substr(8);
    };
    EXPECT_NE(bootouts[0].find(encoded("/Library/LaunchDaemons/a.plist")), std::string::npos);
    EXPECT_NE(bootouts[1].find(encoded("/Library/LaunchDaemons/sub/b.plist")), std::string::npos);
}

TEST_F(AdminRunnerTest, CancelledPromptEndsTheWholeBatch) {
    tools.cancelOsascript(true);
    const std::string a = item("a.cache");

    const Shell::Result result = AdminRunner::remove({"/Library/LaunchDaemons/a.plist", a});

    EXPECT_TRUE(PrivilegedSession::isCancelled(result));
    EXPECT_EQ(prompts(tools).size(), 1u);
    EXPECT_TRUE(fs::exists(a));
}

} // namespace
} // namespace vz
