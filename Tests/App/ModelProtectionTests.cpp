// Background items, the performance sample, quitting processes and the maintenance tasks.

#include "App/Support/FakeProcesses.hpp"
#include "AppTestSupport.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <errno.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// Fixture that points the shared privileged session at the fake home with a one-second command
// wait. The destructor ends the session and clears every process-wide test override (session
// options, probe error, maintenance shell). Without that, they would carry into the next test.
class ProtectionModel : public ModelTest {
protected:
    ProtectionModel() {
        vz::PrivilegedSession::Options options;
        options.home = home.home();
        options.commandWaitSeconds = 1;
        // The session is a shared singleton, so its options must be set before any model uses it.
        vz::PrivilegedSession::shared().setOptionsForTesting(options);
    }
    ~ProtectionModel() override {
        // The session is ended before its options are cleared, so it shuts down under the options
        // it ran with.
        vz::PrivilegedSession::shared().end();
        vz::PrivilegedSession::shared().setOptionsForTesting({});
        vz::PerformanceMonitor::setProbeErrorForTesting(std::nullopt);
        vz::MaintenanceTask::setShellForTesting(std::nullopt);
    }

    // Forwards to the shared helper with this fixture's tools and home, so `ps` answers with these
    // lines.
    void fakePs(const std::vector<std::string>& lines) { test::fakePs(tools, home, lines); }

    // Builds the row the model is asked to quit. The path is always `/bin/<name>`, so a name other
    // than `sleep` describes another program than the one at that pid.
    vz::ProcessInfoRow row(pid_t pid, const std::string& name, const std::string& user) const {
        vz::ProcessInfoRow row;
        row.pid = pid;
        row.name = name;
        row.path = "/bin/" + name;
        row.user = user;
        return row;
    }

    // Quits and runs the model's 0.8-s wait once `ready` holds (the signal has had its effect).
    std::string quitAndWait(
        AppModel& model, const vz::ProcessInfoRow& process, bool force,
        const std::function<bool()>& ready = [] { return true; }) {
        // Timers already pending, such as an earlier toast, are counted first, so the wait below
        // only stops for a timer this quit added.
        const auto before = timers.pending();
        auto quitting = model.protectionModel().quit(process, force);
        // Stops once the model has armed its post-signal wait or has finished early because
        // nothing was sent.
        EXPECT_TRUE(processUntil([&] { return timers.pending() > before || quitting.isFinished(); }));
        EXPECT_TRUE(processUntil(ready));
        // 800 ms covers the model's 0.8-s wait, after which it checks whether the process is gone.
        timers.advance(800ms);
        EXPECT_TRUE(await(quitting));
        // An absent toast becomes an empty string, so callers can compare it with a text.
        return model.toast().value_or("");
    }
};

// ---- Background items ------------------------------------------------------------------------------

TEST_F(ProtectionModel, AnUnsignedUserAgentIsListedAndItsRemovalQuarantinesItAfterABootout) {
    // The program that the agent's ProgramArguments points at, so the inspector can check its
    // signature.
    const std::string program = home.fileWithText("bin/updater", "#!/bin/sh\n");
    const std::string plist =
        home.fileWithText("Library/LaunchAgents/com.example.updater.plist",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>Label</key><string>com.example.updater</string>"
                          "<key>ProgramArguments</key><array><string>" +
                              program +
                              "</string></array>"
                              "<key>KeepAlive</key><true/></dict></plist>\n");
    // `codesign` fails with status 1 and the unsigned message. That is what produces the "Program
    // is not code-signed" finding.
    tools.add("codesign", "", 1, "code object is not signed at all");
    // `launchctl` succeeds silently. Only its recorded calls matter, for the bootout check.
    tools.add("launchctl", "");
    // The system library points at an empty folder, so the user's agent is the only item found. It
    // is reset at the end of the test.
    vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
    auto model = makeModel();

    // The spy counts changes of the loading flag: one to true when loading starts and one to false
    // when it ends, two in all.
    QSignalSpy loading(&model->protectionModel(), &kelvara::ProtectionModel::persistenceLoadingChanged);
    auto loaded = model->protectionModel().loadPersistence();
    EXPECT_TRUE(model->protectionModel().persistenceLoading());
    ASSERT_TRUE(await(loaded));
    EXPECT_FALSE(model->protectionModel().persistenceLoading());
    EXPECT_EQ(loading.count(), 2);
    ASSERT_EQ(model->protectionModel().persistence().size(), 1u);
    const vz::PersistenceItem item = model->protectionModel().persistence().front();
    EXPECT_EQ(item.path, plist);
    EXPECT_TRUE(item.keepAlive);
    EXPECT_NE(std::find(item.findings.begin(), item.findings.end(), "Program is not code-signed"),
              item.findings.end());

    // Removal boots the agent out of the `gui/<uid>` domain, then deletes the plist. The plist
    // goes into one quarantine session, from which it can be restored.
    ASSERT_TRUE(await(model->protectionModel().remove(item)));
    EXPECT_FALSE(vz::FS::exists(plist));
    EXPECT_EQ(tools.calls("launchctl"),
              (std::vector<std::string>{"bootout gui/" + std::to_string(::getuid()) + " " + plist}));
    const auto sessions = vz::Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(model->protectionModel().persistence().empty()); // reloaded after the clean
    vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt);
}

