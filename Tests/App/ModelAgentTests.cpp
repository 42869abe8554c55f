// The model's view of the launch definitions: keeping the scheduler on a moved app, and whether the
// Shredder's watcher is loaded.

#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"

#include "KelvaraApp/Model/SetupModel.hpp"
#include "Support/Plists.hpp"
#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace kelvara::test {
namespace {

using vz::test::plistDict;
using vz::test::plistFlag;
using vz::test::plistList;
using vz::test::plistText;

class ModelAgentTest : public ModelTest {
protected:
    // The launchctl domain of the current user's GUI session, as it appears in the expected
    // bootout and bootstrap arguments.
    std::string domain() const { return "gui/" + std::to_string(::getuid()); }
    std::string agentPath() const { return agentFolder() + "/kelvara-agent"; }

    // Writes a one-line shell script as the agent. Mode 0755 makes it runnable and 0644 does not,
    // which the "cannot run" case needs.
    void putAgent(bool executable) {
        std::filesystem::create_directories(agentFolder());
        std::ofstream(agentPath()) << "#!/bin/sh\n";
        ::chmod(agentPath().c_str(), executable ? 0755 : 0644);
    }

    // A launchctl that answers only once the gate is open; one that waited out its guard leaves a mark.
    void gatedLaunchctl() {
        // The script checks for the gate file every 0.1 s for up to 80 tries, about 8 s, then
        // writes the marker and exits 0. Finding no marker afterwards shows the caller did not
        // keep launchctl waiting until that guard ran out.
        tools.addScript("launchctl", "i=0\nwhile [ ! -e " + vz::Text::shellQuoted(gate()) +
                                         " ]; do\n  if [ $i -ge 80 ]; then : > " +
                                         vz::Text::shellQuoted(waitedOut()) +
                                         "; exit 0; fi\n  /bin/sleep 0.1; i=$((i + 1))\ndone\nexit 0\n");
    }
    std::string gate() const { return home.root() + "/gate"; }
    std::string waitedOut() const { return home.root() + "/launchctl-waited-out"; }
    void openGate() { std::ofstream(gate()) << "open"; }

