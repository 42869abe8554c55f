// The program as a user starts it: over a fresh home it stays up, prepares its folders and records a space
// sample; quitting ends the administrator session.

#include "App/AppTestSupport.hpp"
#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <filesystem>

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
