// The five permissions, the grant steps, the Full Disk Access watch and the relaunch.

#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "VoradezEdad/Core/FS.hpp"

#include <QIcon>
#include <QSignalSpy>

#include <sys/stat.h>

#include <cstdio>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using Kind = vz::PermissionKind;
using State = vz::PermissionState;

// Records what the model asks of the desktop; starting a new copy succeeds unless told otherwise.
class RecordingDesktop final : public Workspace {
public:
    // Adds every revealed path to `revealed`, so a test can compare the whole list with the single
    // path it expects.
    void reveal(const QStringList& paths) override { revealed += paths; }
    bool openUrl(const QUrl& url) override {
        opened.push_back(url.toString());
        return false; // links fail harmlessly here
    }
    bool openFile(const QString&) override { return false; }
    QIcon icon(const QString&) const override { return {}; }
    std::optional<kelvara::RunningApp> runningApplication(qint64) const override { return std::nullopt; }
    // Counts each relaunch attempt and answers with `startSucceeds`. Tests can then check that a
    // new copy was started exactly once, or make the start fail.
    bool startNewInstance(const QStringList&) override {
        ++starts;
        return startSucceeds;
    }
    std::optional<QString> chooseFolder(const kelvara::ChooseRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFile(const kelvara::ChooseRequest&) override { return std::nullopt; }

    QStringList revealed;
    std::vector<QString> opened;
    int starts = 0;
    bool startSucceeds = true;
};

// Fixture that pairs a model with a recording desktop, a captured clipboard and a quit counter.
// `desktop` is a member, so it outlives any model that a test holds in a local.
class PermissionsModel : public ModelTest {
protected:
    // A system that has Full Disk Access: its privacy tool is there.
    PermissionsModel() { tools.add("tccutil", ""); }

