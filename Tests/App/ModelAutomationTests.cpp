// The background agent's switch, running a rule now and growth snapshots, through the model on a fixture
// home with the real runner, scan engine and cleaner and a fake launchctl.

#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"

#include "App/Support/AutomationFixtures.hpp"

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"

#include <QSignalSpy>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using C = vz::CleanCategory;

// Sets the cleaner's removal seam while it exists.
class RemovalSeam {
public:
    // Installs the hook through a static Cleaner setter, so every removal on any thread goes
    // through it while this object lives. A hook that throws makes that item fail; one that
    // returns false lets the cleaner go on and remove the item itself, as the tests below show.
    explicit RemovalSeam(vz::Cleaner::RemovalHook hook) {
        vz::Cleaner::setRemovalHookForTesting(std::move(hook));
    }
    // Resetting to an empty hook in the destructor clears the seam even when an ASSERT leaves the
    // test early, so a later test never inherits it.
    ~RemovalSeam() { vz::Cleaner::setRemovalHookForTesting({}); }
};

class ModelAutomationTest : public ModelTest {
protected:
    // The launchctl domain of the current user; for uid 501 this gives "gui/501", and every
    // expected bootout and bootstrap call names it.
    std::string domain() const { return "gui/" + std::to_string(::getuid()); }

    // A daily rule over user caches only. The tests treat rules from separate calls as distinct by
    // id, for example when one is switched off and the other must stay on.
    static vz::ScheduleRule cacheRule(const std::string& name) {
        return vz::ScheduleRule(name, vz::ScheduleTrigger::everyHours(24), {C::userCaches});
    }

    // Reads the rules from disk through a new RuleStore, so the result is what was saved, not the
    // model's in-memory list.
    std::vector<vz::ScheduleRule> stored() const { return vz::RuleStore(home.paths()).load(); }

    // Linear search by id. The returned pointer points into `rules`, so the vector must outlive
    // its use; the tests keep the loaded rules in a local for that reason.
    static const vz::ScheduleRule* byID(const std::vector<vz::ScheduleRule>& rules, const std::string& id) {
        for (const auto& rule : rules) {
            if (rule.id == id) {
                return &rule;
            }
        }
        return nullptr;
    }
};

TEST_F(ModelAutomationTest, TheAgentSwitchShowsWhetherTheDefinitionIsOnDiskAndAFailedLoadLeavesItOff) {
    // `status` and `error` feed the fake launchctl, `installed` is the state expected afterwards,
    // and `toast` is the message expected or none.
    struct Case {
        const char* name;
        int status;
        const char* error;
        bool installed;
        std::optional<std::string> toast;
    };
    // The second case has launchctl exit with 1 and print "boom" after the definition was written.
    // The toast quotes that text inside curly quotes.
    const Case cases[] = {
        {"loaded", 0, "", true, std::nullopt},
        {"refused after the file was written", 1, "boom", false,
         "Couldn't start the background agent: launchctl said \u201Cboom\u201D"},
    };
    const std::string definition = home.paths().launchAgentPlist();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the fake launchctl with its own exit status and error text.
        tools.add("launchctl", "", c.status, c.error);
        // Clears the call log of the previous case, so the later check sees only this case's
        // calls.
        std::remove((tools.folder() + "/launchctl.log").c_str());
        // A fresh model per case, so the switch starts from what is on disk and not from the last
        // case.
        auto model = makeModel();
        ASSERT_FALSE(model->automationModel().agentInstalled());
        QSignalSpy published(&model->automationModel(), &AutomationModel::agentInstalledChanged);

        // The future completes even when launchctl refuses. A refusal shows up in the file, the
        // switch and the toast, not as a failed await.
        ASSERT_TRUE(await(model->automationModel().setAgentEnabled(true)));
        EXPECT_EQ(vz::FS::exists(definition), c.installed);
        EXPECT_EQ(model->automationModel().agentInstalled(), c.installed);
        if (c.installed) {
            // The signal count is pinned only on success, where the switch goes from off to on
            // exactly once.
            EXPECT_EQ(published.count(), 1);
        }
        EXPECT_EQ(model->toast(), c.toast);
        // Enabling is expected to boot the agent out before bootstrapping it. On refusal a further
        // bootout follows, and the written definition is removed.
        std::vector<std::string> calls{"bootout " + domain() + " " + definition,
                                       "bootstrap " + domain() + " " + definition};
        if (!c.installed) {
            calls.push_back("bootout " + domain() + " " + definition); // the refused definition goes
        }
        EXPECT_EQ(tools.calls("launchctl"), calls);

        // Disabling removes the definition in both cases and ends with a bootout, even when the
        // agent never loaded.
        ASSERT_TRUE(await(model->automationModel().setAgentEnabled(false)));
        EXPECT_FALSE(vz::FS::exists(definition));
        EXPECT_FALSE(model->automationModel().agentInstalled());
        EXPECT_EQ(tools.calls("launchctl").back(), "bootout " + domain() + " " + definition);
    }
}

