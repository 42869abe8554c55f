// The model's state: start-up, the settings observers, the toast and the table of busy operations.

#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/StepJournal.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"

#include <QSignalSpy>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using C = vz::CleanCategory;

// A model over `paths` once it has read its stores.
std::unique_ptr<AppModel> startedModel(const vz::Paths& paths, const std::string& agentFolder) {
    auto model = std::make_unique<AppModel>(paths, agentFolder);
    EXPECT_TRUE(await(model->started()));
    return model;
}

// Start-up on an empty home must leave both the settings file and the rules file unwritten, open
// on Smart Care, show no toast and leave the table of busy operations empty.
TEST_F(ModelTest, AFreshHomeAsksForOnboardingAndStartingUpWritesNoSettings) {
    auto model = makeModel();
    EXPECT_TRUE(model->setupModel().showOnboarding());
    EXPECT_FALSE(vz::FS::exists(home.paths().configFile()));
    EXPECT_FALSE(vz::FS::exists(home.paths().rulesFile()));
    EXPECT_EQ(model->section(), SidebarItem::smartCare);
    EXPECT_FALSE(model->toast());
    EXPECT_TRUE(model->ops().empty());
    // The support folders are made during start-up.
    EXPECT_TRUE(vz::FS::isDirectory(home.paths().quarantineDir()));
}