    // Gives the model the recording desktop, sends clipboard writes into `clipboard` and swaps
    // quitting for `++quits`. The grant flow can then copy, reveal, relaunch and quit without
    // touching the real desktop or ending the test process.
    std::unique_ptr<AppModel> makeDesktopModel() {
        auto model = makeModel();
        model->setWorkspace(&desktop);
        model->setupModel().setClipboard([this](const std::string& text) { clipboard = text; });
        model->setupModel().setQuitForTesting([this] { ++quits; });
        return model;
    }
    // Where the privacy database sits under the fake home. The model takes a readable file here as
    // Full Disk Access.
    std::string tcc() const { return home.path("Library/Application Support/com.apple.TCC/TCC.db"); }
    void makeTcc(bool readable) {
        home.fileWithText("Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
        ::chmod(tcc().c_str(), readable ? 0644 : 0);
    }

    RecordingDesktop desktop;
    std::string clipboard;
    int quits = 0;
};

// Before any database or agent exists, the three checked kinds read unknown and the two
// switch-like kinds read off. After a readable database, an agent plist and a notifications grant,
// a new check fills Full Disk Access and the agent from disk. It leaves the earlier grant's result
// alone.
TEST_F(PermissionsModel, CheckPermissionsFillsEveryKindAndKeepsEarlierGrantResults) {
    auto model = makeModel();
    auto config = model->config();
    // Queued admin removals are turned off so that `adminBatch` starts as off in the expected
    // table.
    config.queueAdminRemovals = false;
    model->setConfig(config);
    model->setupModel().checkPermissions();
    const PermissionTable fresh{{Kind::fullDisk, State::unknown},
                                {Kind::automation, State::unknown},
                                {Kind::notifications, State::unknown},
                                {Kind::agent, State::off},
                                {Kind::adminBatch, State::off}};
    EXPECT_EQ(model->setupModel().permissions(), fresh);
    EXPECT_FALSE(model->setupModel().hasFullDiskAccess());

    makeTcc(true);
    home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.plist", "<plist/>");
    ASSERT_TRUE(await(model->setupModel().grant(Kind::notifications)));
    model->setupModel().checkPermissions();
    EXPECT_EQ(model->setupModel().permissions().at(Kind::fullDisk), State::granted);
    EXPECT_TRUE(model->setupModel().hasFullDiskAccess());
    EXPECT_EQ(model->setupModel().permissions().at(Kind::notifications),
              State::granted); // the grant's result stays
    EXPECT_EQ(model->setupModel().permissions().at(Kind::automation), State::unknown);
    EXPECT_EQ(model->setupModel().permissions().at(Kind::agent), State::granted);
}

// A failed agent install turns the agent row from off to denied, leaves `agentInstalled` false and
// puts the error in a non-empty toast.
TEST_F(PermissionsModel, AFailedAgentInstallReadsNotGrantedWithTheErrorAsToast) {
    // A plain file sits where the LaunchAgents folder belongs, so the agent plist cannot be
    // written under it.
    home.fileWithText("Library/LaunchAgents", "a plain file where the folder belongs");
    auto model = makeModel();
    model->setupModel().checkPermissions();
    EXPECT_EQ(model->setupModel().permissions().at(Kind::agent), State::off);
    ASSERT_TRUE(await(model->setupModel().grant(Kind::agent)));
    EXPECT_EQ(model->setupModel().permissions().at(Kind::agent), State::denied);
    EXPECT_FALSE(model->automationModel().agentInstalled());
    ASSERT_TRUE(model->toast());
    EXPECT_FALSE(model->toast()->empty());
}

// The button is pressed twice, and each press must write the setting again and show the same
// toast. Repeating an earlier grant is not skipped.
TEST_F(PermissionsModel, AdministratorBatchingSavesAndToastsEveryTime) {
    auto model = makeModel();
    for (int press = 0; press < 2; ++press) {
        std::remove(home.paths().configFile().c_str());
        ASSERT_TRUE(await(model->setupModel().grant(Kind::adminBatch)));
        EXPECT_TRUE(vz::ConfigStore(home.paths()).load().queueAdminRemovals) << press;
        EXPECT_EQ(model->setupModel().permissions().at(Kind::adminBatch), State::granted);
        EXPECT_EQ(model->toast(), "Protected items will be collected for a single password prompt");
    }
}

TEST_F(PermissionsModel, WithoutAPrivacyToolFullDiskAccessIsSaidNotToExistAndNothingWaits) {
    std::remove((tools.folder() + "/tccutil").c_str()); // a system without Full Disk Access
    auto model = makeDesktopModel();
    auto granting = model->setupModel().grant(Kind::fullDisk);
    // The grant is already finished when it returns: no poll timer was started that could only
    // time out.
    EXPECT_TRUE(granting.isFinished()) << "no poll that could only run out";
    // The one pending timer belongs to the toast; no poll timer was added.
    EXPECT_EQ(timers.pending(), 1u) << "only the toast's timer";
    EXPECT_EQ(model->toast(), "Full Disk Access does not exist on this system");
    EXPECT_TRUE(clipboard.empty());
    EXPECT_TRUE(desktop.revealed.isEmpty());
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_EQ(model->setupModel().permissions().at(Kind::fullDisk), State::unknown);
    // Asking to watch on a system without the tool adds no timer, so the count stays at one.
    model->setupModel().watchFullDiskAccess();
    EXPECT_EQ(timers.pending(), 1u) << "and no watch either";
}

// Full flow with polls every 1500 ms. At 3000 ms two polls have found nothing. The database then
// appears and the poll at 4500 ms sees it. The relaunch follows 1200 ms later and the quit 400 ms
// after that. Nothing repeats afterwards.
TEST_F(PermissionsModel, GrantingFullDiskAccessCopiesRevealsPollsAndRelaunchesOnce) {
    auto model = makeDesktopModel();
    auto granting = model->setupModel().grant(Kind::fullDisk);
    // The text copied for pasting into the settings list is this executable's own path.
    EXPECT_EQ(clipboard, QCoreApplication::applicationFilePath().toStdString());
    EXPECT_EQ(desktop.revealed, QStringList{QCoreApplication::applicationFilePath()});
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_TRUE(desktop.opened.front().contains("Privacy_AllFiles"));
    EXPECT_EQ(model->toast(),
              "Drag ztv Kelvara from the Finder window into the list (its path is already copied)");

    auto again = model->setupModel().grant(Kind::fullDisk); // while the poll runs: nothing
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(desktop.opened.size(), 1u);

    timers.advance(3000ms); // two polls, no database yet
    EXPECT_EQ(model->setupModel().permissions().at(Kind::fullDisk), State::unknown);
    makeTcc(true);
    // 1500 ms later the third poll, at 4500 ms in all, finds the readable database.
    timers.advance(1500ms);
    EXPECT_TRUE(model->setupModel().hasFullDiskAccess());
    EXPECT_TRUE(model->setupModel().justGrantedFullDisk());
    EXPECT_EQ(model->toast(), "Full Disk Access granted — relaunching to pick it up");
    // The relaunch waits 1200 ms after the grant is seen; 1199 ms is one short, so no start has
    // happened yet.
    timers.advance(1199ms);
    EXPECT_EQ(desktop.starts, 0);
    timers.advance(1ms);
    EXPECT_EQ(desktop.starts, 1);
    EXPECT_EQ(quits, 0);
    // The quit comes 400 ms after the new copy starts, not at the same moment.
    timers.advance(400ms);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(granting.isFinished());
    // A long wait shows that neither the relaunch nor the quit fires a second time.
    timers.advance(60s);
    EXPECT_EQ(desktop.starts, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(model->setupModel().justGrantedFullDisk()); // until the app quits
}

// With the database present from the start, the first poll at 1500 ms sees it. The waits of 1200
// ms and 400 ms are also covered, for 3100 ms in all. The start is tried once, and because it
// fails the app does not quit.
TEST_F(PermissionsModel, AFailedRelaunchLeavesTheAppOpen) {
    makeTcc(true);
    desktop.startSucceeds = false;
    auto model = makeDesktopModel();
    auto granting = model->setupModel().grant(Kind::fullDisk);
    timers.advance(1500ms + 1200ms + 400ms);
    EXPECT_TRUE(granting.isFinished());
    EXPECT_EQ(desktop.starts, 1);
    EXPECT_EQ(quits, 0);
}

// Forty polls at 1500 ms end at 60 000 ms. One millisecond earlier the grant is still running, and
// at 60 000 ms it finishes with no further timer.
TEST_F(PermissionsModel, TheGrantPollStopsSilentlyAfterFortyTries) {
    auto model = makeDesktopModel();
    auto granting = model->setupModel().grant(Kind::fullDisk);
    timers.advance(40 * 1500ms - 1ms);
    EXPECT_FALSE(granting.isFinished());
    timers.advance(1ms);
    EXPECT_TRUE(granting.isFinished());
    EXPECT_EQ(timers.pending(), 0u); // no further poll
    // A database that appears after the poll gave up goes unnoticed: no relaunch follows, even a
    // minute later.
    makeTcc(true);
    timers.advance(60s);
    EXPECT_EQ(desktop.starts, 0);
    // Now a new grant may start.
    model->setupModel().grant(Kind::fullDisk);
    // The second grant opens the settings link again, so two links have been opened.
    EXPECT_EQ(desktop.opened.size(), 2u);
}

// Two calls to watch share one timer. After the database appears, the next poll within 2000 ms
// marks the grant. `justGrantedFullDisk` then holds for exactly 2500 ms (2499 ms still true, 1 ms
// more false). No timers are left and no relaunch is tried.
TEST_F(PermissionsModel, TheWatchRunsOnceThanksForTwoAndAHalfSecondsAndNeverRelaunches) {
    auto model = makeDesktopModel();
    model->setupModel().watchFullDiskAccess();
    model->setupModel().watchFullDiskAccess();
    EXPECT_EQ(timers.pending(), 1u);
    timers.advance(4000ms);
    EXPECT_FALSE(model->setupModel().hasFullDiskAccess());
    makeTcc(true);
    timers.advance(2000ms);
    EXPECT_TRUE(model->setupModel().hasFullDiskAccess());
    EXPECT_EQ(model->setupModel().permissions().at(Kind::fullDisk), State::granted);
    EXPECT_TRUE(model->setupModel().justGrantedFullDisk());
    timers.advance(2499ms);
    EXPECT_TRUE(model->setupModel().justGrantedFullDisk());
    timers.advance(1ms);
    EXPECT_FALSE(model->setupModel().justGrantedFullDisk());
    EXPECT_EQ(timers.pending(), 0u);
    EXPECT_EQ(desktop.starts, 0);

    model->setupModel().watchFullDiskAccess(); // access is there: nothing starts
    EXPECT_EQ(timers.pending(), 0u);
}

} // namespace
} // namespace kelvara::test