// What a test compares of stored rules: dates are stored in whole seconds, so not the records themselves.
std::vector<std::string> shown(const std::vector<vz::ScheduleRule>& rules) {
    // Each rule becomes "<id> <name> on" or "<id> <name> off", for example "<id> First off" after
    // First is switched off.
    std::vector<std::string> out;
    for (const auto& rule : rules) {
        out.push_back(rule.id + " " + rule.name + (rule.enabled ? " on" : " off"));
    }
    return out;
}

TEST_F(ModelAutomationTest, RuleEditsPublishAtOnceAndAreInTheFileWhenTheirFutureFinishes) {
    const auto first = cacheRule("First");
    const auto second = cacheRule("Second");
    auto firstOff = first;
    firstOff.enabled = false;
    auto renamed = second;
    renamed.name = "Second, renamed";
    const auto added = cacheRule("Added");
    struct Case {
        const char* name;
        // Each edit returns the future of its save. The in-memory list must already show the edit
        // when the call returns.
        std::function<QFuture<void>(AutomationModel&)> edit;
        std::vector<vz::ScheduleRule> expected;
    };
    const Case cases[] = {
        {"switched off",
         [&](AutomationModel& m) { return m.setRuleEnabled(first.id, false); },
         {firstOff, second}},
        {"switched off and on again, saved in that order",
         [&](AutomationModel& m) {
             // The first future is dropped on purpose. The file must still end with the rule
             // switched on, so saves have to land in the order they were asked for.
             m.setRuleEnabled(first.id, false);
             return m.setRuleEnabled(first.id, true);
         },
         {first, second}},
        {"replaced", [&](AutomationModel& m) { return m.saveRule(renamed); }, {first, renamed}},
        {"added at the end", [&](AutomationModel& m) { return m.saveRule(added); }, {first, second, added}},
        {"removed", [&](AutomationModel& m) { return m.removeRule(first.id); }, {second}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same two-rule file.
        vz::RuleStore(home.paths()).save({first, second});
        auto model = makeModel();
        AutomationModel& automation = model->automationModel();
        QSignalSpy published(&automation, &AutomationModel::rulesChanged);

        const QFuture<void> saved = c.edit(automation);
        // At least one signal is required, because the off-then-on case may publish twice.
        EXPECT_GE(published.count(), 1);
        // Checked before awaiting: the model's list changes at once, and the file matches it only
        // once the future is done.
        EXPECT_EQ(shown(automation.rules()), shown(c.expected));
        ASSERT_TRUE(await(saved));
        EXPECT_EQ(shown(stored()), shown(c.expected));
    }
}

TEST_F(ModelAutomationTest, OpeningTheSchedulesReadsTheRulesAndTheAgentAfresh) {
    auto model = makeModel();
    AutomationModel& automation = model->automationModel();
    // With no rule file the model shows its four built-in rules without writing them.
    ASSERT_EQ(automation.rules().size(), 4u); // the built-in rules, not yet written
    ASSERT_FALSE(automation.agentInstalled());
    const auto stranger = cacheRule("Written by the agent");
    // Rules and an agent definition appear on disk behind the model's back, as a separate agent
    // process would leave them.
    vz::RuleStore(home.paths()).save({stranger});
    // Only the file's presence matters here: the switch follows whether the definition exists, as
    // the first test also shows.
    home.fileWithText("Library/LaunchAgents/" + std::string(vz::AppInfo::agentLabel) + ".plist", "<plist/>");
    ASSERT_TRUE(vz::FS::exists(home.paths().launchAgentPlist()));

    // Opening the schedules page reloads both the rules and the agent state from disk.
    ASSERT_TRUE(await(model->open(SidebarItem::schedules)));
    EXPECT_EQ(shown(automation.rules()), shown({stranger}));
    EXPECT_TRUE(automation.agentInstalled());
}

TEST_F(ModelAutomationTest, RunNowCleansRecordsTheResultAndToastsIt) {
    // A cache folder old enough for the cleaner to take; its path is kept to check removal.
    const std::string cache = oldCache(home, "com.example.one");
    auto model = makeModel();
    auto rule = cacheRule("Caches now");
    rule.enabled = false; // a manual run does not ask
    // Saves the disabled rule so the run has a stored record to update.
    ASSERT_TRUE(await(model->automationModel().setRules({rule})));
    // Counts audit publications, which arrive after the run's log has been read on the pool.
    QSignalSpy safety(model.get(), &AppModel::auditChanged);

    ASSERT_TRUE(await(model->automationModel().runRuleNow(rule)));
    EXPECT_FALSE(vz::FS::exists(cache)); // caches are deleted by their disposal
    const auto rules = stored();
    const auto* saved = byID(rules, rule.id);
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(saved->lastRun.has_value());
    ASSERT_TRUE(saved->lastResult.has_value());
    // rfind with position 0 is a starts-with check on the recorded result.
    EXPECT_EQ(saved->lastResult->rfind("Freed ", 0), 0u) << *saved->lastResult;
    // After the run the model reloads the record it wrote, so its list equals the file, including
    // lastRun and lastResult.
    EXPECT_EQ(model->automationModel().rules(), stored());
    // The toast is "<rule name>: <result>", here "Caches now: Freed …".
    EXPECT_EQ(model->toast(), "Caches now: " + *saved->lastResult);
    settle();                     // the log is read on the pool after the run
    EXPECT_GE(safety.count(), 1); // the run's log entries show at once
    EXPECT_FALSE(model->audit().empty());
}

TEST_F(ModelAutomationTest, WhatARuleRunRemovedLeavesTheCleanupLists) {
    const std::string cache = oldCache(home, "com.example.one");
    const std::string kept = oldCache(home, "com.example.kept");
    auto model = makeModel();
    // Scanning with preselection lists both caches, so the list holds items before the rule
    // removes one.
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, true)));
    ASSERT_EQ(model->cleanupModel().items({C::userCaches}).size(), 2u);
    const auto rule = cacheRule("Caches now");
    ASSERT_TRUE(await(model->automationModel().setRules({rule})));
    // The rule's run removes one of the two: the other is busy.
    RemovalSeam keepOne([&](const std::string& path, const std::string&) -> bool {
        // Throwing EBUSY keeps `kept` on disk. Returning false for the other path lets the cleaner
        // really delete it.
        if (path == kept) {
            throw vz::Error("Resource busy", EBUSY);
        }
        return false;
    });

    ASSERT_TRUE(await(model->automationModel().runRuleNow(rule)));
    ASSERT_FALSE(vz::FS::exists(cache));
    ASSERT_TRUE(vz::FS::exists(kept));
    const auto listed = model->cleanupModel().items({C::userCaches});
    // After the run the cleanup list is brought back in line with the disk: the removed cache
    // drops out and the busy one stays.
    ASSERT_EQ(listed.size(), 1u) << "the list shows what is on disk";
    EXPECT_EQ(listed[0].path(), kept);
    // The kept cache stays ticked from the scan's preselection.
    EXPECT_EQ(model->cleanupModel().selectedFigures({C::userCaches}).count, 1u);
}

