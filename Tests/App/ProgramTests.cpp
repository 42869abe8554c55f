// The program as a user starts it: over a fresh home it stays up, prepares its folders and records a space
// sample; quitting ends the administrator session, also while its password prompt is open, and the work
// still running.

#include "App/AppTestSupport.hpp"
#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Scanning/MaintenanceTask.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;

namespace fs = std::filesystem;

namespace {

class ProgramTest : public ModelTest {};

int sampleCount(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isArray()) {
        return static_cast<int>(document.array().size());
    }
    return static_cast<int>(document.object().value("samples").toArray().size());
}

// Run in a child process, since the quit has no way back: starts the work, waits until its tool runs, quits
// as the program does and leaves with 0 when the work ended within the grace; else leaveAfterQuit ends the
// process with `lingered`.
[[noreturn]] void quitWhileRunning(const std::function<void()>& start, const std::function<bool()>& toolRuns,
                                   int lingered) {
    QCoreApplication& app = *QCoreApplication::instance();
    start();
    if (!processUntil(toolRuns)) {
        std::_Exit(2);
    }
    endSessionAtQuit(app);
    stopWorkAtQuit(app);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    leaveAfterQuit(lingered);
    std::_Exit(0);
}

// A tool's body that answers after `seconds`, in short sleeps: once the tool is ended, no orphaned sleep
// outlives it holding the descriptors it inherited (a death test's parent reads its pipe to the end).
std::string answerAfter(int seconds) {
    return "i=0\nwhile [ $i -lt " + std::to_string(seconds * 10) +
           " ]; do /bin/sleep 0.1; i=$((i + 1)); done\n";
}

vz::UpdateInfo brewUpgrade(const std::string& name) {
    vz::UpdateInfo update;
    update.name = name;
    update.source = vz::UpdateInfo::Source::homebrew;
    update.command = vz::CommandSpec("brew", {"upgrade", name});
    return update;
}

} // namespace

#ifdef KELVARA_APP_PATH
TEST_F(ProgramTest, RunsOverAFreshHomeMakesItsFoldersAndOneSpaceSampleAndQuitsCleanlyOnTerm) {
    const vz::Paths& paths = home.paths();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(paths.home));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("KELVARA_TEST_TOOL_FOLDERS", QString::fromStdString(tools.folder()));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(KELVARA_APP_PATH, {});
    ASSERT_TRUE(program.waitForStarted());

    const std::string history = paths.supportDir() + "/space-history.json";
    EXPECT_TRUE(processUntil([&] { return sampleCount(history) >= 1; }));
    EXPECT_EQ(sampleCount(history), 1);
    EXPECT_TRUE(fs::is_directory(paths.supportDir()));
    EXPECT_TRUE(fs::is_directory(paths.logDir()));
    // Still up once its window is shown and the start-up work is done.
    EXPECT_TRUE(processUntil([&] { return program.state() != QProcess::Running; },
                             std::chrono::milliseconds(500)) == false);
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
#endif

TEST_F(ProgramTest, QuittingEndsTheAdministratorSession) {
    tools.addOsascript();
    const std::string root = home.path("Library/Caches/system/");
    fs::create_directories(root);
    vz::PrivilegedSession::Options options;
    options.home = home.paths().home;
    options.extraAllowedRoots = {root};
    options.idleLimitSeconds = 30;
    options.commandWaitSeconds = 1;
    vz::PrivilegedSession session(options);
    ASSERT_EQ(session.run(vz::PrivilegedSession::Operation::remove({})).status, 0);
    ASSERT_TRUE(fs::exists(session.directory()));

    const QMetaObject::Connection hook = endSessionAtQuit(*QCoreApplication::instance(), session);
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec(); // returns at once, after announcing the quit
    QObject::disconnect(hook);

    EXPECT_FALSE(fs::exists(session.directory()));
    EXPECT_FALSE(session.isActive());
}