// `osascript` status 0 toasts success and status 1 toasts failure. Either way the list reloads
// exactly once.
TEST_F(ProtectionModel, LoginItemRemovalToastsItsOutcomeAndReloads) {
    struct Case {
        int status;
        const char* toast;
    };
    const Case cases[] = {{0, "Removed login item"}, {1, "Couldn't remove login item"}};
    vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
    for (const auto& c : cases) {
        // Each case installs an `osascript` that exits with that case's status. A fresh model is
        // made, so nothing carries over.
        tools.add("osascript", "", c.status);
        auto model = makeModel();
        vz::PersistenceItem item;
        item.kind = vz::PersistenceKind::loginItem;
        item.path = "/Applications/Helper.app";
        item.label = "Helper.app";
        QSignalSpy reloaded(&model->protectionModel(), &kelvara::ProtectionModel::persistenceChanged);
        ASSERT_TRUE(await(model->protectionModel().remove(item)));
        EXPECT_EQ(model->toast(), c.toast);
        EXPECT_EQ(reloaded.count(), 1);
    }
    vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt);
}

TEST_F(ProtectionModel, RemovingABackgroundItemRunsItsToolOffTheMainThread) {
    // Each tool answers only once the event loop has turned after the removal started; a removal that
    // held the main thread would wait for it until the tool's time-out.
    const std::string go = home.root() + "/go";
    // The tool appends "yes" here once it sees the go file. Its presence proves the tool finished
    // after the event loop had turned.
    const std::string answered = home.root() + "/answered";
    // The fake tool checks for the go file every 0.05 s, then records its answer and exits 0.
    const std::string body =
        "while [ ! -e '" + go + "' ]; do sleep 0.05; done\necho yes >> '" + answered + "'\nexit 0\n";
    struct Case {
        const char* name;
        vz::PersistenceKind kind;
        const char* tool;
    };
    const Case cases[] = {{"login item", vz::PersistenceKind::loginItem, "osascript"},
                          {"user launch agent", vz::PersistenceKind::userLaunchAgent, "launchctl"}};
    vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
    for (const auto& c : cases) {
        std::remove(go.c_str());
        std::remove(answered.c_str());
        tools.addScript(c.tool, body);
        auto model = makeModel();
        vz::PersistenceItem item;
        item.kind = c.kind;
        item.label = "com.example.helper";
        item.path = c.kind == vz::PersistenceKind::loginItem
                        ? "/Applications/Helper.app"
                        : home.fileWithText("Library/LaunchAgents/com.example.helper.plist", "<plist/>");
        // The go file is written from a zero-delay timer, which runs only when the event loop
        // turns. It cannot run while `remove` holds the main thread.
        QTimer::singleShot(0, model.get(), [&] { std::ofstream(go) << "go"; });
        auto removed = model->protectionModel().remove(item);
        ASSERT_TRUE(await(removed)) << c.name;
        std::ifstream reply(answered);
        std::string line;
        // Reading "yes" shows that the tool ran to its end rather than being cut off by a
        // time-out.
        EXPECT_TRUE(std::getline(reply, line) && line == "yes") << c.name;
        if (c.kind == vz::PersistenceKind::loginItem) {
            EXPECT_EQ(model->toast(), "Removed login item");
        } else {
            EXPECT_FALSE(vz::FS::exists(item.path)) << "the file goes after the bootout";
        }
    }
    vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt);
}