TEST_F(ModelAutomationTest, ARefusedItemInARuleRunFailsAndIsNeverQueued) {
    const std::string cache = oldCache(home, "com.example.locked");
    auto model = makeModel(); // the app shows the administrator queue
    // The model makes the administrator queue visible to the user. The rule run below must still
    // keep refused items out of it.
    ASSERT_TRUE(vz::AdminQueue::shared().isShownToUser());
    const auto rule = cacheRule("Locked caches");
    ASSERT_TRUE(await(model->automationModel().setRules({rule})));
    // Every removal is refused for lack of rights.
    RemovalSeam refused([](const std::string&, const std::string&) -> bool {
        throw vz::Error("Operation not permitted", EPERM);
    });

    ASSERT_TRUE(await(model->automationModel().runRuleNow(rule)));
    EXPECT_TRUE(vz::FS::exists(cache));
    // A rule run does not hand its refused item to the queue: nothing is pending, and the result
    // counts it as a failure.
    EXPECT_TRUE(vz::AdminQueue::shared().pending().empty());
    EXPECT_EQ(model->pendingAdmin(), 0);
    const auto* saved = byID(model->automationModel().rules(), rule.id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->lastResult, "1 failed");
    EXPECT_EQ(model->toast(), "Locked caches: 1 failed");
}

