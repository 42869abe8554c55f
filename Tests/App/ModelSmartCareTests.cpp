// Smart Care, quick boost and the memory purge through the model, on a fixture home with fake tools.

#include "AppTestSupport.hpp"

#include "App/Support/SmartCareFixture.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Model/SmartCareSummary.hpp"
#include "Support/RefusedRemovals.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"

#include <QSignalSpy>

#include <algorithm>
#include <filesystem>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using C = vz::CleanCategory;

// Builds a scan item for a path. The id() checks below rely on the item's id being that path.
vz::ScanItem item(const std::string& path, C category, vz::Risk risk, std::int64_t size) {
    return vz::ScanItem(std::nullopt, vz::ItemTarget::path(path), size, category, risk, "test");
}

// Sets only name, memory and CPU; every other field keeps its default.
vz::ProcessInfoRow process(const std::string& name, std::int64_t memory, double cpu) {
    vz::ProcessInfoRow row;
    row.name = name;
    row.memoryBytes = memory;
    row.cpu = cpu;
    return row;
}

// Pulls out names in row order, so the comparisons check order as well as content.
std::vector<std::string> names(const std::vector<vz::ProcessInfoRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.name);
    }
    return out;
}

// Pulls out item ids in order.
std::vector<std::string> ids(const std::vector<vz::ScanItem>& items) {
    std::vector<std::string> out;
    for (const auto& one : items) {
        out.push_back(one.id);
    }
    return out;
}