    // A scheduler definition that names the agent where the app used to be.
    void putMovedDefinition() {
        // Only ProgramArguments is set, with no Label, naming the agent at the old location.
        vz::test::writePlist(home.paths().launchAgentPlist(),
                             plistDict({{"ProgramArguments", plistList({plistText("/Old/kelvara-agent")})}}),
                             vz::test::PlistFormat::xml);
    }
};

TEST_F(ModelAgentTest, TheSchedulerIsRepointedOnlyWhenItsAgentMoved) {
    struct Case {
        const char* name;
        std::function<plist_t(const std::string& agent)> definition; // null: no scheduler definition
        bool agentThere, agentExecutable, reinstalled;
    };
    const auto arguments = [](std::initializer_list<plist_t> elements) {
        return plistDict(
            {{"Label", plistText("com.ztv.kelvara.agent")}, {"ProgramArguments", plistList(elements)}});
    };
    // Only "moved" and "empty arguments" expect a reinstall. Arguments that already name the
    // agent, a missing ProgramArguments, a non-text argument, or a missing or non-runnable agent
    // all leave the definition alone.
    const Case cases[] = {
        {"moved",
         [&](const std::string&) {
             return arguments({plistText("/Old/kelvara-agent"), plistText("run-scheduled")});
         },
         true, true, true},
        {"in place",
         [&](const std::string& agent) {
             return arguments({plistText(agent), plistText("run-scheduled")});
         },
         true, true, false},
        {"empty arguments", [&](const std::string&) { return arguments({}); }, true, true, true},
        {"no arguments",
         [](const std::string&) {
             return plistDict({{"Label", plistText("x")}});
         },
         true, true, false},
        {"a flag among the arguments",
         [&](const std::string&) {
             return arguments({plistText("/Old/kelvara-agent"), plistFlag(true)});
         },
         true, true, false},
        {"no agent beside the app",
         [&](const std::string&) { return arguments({plistText("/Old/kelvara-agent")}); }, false, false,
         false},
        {"an agent that cannot run",
         [&](const std::string&) { return arguments({plistText("/Old/kelvara-agent")}); }, true, false,
         false},
        {"not installed", nullptr, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts fresh: no agent, a plain launchctl stub with an empty log, and no
        // definition.
        std::remove(agentPath().c_str());
        if (c.agentThere) {
            putAgent(c.agentExecutable);
        }
        tools.add("launchctl", "");
        std::remove((tools.folder() + "/launchctl.log").c_str());
        const std::string definition = home.paths().launchAgentPlist();
        std::remove(definition.c_str());
        if (c.definition) {
            // Case definitions are written as binary plists, the other tests use XML, so both
            // formats are read.
            vz::test::writePlist(definition, c.definition(agentPath()), vz::test::PlistFormat::binary);
        } else {
            // A stale definition under another label does not count as the scheduler.
            vz::test::writePlist(home.path("Library/LaunchAgents/com.example.other.plist"),
                                 arguments({plistText("/Old/kelvara-agent")}), vz::test::PlistFormat::xml);
        }
        // The repoint happens while the model is built: the launchctl calls are checked straight
        // after makeModel.
        auto model = makeModel();
        EXPECT_EQ(model->agentPath(), agentPath());
        EXPECT_EQ(model->automationModel().agentInstalled(), c.definition != nullptr);
        // A reinstall is a bootout followed by a bootstrap, both in the user's GUI domain and
        // naming the definition file.
        const std::vector<std::string> reinstall{"bootout " + domain() + " " + definition,
                                                 "bootstrap " + domain() + " " + definition};
        EXPECT_EQ(tools.calls("launchctl"), c.reinstalled ? reinstall : std::vector<std::string>{});
        if (c.reinstalled) {
            // Worked example: for "empty arguments" the definition starts with {} and ends as
            // {agentPath(), "run-scheduled"}, so the subcommand is added when it is missing.
            EXPECT_EQ(vz::LaunchAgentManager::programArguments(definition),
                      (std::vector<std::string>{agentPath(), "run-scheduled"}));
        }
    }
}

// launchctl exits with status 5 and an error message here.
TEST_F(ModelAgentTest, AFailedRepointIsDroppedQuietly) {
    putAgent(true);
    tools.add("launchctl", "", 5, "Bootstrap failed: 5: Input/output error");
    vz::test::writePlist(home.paths().launchAgentPlist(),
                         plistDict({{"ProgramArguments", plistList({plistText("/Old/kelvara-agent")})}}),
                         vz::test::PlistFormat::xml);
    auto model = makeModel();
    // Both calls are still made and no toast is raised. The agent still counts as installed
    // because its definition exists.
    EXPECT_EQ(tools.calls("launchctl").size(), 2u);
    EXPECT_EQ(model->toast(), std::nullopt);
    EXPECT_TRUE(model->automationModel().agentInstalled());
}

TEST_F(ModelAgentTest, TheBasicsAreReadOffTheMainThreadAndPublishedOnceRead) {
    using namespace std::chrono_literals;
    gatedLaunchctl();
    putAgent(true);
    // The launchctl stub is already gated here, but with no definition nothing calls it.
    auto model = makeModel(); // no definition yet: nothing to repoint
    ASSERT_FALSE(model->automationModel().agentInstalled());
    ASSERT_FALSE(model->setupModel().hasFullDiskAccess());
    ASSERT_EQ(model->automationModel().growth(), std::nullopt);

    // What the refresh finds: a moved scheduler, the privacy database, two space samples, two snapshots.
    putMovedDefinition();
    // A TCC.db under the fixture home is what the refresh takes as full disk access.
    home.fileWithText("Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // Two stored samples, 48 h and 24 h old. The refresh appends a third for today, as the checks
    // below expect.
    const std::vector<vz::SpaceSample> stored{{now - 48h, 130'000'000'000, 500'000'000'000},
                                              {now - 24h, 120'000'000'000, 500'000'000'000}};
    vz::JSONStore::saveJson(nlohmann::json(stored), vz::SpaceHistory(home.paths()).url());
    const std::string grew = home.folder("Downloads/Grew");
    // The folder grows from 10,000,000 to 60,000,000 bytes between snapshots taken 7 days and 1
    // hour ago. That yields the single growth entry checked below.
    const std::vector<vz::FolderSnapshot> snapshots{{now - 7 * 24h, {{grew, 10'000'000}}},
                                                    {now - 1h, {{grew, 60'000'000}}}};
    vz::JSONStore::saveJson(nlohmann::json(snapshots), vz::GrowthTracker(home.paths()).url());
    const auto samplesBefore = model->spaceSamples();

    QFuture<void> refreshed = model->refreshBasics();
    // The call came back while launchctl still waits at the gate, and nothing read is shown yet.
    EXPECT_FALSE(refreshed.isFinished());
    EXPECT_FALSE(model->automationModel().agentInstalled());
    EXPECT_FALSE(model->setupModel().hasFullDiskAccess());
    EXPECT_EQ(model->automationModel().growth(), std::nullopt);
    // The sample list is also unchanged until the read is published.
    EXPECT_EQ(model->spaceSamples(), samplesBefore);
    openGate();
    ASSERT_TRUE(await(refreshed));
    EXPECT_FALSE(vz::FS::exists(waitedOut())) << "launchctl ran while the main thread waited";
    // Two calls, the bootout and bootstrap of the repoint of the moved definition.
    EXPECT_EQ(tools.calls("launchctl").size(), 2u);
    EXPECT_EQ(vz::LaunchAgentManager::programArguments(home.paths().launchAgentPlist()),
              (std::vector<std::string>{agentPath(), "run-scheduled"}));
    EXPECT_TRUE(model->automationModel().agentInstalled());
    EXPECT_TRUE(model->setupModel().hasFullDiskAccess());
    ASSERT_TRUE(model->automationModel().growth().has_value());
    EXPECT_EQ(model->automationModel().growth()->entries.size(), 1u);
    const auto& samples = model->spaceSamples();
    ASSERT_EQ(samples.size(), 3u); // today's sample recorded after the two stored
    EXPECT_EQ(std::vector<vz::SpaceSample>(samples.begin(), samples.begin() + 2), stored);
    // The sample recorded by the refresh is also saved to the history store.
    EXPECT_EQ(vz::SpaceHistory(home.paths()).samples(), samples);
}

TEST_F(ModelAgentTest, ReadsRunBesideQtsOwnPoolWhichThePainterWaitsFor) {
    // Qt splits a large fill over its global pool and waits for it: a read queued there would hold up a
    // paint.
    // The painter's threads are made when the style is applied, before the tests: let them rest first.
    QThreadPool::globalInstance()->waitForDone();
    QObject owner;
    std::atomic<bool> started{false}, release{false};
    // The first lambda does the read on a worker and the second turns its result into the future's
    // value. The owner object is passed alongside them.
    QFuture<int> read = detached(
        &owner,
        [&] {
            started = true;
            // Spins until released, so the read is still running when the pools are inspected.
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 7;
        },
        [](int value) { return value; });
    ASSERT_TRUE(processUntil([&] { return started.load(); }));
    // The read occupies a thread of workPool, not of Qt's global pool.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_EQ(workPool().activeThreadCount(), 1);
    release = true;
    ASSERT_TRUE(await(read));
    EXPECT_EQ(read.result(), 7);
}

TEST_F(ModelAgentTest, AReadThatStartedEarlierNeverReplacesWhatWasShownSince) {
    gatedLaunchctl();
    putAgent(true);
    auto model = makeModel();
    putMovedDefinition();
    QFuture<void> first = model->refreshBasics(); // held at the gate while it repoints
    // Meanwhile the switch is set: the refresh read the definition before that.
    model->automationModel().setAgentInstalled(false);
    openGate();
    ASSERT_TRUE(await(first));
    EXPECT_FALSE(model->automationModel().agentInstalled()) << "the earlier read replaced a newer value";
    // The definition is still on disk, so a refresh started now reports the agent installed again.
    ASSERT_TRUE(await(model->refreshBasics())); // a read started after it is shown

    EXPECT_TRUE(model->automationModel().agentInstalled());
}

TEST_F(ModelAgentTest, TheShredderProbeAsksLaunchctlOnlyWhenItsDefinitionExists) {
    tools.add("launchctl", "");
    auto model = makeModel();
    // Without the shredder's definition, the probe reports not running and never calls launchctl.
    EXPECT_FALSE(model->shredderModel().shredderRunning());
    EXPECT_TRUE(tools.calls("launchctl").empty());

    struct Case {
        int status; // -: no launchctl at all
        bool running;
    };
    // Exit status 0 means running and 113 means not running. -1 removes launchctl entirely, which
    // must also read as not running.
    const Case cases[] = {{0, true}, {113, false}, {-1, false}};
    home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.shredder.plist", "x");
    for (const auto& c : cases) {
        // Removing the stub lets the -1 case run with no launchctl at all.
        std::remove((tools.folder() + "/launchctl").c_str());
        std::remove((tools.folder() + "/launchctl.log").c_str());
        if (c.status >= 0) {
            tools.add("launchctl", "", c.status);
        }
        ASSERT_TRUE(await(model->shredderModel().refreshShredder()));
        EXPECT_EQ(model->shredderModel().shredderRunning(), c.running) << c.status;
        if (c.status >= 0) {
            // The probe is a single "print" of the shredder's label in the user's GUI domain.
            EXPECT_EQ(tools.calls("launchctl"),
                      std::vector<std::string>{"print " + domain() + "/com.ztv.kelvara.agent.shredder"});
        }
    }
}

TEST_F(ModelAgentTest, TheShredderStateComesFromItsStores) {
    vz::ShredderSettings settings;
    settings.approved = true;
    settings.folders = {"~/Inbox"};
    // The settings are saved before the model is built, so the model reads them at construction.
    // The event list and stats stay at their empty defaults.
    vz::ShredderStore(home.paths()).save(settings);
    auto model = makeModel();
    EXPECT_EQ(model->shredderModel().shredder(), settings);
    EXPECT_TRUE(model->shredderModel().shredEvents().empty());
    EXPECT_EQ(model->shredderModel().shredStats(), vz::ShredStats());
}

TEST_F(ModelAgentTest, TheAgentSwitchLeavesTheWindowFreeWhileLaunchctlAnswers) {
    putAgent(true);
    struct Case {
        const char* name;
        bool installedBefore;
        std::function<QFuture<void>(AppModel&)> flip;
        bool installedAfter;
    };
    const Case cases[] = {
        {"Schedules, on", false,
         [](AppModel& model) { return model.automationModel().setAgentEnabled(true); }, true},
        {"Schedules, off", true,
         [](AppModel& model) { return model.automationModel().setAgentEnabled(false); }, false},
        {"the agent's Grant", false,
         [](AppModel& model) { return model.setupModel().grant(vz::PermissionKind::agent); }, true},
    };
    const std::string definition = home.paths().launchAgentPlist();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(definition.c_str());
        if (c.installedBefore) {
            vz::test::writePlist(definition,
                                 plistDict({{"Label", plistText("com.ztv.kelvara.agent")},
                                            {"ProgramArguments", plistList({plistText(agentPath()),
                                                                            plistText("run-scheduled")})}}),
                                 vz::test::PlistFormat::xml);
        }
        tools.add("launchctl", "");
        auto model = makeModel();
        // Lets the model's startup work finish before launchctl is replaced with the gated stub.
        settle();
        ASSERT_EQ(model->automationModel().agentInstalled(), c.installedBefore);
        // Clears the gate, the marker and the call log left by earlier cases, then installs the
        // gated stub so the flip blocks inside launchctl.
        std::remove(gate().c_str());
        std::remove(waitedOut().c_str());
        std::remove((tools.folder() + "/launchctl.log").c_str());
        gatedLaunchctl();

        const QFuture<void> flipped = c.flip(*model);
        // The call came back while launchctl still waits for its gate: the window was never held.
        EXPECT_FALSE(vz::FS::exists(waitedOut()));
        EXPECT_FALSE(flipped.isFinished());
        // Waits until launchctl has been called, which shows the flip's work started while its
        // future is still pending.
        EXPECT_TRUE(processUntil([&] { return !tools.calls("launchctl").empty(); }));
        openGate();
        ASSERT_TRUE(await(flipped));
        EXPECT_EQ(model->automationModel().agentInstalled(), c.installedAfter);
        // The definition file exists exactly when the switch ends on.
        EXPECT_EQ(vz::FS::exists(definition), c.installedAfter);
        EXPECT_FALSE(vz::FS::exists(waitedOut()));
    }
}

} // namespace
} // namespace kelvara::test