TEST_F(ModelAutomationTest, RunNowWhileAnotherPassHoldsTheLockSaysItSkipped) {
    const std::string cache = oldCache(home, "com.example.one");
    auto model = makeModel();
    auto rule = cacheRule("Caches now");
    rule.lastResult = "Freed 1 GB"; // an old result that must not be shown as this run's
    ASSERT_TRUE(await(model->automationModel().setRules({rule})));
    // Snapshot of the file before the run, to prove a skipped run writes nothing, not even a new
    // lastResult.
    const auto before = stored();
    // flock locks belong to the open file, so a second descriptor in this process is refused as another
    // process would be.
    vz::Paths paths = home.paths();
    // The support folder must exist before the lock file can be opened in it.
    paths.ensureSupportDirs();
    // `held` keeps the lock until the end of the test, so the run meets a taken lock for its whole
    // duration.
    const auto held = vz::FileLock::acquire(paths.lockFile());
    ASSERT_NE(held, nullptr);

    ASSERT_TRUE(await(model->automationModel().runRuleNow(rule)));
    EXPECT_TRUE(vz::FS::exists(cache));
    // The skipped run writes nothing. The toast carries the skip message, not the old "Freed 1
    // GB".
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(model->toast(), "Caches now: Another run is in progress; skipping.");
}