// A removal killed after it took its item aside left the item under a private name and its record: the
// start puts it back under its own name and says so before anything is read.
TEST_F(ModelTest, TheStartPutsBackWhatARemovalCutShortTookAside) {
    // Builds the journal record of a cut-short removal by hand: a move inside one folder, from
    // "old.zip" to the private aside name, with both folder identifiers taken from where the aside
    // file actually lies.
    const std::string folder = home.folder("Downloads");
    const std::string aside = home.fileWithText("Downloads/.kelvara-aside-99999-0", "mine");
    const auto place = vz::ItemPlace::look(home.home(), aside);
    ASSERT_TRUE(place);
    vz::StepJournal::Step step;
    step.fromFolder = step.toFolder = folder;
    step.fromID = step.toID = place->folderID;
    step.name = "old.zip";
    step.toName = place->name;
    // The step also records a judgement of the aside file as it is now.
    step.judging(vz::Judged::of(*place));
    vz::AtomicFile::makeDirectories(home.paths().stepsDir());
    // The record goes into the steps folder before any model exists, so only the start-up of the
    // model made next can act on it.
    vz::AtomicFile::write(home.paths().stepsDir() + "/steps-99999-cut-0-0", vz::StepJournal::frame(step));

    // Recovery runs inside this start: "old.zip" must hold the aside's text "mine", the aside must
    // be gone, and exactly one audit line must report it.
    auto model = makeModel();
    EXPECT_EQ(vz::AtomicFile::read(folder + "/old.zip"), "mine");
    EXPECT_FALSE(vz::FS::exists(aside));
    const auto lines = vz::AuditLog(home.paths()).recent(10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Put back \u201cold.zip\u201d: a removal cut short had taken it aside.");
}

TEST_F(ModelTest, AssigningTheSettingsSavesThemEvenUnchanged) {
    auto model = makeModel();
    // The spy is attached before the first assignment, so every emission from here on is counted.
    QSignalSpy changed(model.get(), &AppModel::configChanged);
    // The config handed back is the model's own, so the value is unchanged; the file must still
    // appear on disk.
    ASSERT_TRUE(await(model->setConfig(model->config())));
    ASSERT_TRUE(vz::FS::exists(home.paths().configFile()));
    EXPECT_EQ(vz::ConfigStore(home.paths()).load(), model->config());
    // The file is deleted so that the load after the next save can only succeed if that save wrote
    // it again.
    std::remove(home.paths().configFile().c_str());

    auto config = model->config();
    config.hasCompletedOnboarding = true;
    // This assignment is not awaited, so the count of 3 below comes from three signals: one for
    // the unchanged value, one for this call and one for the awaited call after it.
    model->setConfig(config);
    ASSERT_TRUE(await(model->setConfig(config)));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(vz::ConfigStore(home.paths()).load().hasCompletedOnboarding);

    // The next start finds onboarding done.
    EXPECT_FALSE(makeModel()->setupModel().showOnboarding());
}

TEST_F(ModelTest, AssigningTheRulesSavesThemEvenUnchanged) {
    auto model = makeModel();
    EXPECT_FALSE(vz::FS::exists(home.paths().rulesFile()));
    // The current rules, handed back unchanged, must still create the rules file.
    ASSERT_TRUE(await(model->automationModel().setRules(model->automationModel().rules())));
    ASSERT_TRUE(vz::FS::exists(home.paths().rulesFile()));
    // The built-in rules are made afresh on every load; the saved ones keep their identifiers.
    const auto ids = [](const std::vector<vz::ScheduleRule>& rules) {
        std::vector<std::string> list;
        for (const auto& rule : rules) {
            list.push_back(rule.id);
        }
        return list;
    };
    // Only the identifiers are compared, in order, so rules that are built again on each load
    // still match the ones the model holds.
    EXPECT_EQ(ids(vz::RuleStore(home.paths()).load()), ids(model->automationModel().rules()));
}

bool startsWith(const std::optional<std::string>& text, const std::string& start) {
    // rfind with a start position of 0 can only match at the front, so this is a prefix test; an
    // absent text is never a match.
    return text && text->rfind(start, 0) == 0;
}

// Each case gets its own fresh home, so no file or toast carries over from one case to the next.
TEST_F(ModelTest, SettingsOrRulesThatCouldNotBeReadAreAnnouncedOnceAtStart) {
    struct Case {
        const char* name;
        const char* config; // nullptr: no file
        const char* rules;
        std::vector<std::string> said; // pieces of the toast, in order; empty: no toast
    };
    // In the "both" case, settings that are a JSON array and rules that are a JSON object must
    // each be reported as unreadable, settings first.
    const Case cases[] = {
        {"all readable", R"({"logAgeDays": 10})", nullptr, {}},
        {"a bad member",
         R"({"largeFileAgeDays": 120.5, "protectedPaths": ["/Users/me/Keep"]})",
         nullptr,
         {"Some settings couldn\u2019t be read and are back to their defaults: largeFileAgeDays."}},
        {"no JSON",
         "{ not json",
         nullptr,
         {"Your settings couldn\u2019t be read, so Kelvara is using its defaults.", "config.json.damaged-"}},
        {"damaged rules", nullptr, "[ 1, ", {"Your schedule rules couldn\u2019t be read, so none will run."}},
        {"both",
         "[]",
         "{}",
         {"Your settings couldn\u2019t be read", "Your schedule rules couldn\u2019t be read"}},
    };
    for (const auto& c : cases) {
        vz::test::TestHome fresh;
        // The support folder is made first because an ofstream does not create missing folders and
        // would silently write nothing.
        std::filesystem::create_directories(fresh.paths().supportDir());
        if (c.config) {
            std::ofstream(fresh.paths().configFile()) << c.config;
        }
        if (c.rules) {
            std::ofstream(fresh.paths().rulesFile()) << c.rules;
        }
        auto model = startedModel(fresh.paths(), agentFolder());
        // A missing toast becomes an empty string, so every expected piece then counts as not
        // found.
        const std::string toast = model->toast().value_or("");
        std::size_t at = 0;
        for (const auto& piece : c.said) {
            // Each search starts where the previous piece was found, which enforces the order.
            // After one miss, `at` stays npos, so every later piece is also reported missing.
            at = toast.find(piece, at);
            EXPECT_NE(at, std::string::npos) << c.name << ": " << piece << " in " << toast;
        }
        // A case with no expected pieces must show no toast at all, not merely an empty one.
        if (c.said.empty()) {
            EXPECT_EQ(model->toast(), std::nullopt) << c.name;
        }
        // Said once: the next start finds what the first one set aside, or the same readable files.
        if (std::string(c.name) == "no JSON") {
            EXPECT_EQ(startedModel(fresh.paths(), agentFolder())->toast(), std::nullopt);
        }
    }
    // A bad member costs only itself.
    vz::test::TestHome kept;
    std::filesystem::create_directories(kept.paths().supportDir());
    std::ofstream(kept.paths().configFile())
        << R"({"largeFileAgeDays": 120.5, "protectedPaths": ["/Users/me/Keep"]})";
    EXPECT_EQ(startedModel(kept.paths(), agentFolder())->config().protectedPaths,
              std::vector<std::string>{"/Users/me/Keep"});
}

TEST_F(ModelTest, AFailedSettingsSaveSaysWhyAndShowsTheStoredSettings) {
    auto model = makeModel();
    auto config = model->config();
    config.protectedPaths = {"/Users/me/Keep"};
    // A first save succeeds, so `stored` holds settings with the protected path in them, as they
    // are on disk.
    ASSERT_TRUE(await(model->setConfig(config)));
    const vz::AppConfig stored = model->config();

    QSignalSpy changed(model.get(), &AppModel::configChanged);
    {
        // The save is attempted only while the support folder is blocked. The await still succeeds
        // because the failure is reported through the toast, not through the future.
        BlockedSupportFolder full(home.paths().supportDir());
        config.quarantineRetentionDays = 30;
        ASSERT_TRUE(await(model->setConfig(config)));
    }
    EXPECT_TRUE(startsWith(model->toast(), "Your settings couldn\u2019t be saved. Couldn\u2019t "))
        << model->toast().value_or("no toast");
    // The model goes back to the stored settings rather than keeping the value it could not save.
    EXPECT_EQ(model->config(), stored);
    EXPECT_EQ(changed.count(), 2) << "the new value, then the stored one again";
    // The file on disk still holds the last settings that were saved.
    EXPECT_EQ(vz::ConfigStore(home.paths()).load(), stored);
}

TEST_F(ModelTest, AFailedRulesSaveSaysWhyAndShowsTheStoredRules) {
    auto model = makeModel();
    auto& automation = model->automationModel();
    // A first successful save puts the current rules on disk, so `stored` matches the file.
    ASSERT_TRUE(await(automation.setRules(automation.rules())));
    const auto stored = automation.rules();
    ASSERT_FALSE(stored.empty());
    {
        BlockedSupportFolder full(home.paths().supportDir());
        auto fewer = stored;
        // Dropping the last rule makes a list that differs from `stored`, so a reverted list can
        // be told apart from the one that was attempted.
        fewer.pop_back();
        ASSERT_TRUE(await(automation.setRules(fewer)));
        EXPECT_TRUE(startsWith(model->toast(), "Your schedule rules couldn\u2019t be saved. Couldn\u2019t "))
            << model->toast().value_or("no toast");
        EXPECT_EQ(automation.rules(), stored);

        // An edit saved in the background ends the same way, once its save is over.
        model->setToast(std::nullopt);
        auto renamed = stored.front();
        renamed.name = "Renamed";
        // saveRule updates the shown list at once and saves afterwards; the returned future is
        // awaited only after checking the immediate update.
        auto saving = automation.saveRule(renamed);
        EXPECT_EQ(automation.rules().front().name, "Renamed") << "shown at once";
        ASSERT_TRUE(await(saving));
        EXPECT_TRUE(startsWith(model->toast(), "Your schedule rules couldn\u2019t be saved. "));
        EXPECT_EQ(automation.rules(), stored);
    }
    // Stored to the second: the file holds the same rules by identifier and name.
    const auto names = [](const std::vector<vz::ScheduleRule>& rules) {
        std::vector<std::string> list;
        for (const auto& rule : rules) {
            list.push_back(rule.id + " " + rule.name);
        }
        return list;
    };
    // Once the folder is unblocked, the file is read back and compared by identifier and name
    // against the rules from before the failed saves.
    EXPECT_EQ(names(vz::RuleStore(home.paths()).load()), names(stored));
}

TEST_F(ModelTest, FullDiskAccessIsTheReadablePrivacyDatabase) {
    // Full Disk Access is judged by whether the privacy database under the home's Library can be
    // read. Each new model checks again, so the file written next turns the answer to true.
    EXPECT_FALSE(makeModel()->setupModel().hasFullDiskAccess());
    home.fileWithText("Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
    EXPECT_TRUE(makeModel()->setupModel().hasFullDiskAccess());
    // The static check gives the same answer without going through a model.
    EXPECT_TRUE(SetupModel::checkFullDiskAccess(home.paths()));
}

TEST_F(ModelTest, StartingUpReadsTheQuarantineTheLogAndTheQueue) {
    // One audit entry and one queued admin item of 42 bytes are written before the model starts,
    // so start-up must pick both up.
    vz::AuditLog(home.paths())
        .append({vz::AuditEntry::make("delete", home.path("x"), 1, std::nullopt, vz::TriggerSource::manual(),
                                      true)});
    vz::AdminQueue::shared().enqueue(
        {vz::ScanItem(std::nullopt, vz::ItemTarget::adminPath("/Library/Caches/x"), 42, C::appLeftovers,
                      vz::Risk::review, "r")});
    auto model = makeModel();
    EXPECT_EQ(model->audit().size(), 1u);
    EXPECT_TRUE(model->sessions().empty());
    // With a single item queued, the pending count is 1 and the pending byte total equals that
    // item's 42 bytes.
    EXPECT_EQ(model->pendingAdmin(), 1);
    EXPECT_EQ(model->pendingAdminBytes(), 42);
    EXPECT_TRUE(model->space());
    EXPECT_FALSE(model->automationModel().agentInstalled());
}

TEST_F(ModelTest, EachToastClearsOnlyItsOwnText) {
    // `timers` is a controllable clock. Each toast's timer clears the toast only if it still shows
    // that flash's text.
    auto model = makeModel();
    model->flash("A");
    timers.advance(1000ms);
    model->flash("B");
    EXPECT_EQ(model->toast(), "B");
    timers.advance(2600ms); // 3.6 s: A's timer found B and left it
    EXPECT_EQ(model->toast(), "B");
    timers.advance(1000ms); // 4.6 s: B's own timer cleared it
    EXPECT_EQ(model->toast(), std::nullopt);
}

TEST_F(ModelTest, TheSameTextFlashedTwiceGoesWithTheFirstFlash) {
    auto model = makeModel();
    // A toast lasts 3.5 s. The first "Restored" at 0 ms is cleared at 3500 ms, even though the
    // same text was flashed again at 2000 ms.
    model->flash("Restored");
    timers.advance(2000ms);
    model->flash("Restored");
    timers.advance(1499ms);
    EXPECT_EQ(model->toast(), "Restored");
    timers.advance(1ms);
    EXPECT_EQ(model->toast(), std::nullopt);
    // The timer of the second flash, due at 5500 ms, is still waiting.
    EXPECT_EQ(timers.pending(), 1u); // the second flash's timer finds nothing to clear
}

TEST_F(ModelTest, BusyLabelsSortByTextAndKeysHoldTheirCategories) {
    auto model = makeModel();
    // Nothing to find: the scan and the clean are both still in the table until their results are
    // published on this thread.
    std::vector<vz::ScanItem> gone;
    // None of these cache paths is created, so the clean has nothing to remove but is still
    // recorded as a busy operation.
    for (const char* name : {"a", "b", "c"}) {
        gone.emplace_back(std::nullopt,
                          vz::ItemTarget::path(home.path(std::string("Library/Caches/") + name)), 1,
                          C::userCaches, vz::Risk::safe, "r");
    }
    // Neither the scan nor the clean is awaited yet, so both are still in the table.
    auto scanned = model->cleanupModel().scan({C::userCaches, C::logs}, false);
    auto cleaned = model->cleanupModel().clean(gone, vz::TriggerSource::manual());
    // The labels come out sorted by their text, so "Cleaning…" comes before "Scanning…" whatever
    // order the operations started in.
    EXPECT_EQ(model->busyLabels(), (std::vector<std::string>{"Cleaning 3 items", "Scanning 2 categories"}));
    // The key lists the categories sorted by name, logs before userCaches, even though userCaches
    // was passed first. No bare "scan:" key may appear.
    EXPECT_EQ(opsText(model->ops()).count("scan:logs,userCaches"), 1u);
    EXPECT_EQ(opsText(model->ops()).count("scan:"), 0u);
    EXPECT_TRUE(model->runningAny(Operation::scan));
    EXPECT_TRUE(model->runningAny(Operation::clean));
    EXPECT_TRUE(model->runningAny());
    ASSERT_TRUE(await(scanned));
    ASSERT_TRUE(await(cleaned));
    EXPECT_TRUE(model->busyLabels().empty());
    EXPECT_FALSE(model->runningAny());
}

TEST_F(ModelTest, ScanKeysAndLabelsNameTheirCategories) {
    struct Case {
        std::vector<C> categories;
        std::string key, label;
    };
    // Cases: one category is labelled with its display name; duplicate categories collapse, so
    // trash, logs and logs give the key "scan:logs,trash" and count as 2 categories.
    const Case cases[] = {
        {{C::userCaches}, "scan:userCaches", "Scanning " + vz::displayName(C::userCaches)},
        {{C::userCaches, C::logs}, "scan:logs,userCaches", "Scanning 2 categories"},
        {{C::trash, C::logs, C::logs}, "scan:logs,trash", "Scanning 2 categories"},
    };
    for (const auto& c : cases) {
        // A new model for each case means the table holds only that case's scan.
        auto model = makeModel();
        auto scanned = model->cleanupModel().scan(c.categories, false);
        EXPECT_EQ(opsText(model->ops()), (std::map<std::string, std::string>{{c.key, c.label}})) << c.key;
        ASSERT_TRUE(await(scanned));
    }
}

} // namespace
} // namespace kelvara::test