// A process is heavy only when memory exceeds 1,500,000,000 bytes or CPU exceeds 80.0. Values
// exactly at either limit are not heavy.
TEST(SmartCareSummary, HeavyProcessesAreStrictlyAboveEitherLimitAndAtMostFive) {
    struct Case {
        std::int64_t memory;
        double cpu;
        bool heavy;
    };
    const Case cases[] = {
        {1'500'000'000, 80.0, false},
        {1'500'000'001, 0, true},
        {0, 80.01, true},
        {1'499'999'999, 79.9, false},
        {0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isHeavy(process("p", c.memory, c.cpu)), c.heavy) << c.memory << " " << c.cpu;
    }
    SmartCareFindings findings;
    // Six rows are heavy on memory alone (2,000,000,000 bytes at 1% CPU) and "light" is not, so
    // the summary keeps the first five heavy rows in input order and drops "sixth".
    for (const char* name : {"a", "light", "b", "c", "d", "e", "sixth"}) {
        findings.processes.push_back(process(name, std::string(name) == "light" ? 10 : 2'000'000'000, 1));
    }
    EXPECT_EQ(names(summarize(findings, {}).heavyProcesses),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// The login is "ann", so every row below is heavy on memory. Only the rows whose user matches the
// login are expected in the summary.
TEST(SmartCareSummary, OnlyTheUsersOwnBusyProcessesAreNamed) {
    SmartCareFindings findings;
    findings.login = "ann";
    struct Case {
        const char* name;
        const char* user;
        bool named;
    };
    const Case cases[] = {{"convert", "builder", false},
                          {"Safari", "ann", true},
                          {"indexer", "root", false},
                          {"node", "ann", true}};
    for (const auto& c : cases) {
        auto row = process(c.name, 2'000'000'000, 1);
        row.user = c.user;
        findings.processes.push_back(row);
    }
    // The expected list is built from the table in input order, so the summary must keep that
    // order too.
    std::vector<std::string> named;
    for (const auto& c : cases) {
        if (c.named) {
            named.push_back(c.name);
        }
    }
    EXPECT_EQ(names(summarize(findings, {}).heavyProcesses), named);
}

// Junk counts only safe items: /c/1 (10) + /l/2 (80) = 90. Clutter counts every risk: 1000 + 300 =
// 1300.
TEST(SmartCareSummary, JunkIsOnlySafeAndClutterCountsEveryRiskAndThreatsStartAtMedium) {
    SmartCareFindings findings;
    findings.junk = {item("/c/1", C::userCaches, vz::Risk::safe, 10),
                     item("/c/2", C::userCaches, vz::Risk::review, 20),
                     item("/l/1", C::logs, vz::Risk::caution, 40), item("/l/2", C::logs, vz::Risk::safe, 80)};
    findings.clutter = {item("/big", C::largeOldFiles, vz::Risk::review, 1000),
                        item("/setup.dmg", C::installers, vz::Risk::safe, 300)};
    // One persistence entry per severity, with its path built from the severity's label. Only
    // Medium and High may come through as security issues, and in that order.
    for (auto severity : vz::allSeverities) {
        vz::PersistenceItem entry;
        entry.path = "/agents/" + vz::label(severity);
        entry.severity = severity;
        findings.persistence.push_back(entry);
    }
    const vz::Date now = std::chrono::system_clock::now();
    const auto summary = summarize(findings, now);
    EXPECT_EQ(ids(summary.junkItems), (std::vector<std::string>{"/c/1", "/l/2"}));
    EXPECT_EQ(summary.junkBytes, 90);
    EXPECT_EQ(summary.clutterBytes, 1300);
    ASSERT_EQ(summary.securityIssues.size(), 2u);
    EXPECT_EQ(summary.securityIssues[0].path, "/agents/Medium");
    EXPECT_EQ(summary.securityIssues[1].path, "/agents/High");
    EXPECT_EQ(summary.finishedAt, now);

    // Empty findings must give empty junk and zero byte totals, not leftovers.
    const auto empty = summarize({}, now);
    EXPECT_TRUE(empty.junkItems.empty());
    EXPECT_EQ(empty.junkBytes, 0);
    EXPECT_EQ(empty.clutterBytes, 0);
}

// withoutCleaned drops the items handed in, except those listed in the report as failures or as
// skipped because protected. junkBytes is then recomputed from what is left: for "both", /a (1) +
// /c (4) = 5.
TEST(SmartCareSummary, ACleanTakesAwayOnlyWhatItRemoved) {
    SmartCareSummary summary;
    summary.junkItems = {item("/a", C::userCaches, vz::Risk::safe, 1),
                         item("/b", C::userCaches, vz::Risk::safe, 2),
                         item("/c", C::logs, vz::Risk::safe, 4)};
    summary.junkBytes = 7;
    struct Case {
        const char* name;
        std::vector<vz::CleanFailure> failures;
        std::vector<std::string> skipped;
        std::vector<std::string> left;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {"all removed", {}, {}, {}, 0},
        {"one failed", {{"/b", "busy"}}, {}, {"/b"}, 2},
        {"one protected", {}, {"/c"}, {"/c"}, 4},
        {"both", {{"/a", "busy"}}, {"/c"}, {"/a", "/c"}, 5},
    };
    for (const Case& c : cases) {
        vz::CleanReport report;
        report.failures = c.failures;
        report.skippedProtected = c.skipped;
        const auto after = withoutCleaned(summary, summary.junkItems, report);
        EXPECT_EQ(ids(after.junkItems), c.left) << c.name;
        EXPECT_EQ(after.junkBytes, c.bytes) << c.name;
    }
    // Items not handed in are not touched.
    const auto partial = withoutCleaned(summary, {summary.junkItems[0]}, {});
    // With an empty report, the one item handed in (/a) counts as removed and only the rest stay.
    EXPECT_EQ(ids(partial.junkItems), (std::vector<std::string>{"/b", "/c"}));
}

// Uses the shared model fixture as it is; the name groups the Smart Care tests.
class ModelSmartCareTest : public ModelTest {};

// runSmartCare sets its state before the first await: the running flag, the step text, the ops
// entry and the scanning categories. The categories include docker and installers, not only the
// junk categories.
TEST_F(ModelSmartCareTest, RunSmartCareRunsOnceAndPublishesTheSummaryBeforeItsEnd) {
    makeThreeSafeCaches(home);
    auto model = makeModel();
    std::vector<std::string> order;
    QObject::connect(&model->smartCareModel(), &SmartCareModel::smartCareChanged,
                     [&] { order.push_back("summary"); });
    QObject::connect(&model->smartCareModel(), &SmartCareModel::smartCareStepChanged,
                     [&] { order.push_back("step"); });
    QObject::connect(&model->smartCareModel(), &SmartCareModel::smartCareRunningChanged,
                     [&] { order.push_back("flag"); });
    QObject::connect(model.get(), &AppModel::opsChanged, [&] {
        if (!model->running(OperationKey::smartCare())) {
            order.push_back("key");
        }
    });
    auto run = model->smartCareModel().runSmartCare();
    EXPECT_TRUE(model->smartCareModel().smartCareRunning());
    EXPECT_EQ(model->smartCareModel().smartCareStep(), "Running five checks at once\u2026");
    EXPECT_EQ(model->ops().at(OperationKey::smartCare()), "Smart Care");
    EXPECT_TRUE(model->cleanupModel().scanningCategories().count(C::docker));
    EXPECT_TRUE(model->cleanupModel().scanningCategories().count(C::installers));
    // Snapshot taken so the duplicate call below can be shown to leave ops unchanged.
    const auto opsWhileRunning = model->ops();
    // Cleared so that only signals from the second call and from the run's end are recorded.
    order.clear();

    // A call made while a run is in progress returns an already finished result and emits nothing.
    auto second = model->smartCareModel().runSmartCare();
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(model->ops(), opsWhileRunning);
    EXPECT_TRUE(order.empty());

    ASSERT_TRUE(await(run));
    // At the end the summary is published first, then the step is cleared, then the running flag
    // drops, and the ops key goes last.
    EXPECT_EQ(order, (std::vector<std::string>{"summary", "step", "flag", "key"}));
    EXPECT_FALSE(model->smartCareModel().smartCareRunning());
    EXPECT_EQ(model->smartCareModel().smartCareStep(), "");
    ASSERT_TRUE(model->smartCareModel().smartCare());
    const auto& summary = *model->smartCareModel().smartCare();
    ASSERT_EQ(summary.junkItems.size(), 3u);
    std::int64_t total = 0;
    for (const auto& found : summary.junkItems) {
        EXPECT_EQ(found.category, C::userCaches);
        EXPECT_EQ(found.risk, vz::Risk::safe);
        // Every junk item the summary offers is also preselected in the cleanup model.
        EXPECT_TRUE(model->cleanupModel().selected().count(found.id)) << found.id;
        total += found.size;
    }
    EXPECT_EQ(summary.junkBytes, total);
    EXPECT_GT(total, 0);
    // The Trash item asks for review: found, not offered.
    EXPECT_EQ(model->cleanupModel().items({C::trash}).size(), 1u);
    // Results for clutter categories such as largeOldFiles are stored in the cleanup model too,
    // even though they are not offered as junk.
    EXPECT_TRUE(model->cleanupModel().results().count(C::largeOldFiles));
    EXPECT_TRUE(model->ops().empty());
}

// Cleaning the caches from their own screen must also clear the Smart Care card. A later clean
// using the card's old item list must find nothing to do.
TEST_F(ModelSmartCareTest, JunkCleanedOnItsOwnScreenLeavesTheCardAndIsNeverCleanedAgain) {
    makeThreeSafeCaches(home);
    auto model = makeModel();
    ASSERT_TRUE(await(model->smartCareModel().runSmartCare()));
    ASSERT_TRUE(model->smartCareModel().smartCare());
    const auto offered = model->smartCareModel().smartCare()->junkItems;
    ASSERT_EQ(offered.size(), 3u);

    // Cleaned from the caches' own list.
    ASSERT_TRUE(await(model->cleanupModel().cleanSelected({C::userCaches})));
    ASSERT_TRUE(model->smartCareModel().smartCare());
    EXPECT_TRUE(model->smartCareModel().smartCare()->junkItems.empty());
    EXPECT_EQ(model->smartCareModel().smartCare()->junkBytes, 0);

    // A "Clean now" answered with the card's old items hands nothing to the cleaner, so nothing is logged
    // gone a second time.
    ASSERT_TRUE(await(model->refreshSafety()));
    const auto loggedBefore = model->audit().size();
    const auto again = model->cleanupModel().clean(offered, vz::TriggerSource::manual());
    ASSERT_TRUE(await(again));
    EXPECT_EQ(again.result().itemsProcessed, 0);
    ASSERT_TRUE(await(model->refreshSafety()));
    EXPECT_EQ(model->audit().size(), loggedBefore);
}

// Points the shared privileged session at the fixture home and tries one ping only. The destructor
// ends the session and resets its options, because the session object is shared and would
// otherwise carry over into other tests.
class ModelBoostTest : public ModelTest {
protected:
    ModelBoostTest() {
        vz::PrivilegedSession::Options options;
        options.home = home.home();
        options.pingAttempts = 1;
        vz::PrivilegedSession::shared().setOptionsForTesting(options);
    }
    ~ModelBoostTest() override {
        vz::PrivilegedSession::shared().end();
        vz::PrivilegedSession::shared().setOptionsForTesting({});
    }
    // A model over `caches` (three safe ones) after a Smart Care run that offers them, with memory tools
    // and a prompt that purges.
    std::unique_ptr<AppModel> scannedModel() {
        // The test that reads ramFreedBytes expects (1000 - 600) × 4096 = 1,638,400 bytes freed
        // with these tool counts.
        addMemoryTools(tools, home.root() + "/vm.count", 1000, 600);
        // The fake prompt tool prints purge-status=0, the output the model reads as a successful
        // purge.
        tools.add("osascript", "purge-status=0\n");
        auto model = makeModel();
        // EXPECT rather than ASSERT, because this helper returns a value. Callers check
        // HasFailure() right after calling it.
        EXPECT_TRUE(await(model->smartCareModel().runSmartCare()));
        EXPECT_EQ(model->smartCareModel().smartCare()->junkItems.size(), 3u);
        return model;
    }

    NoBoostPauses noPauses;
};

TEST_F(ModelBoostTest, QuickBoostWalksItsStepsAndEndsWithTheHeadline) {
    addMemoryTools(tools, home.root() + "/vm.count", 1000, 600);
    tools.add("osascript", "purge-status=0\n");
    auto model = makeModel();
    std::vector<std::string> seen;
    QObject::connect(&model->smartCareModel(), &SmartCareModel::boostStepChanged,
                     [&] { seen.push_back(model->smartCareModel().boostStep()); });
    QObject::connect(&model->smartCareModel(), &SmartCareModel::boostReportChanged,
                     [&] { seen.push_back("[report]"); });
    QObject::connect(model.get(), &AppModel::opsChanged, [&] {
        if (!model->running(OperationKey::boost())) {
            seen.push_back("[key]");
        }
    });
    QObject::connect(model.get(), &AppModel::toastChanged, [&] { seen.push_back("[toast]"); });
    auto boost = model->smartCareModel().runBoost();
    // The ops entry is in place as soon as runBoost returns, and a second call during the run
    // finishes at once.
    EXPECT_EQ(model->ops().at(OperationKey::boost()), "Quick Boost");
    auto second = model->smartCareModel().runBoost();
    EXPECT_TRUE(second.isFinished());
    ASSERT_TRUE(await(boost));
    // The first step text is expected twice in a row. After "Done" come the report, then the
    // cleared step, then the ops key removal, and the toast comes last.
    const std::vector<std::string> expected{"Reading memory and disk\u2026",
                                            "Reading memory and disk\u2026",
                                            "Clearing regenerable junk\u2026",
                                            "Reclaiming memory\u2026",
                                            "Resetting previews and DNS\u2026",
                                            "Done",
                                            "[report]",
                                            "",
                                            "[key]",
                                            "[toast]"};
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(model->smartCareModel().boostReport());
    // The toast text is the report's outcome line.
    EXPECT_EQ(model->toast(), model->smartCareModel().boostReport()->outcome());
    EXPECT_EQ(model->smartCareModel().boostReport()->ramFreedBytes, 400 * 4096);
    EXPECT_EQ(model->smartCareModel().boostStep(), "");
    // One boost ran: one memory purge prompt.
    EXPECT_EQ(tools.calls("osascript").size(), 1u);
}

// The panel shows this run's outcome only: from the start of a second boost, the first's steps and headline
// are gone.
TEST_F(ModelBoostTest, EachQuickBoostStartsWithAnEmptyReport) {
    // Starting a second boost must clear the previous report at once, with exactly one change
    // signal. A new report appears only when that run finishes.
    addMemoryTools(tools, home.root() + "/vm.count", 1000, 600);
    tools.add("osascript", "purge-status=0\n");
    auto model = makeModel();
    ASSERT_TRUE(await(model->smartCareModel().runBoost()));
    ASSERT_TRUE(model->smartCareModel().boostReport());
    QSignalSpy changed(&model->smartCareModel(), &SmartCareModel::boostReportChanged);
    auto second = model->smartCareModel().runBoost();
    EXPECT_FALSE(model->smartCareModel().boostReport()) << "the last boost's report still shows";
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(await(second));
    EXPECT_TRUE(model->smartCareModel().boostReport());
}

TEST_F(ModelBoostTest, WhatQuickBoostRemovedLeavesTheListsAndAnOpenConfirmationLogsNothing) {
    const auto caches = makeThreeSafeCaches(home);
    auto model = scannedModel();
    ASSERT_FALSE(HasFailure());
    // What a confirmation opened over the list holds while Quick Boost runs from the tray.
    const auto confirmation = model->cleanupModel().selectedItems({C::userCaches});
    ASSERT_EQ(confirmation.size(), 3u);

    ASSERT_TRUE(await(model->smartCareModel().runBoost()));
    for (const auto& cache : caches) {
        ASSERT_FALSE(vz::FS::exists(cache)) << cache;
    }
    // After the boost the cleanup list, the selection and the Smart Care card all stop offering
    // the deleted caches.
    EXPECT_TRUE(model->cleanupModel().items({C::userCaches}).empty()) << "the list shows what is on disk";
    EXPECT_EQ(model->cleanupModel().selectedFigures({C::userCaches}).count, 0u);
    EXPECT_TRUE(model->smartCareModel().smartCare()->junkItems.empty()) << "nor does the Cleanup card";

    // The confirmation answered now acts only on what is still listed: nothing, logged as nothing.
    ASSERT_TRUE(await(model->refreshSafety()));
    const auto loggedBefore = model->audit().size();
    // Cleaning the old confirmation must act only on what is still listed, so it processes 0 items
    // and adds no audit entries.
    const auto confirmed = model->cleanupModel().clean(confirmation, vz::TriggerSource::manual());
    ASSERT_TRUE(await(confirmed));
    EXPECT_EQ(confirmed.result().itemsProcessed, 0);
    ASSERT_TRUE(await(model->refreshSafety()));
    EXPECT_EQ(model->audit().size(), loggedBefore) << "no line says this clean removed them";
}

// Junk the boost's clean could not remove: the report marks the junk step failed and says what stayed and
// why, and the lists and the Cleanup card go on offering it.
TEST_F(ModelBoostTest, AQuickBoostThatLeftJunkSaysSoAndKeepsOfferingIt) {
    const auto caches = makeThreeSafeCaches(home);
    auto model = scannedModel();
    ASSERT_FALSE(HasFailure());
    {
        // The refusal applies only inside this block, so the boost fails on caches[1] alone and
        // later checks run without it.
        vz::test::RefusedRemovals refused({caches[1]});
        ASSERT_TRUE(await(model->smartCareModel().runBoost()));
    }
    const auto& report = model->smartCareModel().boostReport();
    ASSERT_TRUE(report);
    // Three steps are expected, and the junk step comes first. Two of the three caches were
    // removed, so the message reports 2 removed, 1 failed and why. Only step 0 is marked failed.
    ASSERT_EQ(report->steps.size(), 3u);
    EXPECT_EQ(report->steps[0],
              "Removed 2 junk items \u2014 " + vz::ByteFormat::string(report->diskFreedBytes) +
                  "; 1 couldn\u2019t be removed: Couldn\u2019t remove \u201ccom.example.two\u201d: "
                  "Operation not permitted.");
    EXPECT_EQ(report->failedSteps, (std::vector<std::size_t>{0}));
    ASSERT_EQ(report->junkFailures.size(), 1u);
    // The failure's item id is the cache path, and that item stays both on disk and in each list.
    EXPECT_EQ(report->junkFailures[0].itemID, caches[1]);
    EXPECT_TRUE(vz::FS::exists(caches[1]));
    EXPECT_EQ(ids(model->cleanupModel().items({C::userCaches})), std::vector<std::string>{caches[1]});
    EXPECT_EQ(ids(model->smartCareModel().smartCare()->junkItems), std::vector<std::string>{caches[1]});
}

TEST_F(ModelBoostTest, FreeMemoryTellsWhatThePurgeDid) {
    struct Case {
        const char* name;
        int status;
        int before;
        int after;
        std::string toast;
        // Used only when status is non-zero. A status of 0 sends empty error text.
        std::string err = "User canceled. (-128)"; // for a status other than 0
        // When true, the fake osascript is deleted after it is added, so the model finds no prompt
        // tool at all.
        bool missing = false;                      // no prompt tool at all
    };
    // A status of 1 with the cancel message reads as a refused password. Equal counts before and
    // after read as already compact. 1000 to 600 frees 400 × 4096 bytes. Any other error text, or
    // a missing tool, gives "Memory purge failed:" followed by the cause.
    const Case cases[] = {
        {"cancelled", 1, 1000, 600, "Memory purge needs your password"},
        {"nothing freed", 0, 1000, 1000, "Memory was already compact"},
        {"freed", 0, 1000, 600, vz::ByteFormat::string(400 * 4096) + " of memory freed"},
        // No prompt was shown, so no password was refused: the toast says what broke.
        {"prompt tool fails", 1, 1000, 600,
         "Memory purge failed: execution error: An error of type -2700 has occurred. (-2700)",
         "execution error: An error of type -2700 has occurred. (-2700)"},
        {"prompt tool missing", 1, 1000, 600,
         "Memory purge failed: Administrator rights are not available: the system has no password prompt "
         "(osascript)",
         "", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Each case gets its own count file, so the counts from one case cannot carry into the
        // next.
        addMemoryTools(tools, home.root() + "/vm" + std::to_string(round++), c.before, c.after);
        tools.add("osascript", "", c.status, c.status == 0 ? "" : c.err);
        if (c.missing) {
            std::filesystem::remove(tools.folder() + "/osascript");
        }
        auto model = makeModel();
        // The ops entry must be present right away, and a repeated call during the purge must
        // return finished.
        auto freeing = model->smartCareModel().freeMemoryNow();
        EXPECT_EQ(model->ops().at(OperationKey::freeMemory()), "Freeing memory") << c.name;
        EXPECT_TRUE(model->smartCareModel().freeMemoryNow().isFinished()) << c.name;
        ASSERT_TRUE(await(freeing)) << c.name;
        EXPECT_EQ(model->toast(), c.toast) << c.name;
        EXPECT_FALSE(model->running(OperationKey::freeMemory())) << c.name;
        // Ends the shared session so that each case starts without one left open by the case
        // before.
        vz::PrivilegedSession::shared().end();
    }
}

} // namespace
} // namespace kelvara::test