// ---- The performance sample ------------------------------------------------------------------------

TEST_F(ProtectionModel, LoadPerformancePublishesProcessesMemoryAndSnapshotsInThatOrder) {
    std::vector<std::string> lines;
    // 75 rows with rising pids (100000–100074) and a rising second field (1000–1074). The model
    // keeps 60 of them, with pid 100074, which has the largest value 1074, first.
    for (int index = 0; index < 75; ++index) {
        lines.push_back(psLine(100'000 + index, 1000 + index, "alice", "/bin/tool" + std::to_string(index)));
    }
    fakePs(lines);
    // A page size of 16384 bytes times 10 active pages gives 163 840 bytes used.
    tools.add("vm_stat", "Mach Virtual Memory Statistics: (page size of 16384 bytes)\nPages active: 10.\n");
    // One local snapshot name, which the model should list exactly as `tmutil` printed it.
    tools.add("tmutil", "com.apple.TimeMachine.2026-12-01-101010.local\n");
    auto model = makeModel();
    std::vector<std::string> order;
    QObject::connect(&model->protectionModel(), &kelvara::ProtectionModel::processesChanged,
                     [&] { order.push_back("processes"); });
    QObject::connect(&model->protectionModel(), &kelvara::ProtectionModel::memoryChanged,
                     [&] { order.push_back("memory"); });
    QObject::connect(&model->protectionModel(), &kelvara::ProtectionModel::snapshotsChanged,
                     [&] { order.push_back("snapshots"); });
    ASSERT_TRUE(await(model->protectionModel().loadPerformance()));
    EXPECT_EQ(order, (std::vector<std::string>{"processes", "memory", "snapshots"}));
    ASSERT_EQ(model->protectionModel().processes().size(), 60u);
    EXPECT_EQ(model->protectionModel().processes().front().pid, 100'074); // the largest first
    ASSERT_TRUE(model->protectionModel().memory());
    EXPECT_EQ(model->protectionModel().memory()->used, 10 * 16384);
    EXPECT_EQ(model->protectionModel().snapshots(),
              (std::vector<std::string>{"com.apple.TimeMachine.2026-12-01-101010.local"}));
}

// ---- Quitting ----------------------------------------------------------------------------------------

TEST_F(ProtectionModel, QuitEndsTheUsersOwnProcessOnceAndReloads) {
    // A real child process owned by the login user, so the signal can actually end it.
    Sleeper sleeper;
    fakePs({psLine(sleeper.pid(), 9000, login(), "/bin/sleep")});
    auto model = makeModel();
    const auto process = row(sleeper.pid(), "sleep", login());

    auto quitting = model->protectionModel().quit(process, false);
    // The quit is listed as a running operation keyed "quit:<pid>".
    EXPECT_EQ(opsText(model->ops()).count("quit:" + std::to_string(sleeper.pid())), 1u);
    EXPECT_EQ(model->busyLabels(), (std::vector<std::string>{"Quitting sleep"}));
    auto second = model->protectionModel().quit(process, false); // ignored while the first runs
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(model->ops().size(), 1u);

    // The test waits until the process has really ended, then until the model has armed its wait
    // timer, before advancing time.
    ASSERT_TRUE(processUntil([&] { return sleeper.ended(); }));
    ASSERT_TRUE(processUntil([&] { return timers.pending() > 0; }));
    timers.advance(800ms);
    ASSERT_TRUE(await(quitting));
    EXPECT_EQ(model->toast(), "sleep quit");
    EXPECT_TRUE(model->ops().empty());
    // After the quit, performance is reloaded from the fake `ps`, which lists one row.
    ASSERT_EQ(model->protectionModel().processes().size(), 1u); // performance reloaded
}

// The process ignores SIGTERM. A plain quit is reported as refused and leaves it running, and a
// forced quit ends it.
TEST_F(ProtectionModel, AProcessIgnoringTerminateIsReportedAndForceEndsIt) {
    Sleeper stubborn(/*ignoreTerm=*/true);
    fakePs({psLine(stubborn.pid(), 9000, login(), "/bin/sleep")});
    auto model = makeModel();
    const auto process = row(stubborn.pid(), "sleep", login());

    EXPECT_EQ(quitAndWait(*model, process, false), "sleep refused to quit — try Force quit");
    EXPECT_FALSE(stubborn.ended());
    // `ready` waits for the child to end before time is advanced, so the model's check after the
    // wait finds it gone.
    EXPECT_EQ(quitAndWait(*model, process, true, [&] { return stubborn.ended(); }), "sleep quit");
}

// The liveness probe's error code is forced. EPERM counts as still running; only ESRCH, meaning no
// such process, reads as quit. In both cases the process keeps running.
TEST_F(ProtectionModel, OnlyAProbeThatFindsNoProcessReadsAsQuit) {
    struct Case {
        int probeError;
        const char* toast;
    };
    const Case cases[] = {{EPERM, "sleep refused to quit — try Force quit"}, {ESRCH, "sleep quit"}};
    for (const auto& c : cases) {
        Sleeper sleeper(/*ignoreTerm=*/true);
        fakePs({psLine(sleeper.pid(), 9000, login(), "/bin/sleep")});
        auto model = makeModel();
        // The override is set after the model is built and cleared right after each case. The
        // destructor clears it too.
        vz::PerformanceMonitor::setProbeErrorForTesting(c.probeError);
        EXPECT_EQ(quitAndWait(*model, row(sleeper.pid(), "sleep", login()), false), c.toast) << c.probeError;
        vz::PerformanceMonitor::setProbeErrorForTesting(std::nullopt);
        EXPECT_FALSE(sleeper.ended()); // it ignores SIGTERM: only the probe's answer differed
    }
}

TEST_F(ProtectionModel, AProcessNameIsShownAsItIsInTheBusyLabelAndTheToast) {
    // A program file named to pass for a picture; the pid now runs another program, so nothing is sent.
    Sleeper sleeper;
    fakePs({psLine(sleeper.pid(), 9000, login(), "/bin/sleep")});
    auto model = makeModel();
    auto quitting = model->protectionModel().quit(row(sleeper.pid(), "photo\u202Egpj.exe", login()), false);
    // The expected text puts U+2068 and U+2069 around the name and replaces U+202E with U+FFFD.
    // The busy label and the toast both use it.
    const std::string shown = "\u2068photo\uFFFDgpj.exe\u2069";
    EXPECT_EQ(model->busyLabels(), (std::vector<std::string>{"Quitting " + shown}));
    ASSERT_TRUE(await(quitting));
    EXPECT_EQ(model->toast(), shown + " quit");
    EXPECT_FALSE(sleeper.ended());
}

TEST_F(ProtectionModel, AProcessTableThatCannotBeReadNeverReadsAsQuit) {
    // A failing ps answers like one that timed out: no table, while the process runs on.
    Sleeper sleeper;
    // `ps` exits with status 1 and no output. The model refuses to signal and says it could not
    // check.
    tools.add("ps", "", 1);
    auto model = makeModel();
    auto quitting = model->protectionModel().quit(row(sleeper.pid(), "sleep", login()), false);
    ASSERT_TRUE(await(quitting));
    EXPECT_EQ(model->toast(), "Couldn't check whether sleep is still running, so nothing was sent");
    EXPECT_FALSE(sleeper.ended());
}

// For both the login user and another user, the row says Safari but the pid runs `/bin/sleep`. The
// model reports quit, sends nothing and never calls `osascript`.
TEST_F(ProtectionModel, ARowWhosePidNowNamesAnotherProgramIsNotSignalled) {
    tools.addOsascript();
    for (const char* user : {"", "someoneelse"}) {
        // An empty entry stands for the login user.
        const std::string owner = *user ? user : login();
        Sleeper sleeper;
        fakePs({psLine(sleeper.pid(), 9000, owner, "/bin/sleep")});
        auto model = makeModel();
        auto quitting = model->protectionModel().quit(row(sleeper.pid(), "Safari", owner), true);
        ASSERT_TRUE(await(quitting)) << owner;
        EXPECT_EQ(model->toast(), "Safari quit") << owner;
        EXPECT_FALSE(sleeper.ended()) << owner;
        EXPECT_EQ(timers.pending(), 1u) << owner; // only the toast's timer: no wait after a signal
        // Ten seconds lets the toast's timer run out, so the next round again starts from zero
        // pending timers.
        timers.advance(10s);
    }
    EXPECT_TRUE(tools.calls("osascript").empty());
}

TEST_F(ProtectionModel, AnotherUsersProcessGoesThroughTheAdministratorSession) {
    // Only a cancelled prompt asks for the password; a refusal says it was refused.
    struct Case {
        const char* name;
        const char* osascript; // the prompt tool's whole answer
        const char* toast;
    };
    // Each fake `osascript` writes one error line to standard error and exits 1. The -128 cancel
    // text and the "Operation not permitted" text lead to different toasts.
    const Case cases[] = {
        {"cancelled", "echo '0:42: execution error: User canceled. (-128)' >&2; exit 1",
         "sleep belongs to someoneelse; quitting it needs your password"},
        {"refused", "echo '0:42: execution error: kill: Operation not permitted (1)' >&2; exit 1",
         "Couldn't quit sleep: macOS refused the request (Operation not permitted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.addScript("osascript", c.osascript);
        Sleeper sleeper;
        fakePs({psLine(sleeper.pid(), 9000, "someoneelse", "/bin/sleep")});
        auto model = makeModel();
        ASSERT_TRUE(await(model->protectionModel().quit(row(sleeper.pid(), "sleep", "someoneelse"), false)));
        EXPECT_EQ(model->toast(), c.toast);
        // The administrator path was taken: the prompt tool was called.
        EXPECT_FALSE(tools.calls("osascript").empty());
        EXPECT_FALSE(sleeper.ended());
    }
}

// A quit through the administrator session reads as quit only if the process is gone after the
// helper's 300 ms watch. A process that ignores SIGTERM is reported as refused.
TEST_F(ProtectionModel, AnotherUsersProcessReadsAsQuitOnlyOnceItIsGone) {
    tools.addOsascript();
    vz::PrivilegedSession::Options options;
    options.home = home.home();
    options.commandWaitSeconds = 1;
    options.killGrace = 300ms; // how long the helper watches the process after the signal
    vz::PrivilegedSession::shared().setOptionsForTesting(options);
    struct Case {
        const char* name;
        bool ignoresTerm;
        const char* toast;
    };
    const Case cases[] = {{"ends on the signal", false, "sleep quit"},
                          {"shrugs the signal off", true, "sleep refused to quit \u2014 try Force quit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sleeper sleeper(c.ignoresTerm);
        fakePs({psLine(sleeper.pid(), 9000, "someoneelse", "/bin/sleep")});
        auto model = makeModel();
        ASSERT_TRUE(await(model->protectionModel().quit(row(sleeper.pid(), "sleep", "someoneelse"), false)));
        EXPECT_EQ(model->toast(), c.toast);
        // `ended() != ignoresTerm` means the first case ends and the second keeps running.
        EXPECT_TRUE(processUntil([&] { return sleeper.ended() != c.ignoresTerm; }));
    }
}

// ---- Maintenance ---------------------------------------------------------------------------------------

TEST_F(ProtectionModel, MaintenanceToastsDoneOrTheWholeReasonInWords) {
    const std::string longError(150, 'e');
    struct Case {
        std::string script;
        bool ok;
        std::string toast;
    };
    const vz::MaintenanceTask& task = vz::MaintenanceTask::all().at(2); // runs without administrator rights
    ASSERT_FALSE(task.needsAdmin);
    // Each script is run as the shell. The cases cover: exit 0 reads as done; standard error is
    // shown verbatim, UTF-8 included; without standard error, standard output is shown with the
    // home folder written as ~; with no output, the status is given; status 127 names the missing
    // tool; and a permission error is rephrased.
    const Case cases[] = {
        {"exit 0", true, task.title + ": done"},
        {"printf '" + longError + "' >&2; exit 3", false, task.title + " failed: " + longError},
        {"printf 'caf\xC3\xA9' >&2; exit 1", false, task.title + " failed: caf\xC3\xA9"},
        // Without standard error: standard output, with the home folder as ~, then the exit status.
        {"echo \"no access to " + home.home() + "/Library\"; exit 1", false,
         task.title + " failed: no access to ~/Library"},
        {"exit 4", false, task.title + " failed: no reason given (status 4)"},
        // The shell finds the tool missing (status 127): said once, in words, not the shell's lines.
        {"/usr/bin/kelvara-no-lsregister -kill; /usr/bin/kelvara-no-lsregister -r", false,
         task.title + " failed: kelvara-no-lsregister is not on this system"},
        {"echo 'lsregister: Operation not permitted' >&2; exit 1", false,
         task.title + " failed: macOS refused the request (Operation not permitted)"},
    };
    for (const auto& c : cases) {
        // The script is written as an executable file and installed as the shell, so
        // `runMaintenance` runs it in place of the real one.
        const std::string shell = home.fileWithText("fake-shell", "#!/bin/sh\n" + c.script + "\n");
        ::chmod(shell.c_str(), 0755);
        vz::MaintenanceTask::setShellForTesting(shell);
        auto model = makeModel();
        auto run = model->protectionModel().runMaintenance(task);
        EXPECT_EQ(model->protectionModel().runningMaintenanceTask(), task.id);
        ASSERT_TRUE(await(run));
        EXPECT_EQ(run.result(), c.ok) << c.script;
        EXPECT_EQ(model->toast(), c.toast);
        EXPECT_FALSE(model->protectionModel().runningMaintenanceTask());
    }
}

// The tasks as they stand, run by the real shell on a system without the tools they need.
TEST_F(ProtectionModel, AMaintenanceTaskWhoseToolIsMissingSaysSo) {
    // The real shell is used, so the tasks' own scripts run.
    vz::MaintenanceTask::setShellForTesting(std::nullopt);
    struct Case {
        const char* id;
        const char* tool;
    };
    const Case cases[] = {{"ql", "qlmanage"}, {"fonts", "atsutil"}, {"ls", "lsregister"}};
    for (const auto& c : cases) {
        const auto& all = vz::MaintenanceTask::all();
        const auto task = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.id == c.id; });
        ASSERT_NE(task, all.end());
        // The first word of the task's script is the tool's path. If that tool exists on this
        // machine the failure cannot be produced, so the test skips. This also skips any remaining
        // cases.
        if (vz::FS::exists(vz::Text::split(task->script, ' ').front())) {
            GTEST_SKIP() << c.tool << " is on this system";
        }
        auto model = makeModel();
        auto run = model->protectionModel().runMaintenance(*task);
        ASSERT_TRUE(await(run));
        EXPECT_FALSE(run.result());
        EXPECT_EQ(model->toast(), task->title + " failed: " + c.tool + " is not on this system");
    }
}

// The first task is held until the release file exists. A second task started meanwhile finishes
// at once with false and does not replace the running id.
TEST_F(ProtectionModel, OneMaintenanceTaskAtATime) {
    const std::string release = home.path("release");
    vz::MaintenanceTask::setShellForTesting(waitingShell(home, release));
    auto model = makeModel();
    const auto& tasks = vz::MaintenanceTask::all();
    auto first = model->protectionModel().runMaintenance(tasks.at(2));
    auto second = model->protectionModel().runMaintenance(tasks.at(4));
    ASSERT_TRUE(second.isFinished());
    EXPECT_FALSE(second.result());
    EXPECT_EQ(model->protectionModel().runningMaintenanceTask(), tasks.at(2).id);
    // Creating the release file lets the waiting shell, and with it the first task, end.
    home.file("release");
    ASSERT_TRUE(await(first));
    EXPECT_TRUE(first.result());
    EXPECT_FALSE(model->protectionModel().runningMaintenanceTask());
}

} // namespace
} // namespace kelvara::test