TEST_F(ProgramTest, QuittingWhileThePasswordPromptIsOpenEndsItWithoutWaitingForAnAnswer) {
    // A prompt the user leaves open: it would answer only after 30 s.
    const std::string answered = home.path("prompt-answered");
    tools.addScript("osascript", answerAfter(30) + ": > " + vz::Text::shellQuoted(answered) + "\n");
    vz::PrivilegedSession::Options options;
    options.home = home.paths().home;
    options.pingAttempts = 1;
    vz::PrivilegedSession session(options);
    std::optional<vz::Shell::Result> result;
    std::thread asking([&] { result = session.run(vz::PrivilegedSession::Operation::purge()); });
    ASSERT_TRUE(processUntil([&] { return !tools.calls("osascript").empty(); }));

    const QMetaObject::Connection hook = endSessionAtQuit(*QCoreApplication::instance(), session);
    QElapsedTimer quitting;
    quitting.start();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    QObject::disconnect(hook);
    asking.join();

    // A guard only: waiting for the prompt would take 30 s.
    EXPECT_LT(quitting.elapsed(), 10000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, vz::Shell::stoppedStatus);
    EXPECT_FALSE(fs::exists(answered));
    // No second prompt of its own at the quit (a call's log line starts with its "-e"; the script spans
    // more).
    const auto calls = tools.calls("osascript");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& line) { return line.rfind("-e ", 0) == 0; }),
              1);
    EXPECT_FALSE(fs::exists(session.directory() + "/token"));
    // Nothing of the session is left behind: not its pipes, not its folder.
    EXPECT_FALSE(fs::exists(session.directory() + "/cmd"));
    EXPECT_FALSE(fs::exists(session.directory() + "/out"));
    EXPECT_FALSE(fs::exists(session.directory()));
}

TEST_F(ProgramTest, QuittingWhileALongTaskRunsEndsItsToolAndLeavesWithoutWaitingForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const vz::MaintenanceTask& flushDNS = vz::MaintenanceTask::all().at(1);
    ASSERT_TRUE(flushDNS.needsAdmin);
    struct Case {
        std::string tool; // answers after 60 s
        std::function<void(AppModel&)> start;
    };
    const Case cases[] = {
        {"brew",
         [](AppModel& model) {
             model.appsModel().performUpdate(brewUpgrade("wget"));
         }},
        {"osascript",
         [&](AppModel& model) {
             model.protectionModel().runMaintenance(flushDNS);
         }},
        {"launchctl",
         [](AppModel& model) {
             model.automationModel().setAgentEnabled(true);
         }},
    };
    constexpr int lingered = 3;
    for (const auto& c : cases) {
        tools.addScript(c.tool, answerAfter(60));
        std::unique_ptr<AppModel> model = makeModel();
        QElapsedTimer quitting;
        quitting.start();
        EXPECT_EXIT(quitWhileRunning([&] { c.start(*model); }, [&] { return !tools.calls(c.tool).empty(); },
                                     lingered),
                    ::testing::ExitedWithCode(0), "")
            << c.tool;
        // A guard only: waiting for the tool would take 60 s.
        EXPECT_LT(quitting.elapsed(), 30000) << c.tool;
    }
}

TEST_F(ProgramTest, WorkThatCannotStopDoesNotKeepTheProcessAfterTheQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int status = 5;
    const auto quitBesideUnstoppableWork = [] {
        std::atomic<bool> running{false};
        workPool().start([&running] {
            running = true;
            std::this_thread::sleep_for(std::chrono::seconds(60));
        });
        QCoreApplication& app = *QCoreApplication::instance();
        if (!processUntil([&] { return running.load(); })) {
            std::_Exit(2);
        }
        stopWorkAtQuit(app);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        QCoreApplication::exec();
        leaveAfterQuit(status);
        std::_Exit(0); // the pool was idle: the sleep above was not waited for, so never here
    };
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_EXIT(quitBesideUnstoppableWork(), ::testing::ExitedWithCode(status), "");
    // A guard only: waiting for the work would take 60 s.
    EXPECT_LT(quitting.elapsed(), 30000);
}