TEST_F(ModelAutomationTest, RunNowSaysWhenThePassRefusedOrCouldNotSave) {
    struct Case {
        const char* name;
        std::function<void(const vz::Paths&)> spoil;
        bool cacheStays;
        std::string toastStart, toastEnd;
    };
    const Case cases[] = {
        {"settings that do not read",
         [](const vz::Paths& paths) { std::ofstream(paths.configFile(), std::ios::trunc) << "{\"broken"; },
         true, "Nothing was removed: the settings file couldn\u2019t be read.", ""},
        {"a free-space history that cannot be written",
         [](const vz::Paths& paths) {
             // Puts a non-empty folder where the space history is written. The clean still
             // happens, and only saving the history fails with "Is a directory".
             std::filesystem::remove(paths.supportDir() + "/space-history.json");
             std::filesystem::create_directories(paths.supportDir() + "/space-history.json/held");
         },
         false, "Caches now: Freed ", "space-history.json\u201d: Is a directory."},
        {"a run lock that cannot be taken",
         [](const vz::Paths& paths) {
             // A folder in place of the lock file makes taking the lock fail, so the pass never
             // starts.
             std::filesystem::remove(paths.lockFile());
             std::filesystem::create_directories(paths.lockFile());
         },
         true,
         "Caches now: Couldn\u2019t take the run lock \u201c" + home.paths().lockFile() +
             "\u201d: Is a directory.",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = oldCache(home, "com.example.one");
        auto model = makeModel();
        // Lets the model's startup work finish before the files are spoiled underneath it.
        settle();
        auto rule = cacheRule("Caches now");
        rule.lastResult = "Freed 1 GB"; // an old result that must not be shown as this run's
        ASSERT_TRUE(await(model->automationModel().setRules({rule})));
        // Spoils the files after the rules are saved, so only the run meets the broken state.
        c.spoil(home.paths());

        ASSERT_TRUE(await(model->automationModel().runRuleNow(rule)));
        EXPECT_EQ(vz::FS::exists(cache), c.cacheStays);
        const std::string toast = model->toast().value_or("");
        // Checks that the toast starts with toastStart.
        EXPECT_EQ(toast.rfind(c.toastStart, 0), 0u) << toast;
        // Checks that the toast ends with toastEnd by comparing its tail. An empty toastEnd always
        // matches.
        EXPECT_TRUE(toast.size() >= c.toastEnd.size() &&
                    toast.compare(toast.size() - c.toastEnd.size(), c.toastEnd.size(), c.toastEnd) == 0)
            << toast;
        // Undoes every case's spoiling; remove_all is used because some of these paths are folders
        // now.
        std::filesystem::remove_all(home.paths().supportDir() + "/space-history.json");
        std::filesystem::remove(home.paths().configFile());
        std::filesystem::remove_all(home.paths().lockFile());
    }
}

TEST_F(ModelAutomationTest, ASnapshotThatCannotBeSavedSaysWhy) {
    // Gives the growth tracker a folder to measure.
    home.folder("Downloads/Project");
    auto model = makeModel();
    settle();
    {
        // The blocked support folder lasts only for the snapshot and is released at the brace,
        // before the toast is read.
        BlockedSupportFolder blocked(home.paths().supportDir());
        ASSERT_TRUE(await(model->automationModel().takeGrowthSnapshot()));
    }
    const std::string toast = model->toast().value_or("");
    EXPECT_EQ(toast.rfind("Snapshot not saved: ", 0), 0u) << toast;
    // The toast must carry a reason after the prefix, not just the prefix.
    EXPECT_GT(toast.size(), std::string("Snapshot not saved: ").size()) << "with the reason";
    // The running flag drops back even when saving fails.
    EXPECT_FALSE(model->automationModel().growthRunning());
}

TEST_F(ModelAutomationTest, EditsSavedDuringARunSurviveItAndADeletedRuleGetsNoToast) {
    struct Case {
        const char* name;
        bool deleteRunningRule;
    };
    const Case cases[] = {{"another rule renamed", false}, {"the running rule deleted", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the run a cache to remove, so the slowed hook is actually reached.
        oldCache(home, "com.example.slow");
        auto model = makeModel();
        const auto running = cacheRule("Slow caches");
        // A second, disabled monthly rule over logs, which the run never touches; it is the rule
        // renamed during the run.
        auto other = vz::ScheduleRule("Monthly", vz::ScheduleTrigger::monthly(1, 4, 0), {C::logs});
        other.enabled = false;
        ASSERT_TRUE(await(model->automationModel().setRules({running, other})));

        // Shared between the runner's thread, which sets `entered` and waits on `release`, and the
        // test thread.
        std::atomic<bool> entered = false;
        std::atomic<bool> release = false;
        RemovalSeam slowed([&](const std::string&, const std::string&) {
            entered = true;
            while (!release) {
                std::this_thread::sleep_for(1ms); // on the runner's thread; the test drives the main loop
            }
            return false;
        });
        // The run starts without being awaited; it blocks inside the hook until `release` is set.
        const QFuture<void> run = model->automationModel().runRuleNow(running);
        // Drives the main loop until the runner is inside a removal, so the edit below happens
        // mid-run.
        ASSERT_TRUE(processUntil([&] { return entered.load(); }));
        other.name = "Monthly, renamed";
        // Saves an edit while the run holds its stale copy of the rules. In the delete case the
        // running rule is left out.
        ASSERT_TRUE(await(model->automationModel().setRules(
            c.deleteRunningRule ? std::vector<vz::ScheduleRule>{other}
                                : std::vector<vz::ScheduleRule>{running, other})));
        release = true;
        ASSERT_TRUE(await(run));

        // The run's record must merge into the file as edited. It must not overwrite the rename
        // with the rules it started from.
        EXPECT_EQ(model->automationModel().rules(), stored());
        const auto* renamed = byID(model->automationModel().rules(), other.id);
        ASSERT_NE(renamed, nullptr);
        EXPECT_EQ(renamed->name, "Monthly, renamed");
        const auto* ran = byID(model->automationModel().rules(), running.id);
        // A rule deleted during its run is not brought back by the run's result, and no toast is
        // shown for it.
        if (c.deleteRunningRule) {
            EXPECT_EQ(ran, nullptr);
            EXPECT_EQ(model->toast(), std::nullopt);
        } else {
            ASSERT_NE(ran, nullptr);
            EXPECT_TRUE(ran->lastRun.has_value());
            EXPECT_EQ(model->toast(), "Slow caches: " + ran->lastResult.value_or("?"));
        }
    }
}

TEST_F(ModelAutomationTest, ASnapshotPublishesTheWeeksReportOnceTwoExist) {
    home.folder("Downloads/Project");
    auto model = makeModel();
    std::vector<bool> runningSeen;
    // Records the flag at each change, to see it rise and fall once per snapshot.
    QObject::connect(&model->automationModel(), &AutomationModel::growthRunningChanged,
                     [&] { runningSeen.push_back(model->automationModel().growthRunning()); });

    ASSERT_TRUE(await(model->automationModel().takeGrowthSnapshot()));
    EXPECT_EQ(runningSeen, (std::vector<bool>{true, false}));
    EXPECT_EQ(model->automationModel().growth(), std::nullopt); // a report needs two snapshots
    // The first snapshot is stored even though no report can be made from it yet.
    EXPECT_EQ(vz::GrowthTracker(home.paths()).snapshots().size(), 1u);

    // A 12,000,000-byte file grows the tracked folder between the two snapshots.
    home.file("Downloads/Project/big.bin", 12'000'000);
    ASSERT_TRUE(await(model->automationModel().takeGrowthSnapshot()));
    EXPECT_FALSE(model->automationModel().growthRunning());
    ASSERT_TRUE(model->automationModel().growth().has_value());
    ASSERT_EQ(model->automationModel().growth()->entries.size(), 1u);
    EXPECT_EQ(model->automationModel().growth()->entries[0].path, home.path("Downloads/Project"));
    // At least the file's size, because the folder's measured size may include more than the file.
    EXPECT_GE(model->automationModel().growth()->entries[0].delta(), 12'000'000);
}

} // namespace
} // namespace kelvara::test
