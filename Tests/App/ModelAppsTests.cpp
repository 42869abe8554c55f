// Installed applications, uninstalls with their retries, and updates through the model, on a fixture home
// with the real inventory, leftover finder and uninstall service, and fake tools.

#include "App/AppTestApps.hpp"
#include "App/Support/HeldScanners.hpp"
#include "App/Support/RecordingWorkspace.hpp"
#include "AppTestSupport.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "Support/LookAlikeApps.hpp"
#include "Support/TestBundles.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <QSignalSpy>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;

namespace {

// Collects the names in the order the model holds them, so comparing the result with a vector
// checks both which applications are listed and their order.
std::vector<std::string> names(const std::vector<vz::InstalledApp>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) {
        out.push_back(app.name);
    }
    return out;
}

// Returns a pointer into the given vector, or null when no application has exactly that name. The
// pointer lasts only as long as that vector does, so tests that need an application across an
// uninstall or a reload copy it first.
const vz::InstalledApp* find(const std::vector<vz::InstalledApp>& apps, const std::string& name) {
    const auto found =
        std::find_if(apps.begin(), apps.end(), [&](const auto& app) { return app.name == name; });
    return found == apps.end() ? nullptr : &*found;
}

// Fixture for the application tests. Each test gets a model on the fixture home, the bundles of
// AppsFixture, and fake tools that record their calls.
class ModelAppsTest : public ModelTest {
protected:
    // The three fake tools print nothing and succeed, so the uninstall service's calls to them
    // pass without touching the machine. The shared privileged session is pointed at the fixture
    // home so that its work stays inside it.
    ModelAppsTest() {
        tools.add("osascript", "");
        tools.add("launchctl", "");
        tools.add("pkgutil", "");
        vz::PrivilegedSession::Options options;
        options.home = home.home();
        vz::PrivilegedSession::shared().setOptionsForTesting(options);
    }
    // The privileged session is a process-wide singleton, so its options go back to their defaults
    // here. Without this, the next test would inherit this test's home.
    ~ModelAppsTest() override { vz::PrivilegedSession::shared().setOptionsForTesting({}); }

    // A model with its application list loaded.
    std::unique_ptr<AppModel> loadedModel() {
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function that
        // returns a value; a failed load still yields the model and shows up as a failure.
        auto model = makeModel();
        EXPECT_TRUE(await(model->appsModel().loadApps()));
        return model;
    }

    // Asks the model for the uninstall plan of one application and waits for it. Deep find is on
    // unless a test turns it off; the search holds both the items to remove and the entries listed
    // as shared.
    vz::LeftoverFinder::Search searchOf(AppModel& model, const vz::InstalledApp& app, bool deep = true) {
        auto plan = model.appsModel().uninstallPlan(app, deep);
        EXPECT_TRUE(await(plan));
        return plan.result();
    }
    // Only the removable items, without the shared list, which is the form uninstall() takes.
    std::vector<vz::ScanItem> planOf(AppModel& model, const vz::InstalledApp& app, bool deep = true) {
        return searchOf(model, app, deep).items;
    }

    // Built after the base fixture's home; it provides the bundle and preference paths that the
    // tests compare against (apps.foo, apps.fooPrefs, apps.bar).
    AppsFixture apps{home};
};

TEST_F(ModelAppsTest, LoadingAppsListsTheInventoryWithSizes) {
    auto model = makeModel();
    // Records appsLoading() at each change signal, so the test sees the order of the flips and not
    // just the final value.
    std::vector<bool> loading;
    QObject::connect(&model->appsModel(), &AppsModel::appsLoadingChanged,
                     [&] { loading.push_back(model->appsModel().appsLoading()); });
    ASSERT_TRUE(await(model->appsModel().loadApps()));
    // Exactly one rise and one fall: the flag is set before the load and cleared after it, with no
    // extra emissions.
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_EQ(names(model->appsModel().apps()), (std::vector<std::string>{"Bar", "Foo", "Safari"}));
    // Foo's size comes from its bundle on disk, so the check is a lower bound rather than an exact
    // byte count.
    EXPECT_GE(find(model->appsModel().apps(), "Foo")->size, 5000);
    EXPECT_TRUE(find(model->appsModel().apps(), "Safari")->isApple);
}

TEST_F(ModelAppsTest, ThePlanIsTheLeftoverFindersWithTheBundleFirstAndPublishesNothing) {
    auto model = loadedModel();
    const vz::InstalledApp foo = *find(model->appsModel().apps(), "Foo");
    // Set up before the plan is asked for, so any appsChanged emitted while planning is counted.
    QSignalSpy anything(&model->appsModel(), &AppsModel::appsChanged);
    const auto plan = planOf(*model, foo);
    // The model's plan must equal the leftover finder's own plan for the same paths with deep find
    // on, so the model adds, drops and reorders nothing.
    EXPECT_EQ(plan, vz::LeftoverFinder::uninstallPlan(foo, home.paths(), true));
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan.front().path(), apps.foo);
    EXPECT_EQ(anything.count(), 0);
}

// Look-alike applications: with Deep find on, each plan holds only the files its application names most
// specifically, whichever of ".", "-", "_", spaces and case joins the words.
TEST_F(ModelAppsTest, DeepFindPlansNoFileALookAlikeApplicationNamesAsOrMoreSpecifically) {
    // Each returned file names its application, its entry under Library, and whether that
    // application's plan should hold it.
    const std::vector<vz::test::LookAlikeFile> files = vz::test::makeLookAlikeApps(home);
    auto model = loadedModel();
    std::map<std::string, std::set<std::string>> planned; // paths by application
    for (const vz::test::LookAlikeFile& file : files) {
        // Each application's plan is computed once and kept in the map. An application whose plan
        // is empty gets no map entry here, so its plan is simply asked for again on its next file.
        if (planned.count(file.app) == 0) {
            const vz::InstalledApp* app = find(model->appsModel().apps(), file.app);
            ASSERT_NE(app, nullptr) << file.app;
            for (const vz::ScanItem& item : planOf(*model, *app)) {
                // An item without a path is stored as an empty string, which never equals a
                // Library path.
                planned[file.app].insert(item.path().value_or(""));
            }
        }
        // Checks both directions: a file meant for the plan must be in it, and a file meant to be
        // left out must be absent.
        EXPECT_EQ(planned[file.app].count(home.path("Library/" + file.entry)) == 1, file.inPlan)
            << file.app << ": " << file.entry;
    }
}

// An entry two applications name just as specifically is in neither plan; each plan shows it beside it as
// shared, with the other application's name, and an uninstall of the plan leaves it in place.
TEST_F(ModelAppsTest, ThePlanShowsTheEntriesAnotherAppNamesJustAsSpecificallyAsSharedAndKeepsThem) {
    vz::test::makeLookAlikeApps(home);
    // The entry whose treatment this test checks; it must exist for the checks below to mean
    // anything.
    const std::string shared = home.path("Library/Application Support/Widget-Gadget");
    ASSERT_TRUE(vz::FS::exists(shared));
    auto model = loadedModel();
    struct Case {
        std::string app;
        std::vector<std::string> sharedWith; // empty: nothing shared
    };
    // Only Widget lists the entry as shared, with Gadget named. Gadget and WidgetPro list nothing
    // shared, and none of the three plans holds the entry.
    const Case cases[] = {{"Widget", {"Gadget"}}, {"Gadget", {}}, {"WidgetPro", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        const vz::InstalledApp* app = find(model->appsModel().apps(), c.app);
        ASSERT_NE(app, nullptr);
        const vz::LeftoverFinder::Search plan = searchOf(*model, *app);
        for (const vz::ScanItem& item : plan.items) {
            EXPECT_NE(item.path(), shared);
        }
        if (c.sharedWith.empty()) {
            EXPECT_TRUE(plan.shared.empty());
            continue;
        }
        ASSERT_EQ(plan.shared.size(), 1u);
        EXPECT_EQ(plan.shared[0].path, shared);
        // The title shows the home as "~", while the path stays absolute.
        EXPECT_EQ(plan.shared[0].title, "~/Library/Application Support/Widget-Gadget");
        EXPECT_EQ(plan.shared[0].with, c.sharedWith);
    }
    const vz::InstalledApp widget = *find(model->appsModel().apps(), "Widget");
    ASSERT_TRUE(
        await(model->appsModel().uninstall(widget, planOf(*model, widget), vz::UninstallMode::exterminate)));
    EXPECT_FALSE(vz::FS::exists(widget.url));
    EXPECT_TRUE(vz::FS::exists(shared)) << "a shared entry is never removed";
}

TEST_F(ModelAppsTest, AnUninstallShowsItsStagesUnderItsKeyAndPublishesTheReportBeforeReloadingApps) {
    auto model = loadedModel();
    const vz::InstalledApp foo = *find(model->appsModel().apps(), "Foo");
    const auto plan = planOf(*model, foo);
    std::vector<std::string> stages;
    std::vector<OperationTable> ops;
    bool reportBeforeReload = false;
    QObject::connect(&model->appsModel(), &AppsModel::uninstallStageChanged,
                     [&] { stages.push_back(model->appsModel().uninstallStage()); });
    QObject::connect(model.get(), &AppModel::opsChanged, [&] { ops.push_back(model->ops()); });
    // Captures, at the moment the reload starts, whether the report already exists. This is how
    // the test checks that the report comes before the reload.
    QObject::connect(&model->appsModel(), &AppsModel::appsLoadingChanged, [&] {
        if (model->appsModel().appsLoading()) {
            reportBeforeReload = model->appsModel().uninstallReport().has_value();
        }
    });

    auto done = model->appsModel().uninstall(foo, plan, vz::UninstallMode::safe);
    // Read before awaiting: the busy flag is already set when uninstall() returns.
    EXPECT_TRUE(model->appsModel().uninstalling());
    ASSERT_TRUE(await(done));

    // The operation table keys the uninstall by "uninstall:" followed by the bundle path, so each
    // application's uninstall has its own row.
    const std::string key = "uninstall:" + apps.foo;
    // Two emissions: one adds the row titled "Uninstalling Foo" and one removes it, leaving the
    // table empty.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(opsText(ops[0]), (std::map<std::string, std::string>{{key, "Uninstalling Foo"}}));
    EXPECT_TRUE(ops[1].empty());
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "Quitting the app\u2026");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Removing files\u2026  Foo.app"), stages.end());
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Stopping its background items\u2026"), stages.end());
    // The final stage is empty, which clears the stage text once the uninstall is over.
    EXPECT_EQ(stages.back(), "");
    EXPECT_FALSE(model->appsModel().uninstalling());
    EXPECT_TRUE(reportBeforeReload);

    ASSERT_TRUE(model->appsModel().uninstallReport());
    EXPECT_EQ(model->appsModel().uninstallReport()->appName, "Foo");
    EXPECT_TRUE(model->appsModel().uninstallReport()->failures().empty());
    EXPECT_EQ(model->appsModel().lastUninstalledApp(), foo);
    EXPECT_FALSE(vz::FS::exists(apps.foo));
    // The reload after the uninstall no longer lists Foo.
    EXPECT_EQ(names(model->appsModel().apps()), (std::vector<std::string>{"Bar", "Safari"}));
    settle(); // the quarantine list is read on the pool after the uninstall
    ASSERT_EQ(model->sessions().size(), 1u);
    // Safe mode quarantines the files: one session holds all three planned items.
    EXPECT_EQ(model->sessions()[0]->entries.size(), 3u);
    // A successful uninstall shows its report, not a toast.
    EXPECT_EQ(model->toast(), std::nullopt);
}

TEST_F(ModelAppsTest, WhatAnUninstallRemovedNeverComesBackInAScansResults) {
    using C = vz::CleanCategory;
    const std::string cache = home.path("Library/Caches/com.acme.Foo");
    // An 80,000-byte cache file and its folder are aged 30 days, so the user caches scan reports
    // the folder as one item.
    vz::test::TestHome::setAge(home.file("Library/Caches/com.acme.Foo/cache.db", 80'000), 30 * 24h);
    vz::test::TestHome::setAge(cache, 30 * 24h);
    // The removal is stood in for, so a walk finds the cache whenever it runs: the overlap is the one
    // where the scan saw it before the uninstall took it.
    vz::UninstallService::TestSeams seams;
    // Succeeds without deleting anything.
    seams.remove = [](const std::string&) {
        return true;
    };
    vz::UninstallService::setSeamsForTesting(seams);
    struct Case {
        const char* name;
        bool scanEndsAfterTheUninstall;
    };
    // Covers both orders of scan and uninstall; in both, the cache must be gone from the results.
    const Case cases[] = {{"the scan ends after the uninstall", true},
                          {"the scan ended before the uninstall", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = loadedModel();
        CleanupModel& cleanup = model->cleanupModel();
        const vz::InstalledApp foo = *find(model->appsModel().apps(), "Foo");
        const auto plan = planOf(*model, foo);
        ASSERT_TRUE(
            std::any_of(plan.begin(), plan.end(), [&](const auto& item) { return item.path() == cache; }));
        // Holds the logs scanner so that the scan cannot finish until release(). This lets the
        // first case run the whole uninstall while the scan is still open.
        HeldScanners logsWalking({C::logs});
        QFuture<void> scan;
        if (c.scanEndsAfterTheUninstall) {
            scan = cleanup.scan({C::userCaches, C::logs}, true);
            const bool uninstalled =
                await(model->appsModel().uninstall(foo, plan, vz::UninstallMode::exterminate));
            // Released only after the uninstall is done, so the scan ends after it and must still
            // drop the cache it found.
            logsWalking.release();
            ASSERT_TRUE(uninstalled);
        } else {
            logsWalking.release();
            scan = cleanup.scan({C::userCaches, C::logs}, true);
            ASSERT_TRUE(await(scan));
            // Here the scan has finished first and shows the cache, so the uninstall itself must
            // remove it from the results.
            ASSERT_EQ(cleanup.items({C::userCaches}).size(), 1u);
            ASSERT_TRUE(await(model->appsModel().uninstall(foo, plan, vz::UninstallMode::exterminate)));
        }
        ASSERT_TRUE(await(scan));
        EXPECT_TRUE(cleanup.items({C::userCaches}).empty());
        // Neither the selection totals nor the selected paths may still count the removed cache.
        EXPECT_EQ(cleanup.selectedFigures({C::userCaches}).count, 0u);
        EXPECT_EQ(cleanup.selected().count(cache), 0u);
    }
    vz::UninstallService::setSeamsForTesting({});
}

TEST_F(ModelAppsTest, AnUninstallOfNothingOnlyToasts) {
    auto model = loadedModel();
    QSignalSpy opsSpy(model.get(), &AppModel::opsChanged);
    QSignalSpy stageSpy(&model->appsModel(), &AppsModel::uninstallStageChanged);
    // An empty plan: the future still succeeds, but the only visible effect is a toast.
    ASSERT_TRUE(await(model->appsModel().uninstall(*find(model->appsModel().apps(), "Foo"), {},
                                                   vz::UninstallMode::exterminate)));
    EXPECT_EQ(model->toast(), "Nothing selected to remove");
    // No operation row, no stage, no report, and the bundle stays on disk.
    EXPECT_EQ(opsSpy.count(), 0);
    EXPECT_EQ(stageSpy.count(), 0);
    EXPECT_FALSE(model->appsModel().uninstallReport());
    EXPECT_TRUE(vz::FS::exists(apps.foo));
}

TEST_F(ModelAppsTest, ARetryBeforeAnyUninstallDoesNothing) {
    // Not loaded and nothing uninstalled, so there is no report to retry.
    auto model = makeModel();
    QSignalSpy busy(&model->appsModel(), &AppsModel::uninstallingChanged);
    ASSERT_TRUE(await(model->appsModel().retryFailedUninstall()));
    // The busy flag never changes; the retry returns without starting any work.
    EXPECT_EQ(busy.count(), 0);
    EXPECT_FALSE(model->appsModel().uninstallReport());
}

// An undoable uninstall in which one item was refused: the retry deletes it for good, through the
// administrator runner where the user's rights cannot, in its place in the list, and adds what it freed.
TEST_F(ModelAppsTest, ARetryDeletesTheFailedItemWithAdministratorRightsAndMergesInPlace) {
    // Installs a fake administrator runner among the tools; prompted() later tells whether the
    // retry went through it.
    FakeAdministrator administrator(home, tools);
    auto model = loadedModel();
    const vz::InstalledApp foo = *find(model->appsModel().apps(), "Foo");
    const auto plan = planOf(*model, foo);
    bool refusePrefs = true;
    // The three seams, in order: progress reports are ignored; removals refuse the preferences
    // with EPERM; and a safety verdict blocks the preferences while refusePrefs is set.
    vz::UninstallService::setSeamsForTesting(
        {[](double) {},
         // The user's rights cannot delete the preferences (tests may run as root, where nothing refuses).
         [&](const std::string& path) -> bool {
             if (path == apps.fooPrefs) {
                 throw vz::Error("Couldn't remove it: Operation not permitted.", EPERM);
             }
             return false;
         },
         [&](const std::string& path) -> std::optional<vz::SafetyPolicy::Verdict> {
             if (refusePrefs && path == apps.fooPrefs) {
                 return vz::SafetyPolicy::Verdict::blocked("Held by a test");
             }
             return std::nullopt;
         }});
    ASSERT_TRUE(await(model->appsModel().uninstall(foo, plan, vz::UninstallMode::safe)));
    // Copied, because the retry replaces the model's report.
    const vz::UninstallReport first = *model->appsModel().uninstallReport();
    ASSERT_EQ(first.failures().size(), 1u);
    // The blocked preferences are the single failure and are still on disk.
    EXPECT_TRUE(vz::FS::exists(apps.fooPrefs));

    // The verdict is lifted, so the retry reaches removal. The seam then throws EPERM, and the
    // administrator runner has to do the deletion.
    refusePrefs = false;
    std::vector<bool> busy;
    QObject::connect(&model->appsModel(), &AppsModel::uninstallingChanged,
                     [&] { busy.push_back(model->appsModel().uninstalling()); });
    ASSERT_TRUE(await(model->appsModel().retryFailedUninstall()));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));

    const vz::UninstallReport merged = *model->appsModel().uninstallReport();
    EXPECT_TRUE(merged.failures().empty());
    // The merged report has the same number of outcomes with the same ids in the same order, so
    // the retried item replaces its outcome where it stood.
    ASSERT_EQ(merged.outcomes.size(), first.outcomes.size());
    for (std::size_t i = 0; i < merged.outcomes.size(); ++i) {
        EXPECT_EQ(merged.outcomes[i].id(), first.outcomes[i].id());
    }
    const auto retried = std::find_if(merged.outcomes.begin(), merged.outcomes.end(),
                                      [&](const auto& o) { return o.item.path() == apps.fooPrefs; });
    ASSERT_NE(retried, merged.outcomes.end());
    EXPECT_EQ(retried->status, vz::RemovalStatus::deleted());
    EXPECT_TRUE(retried->neededAdmin);
    // The freed total grows by exactly the retried item's size; for example, 1,000 freed before
    // plus a 300-byte preference file gives 1,300.
    EXPECT_EQ(merged.freedBytes, first.freedBytes + retried->item.size);
    EXPECT_EQ(merged.appName, "Foo");
    // The retry keeps the first uninstall's quarantine session rather than opening a new one.
    EXPECT_EQ(merged.quarantineSessionID, first.quarantineSessionID);
    // Deleted for good: gone from its place and nowhere in the quarantine.
    EXPECT_FALSE(vz::FS::exists(apps.fooPrefs));
    // Reads the quarantine from disk, across every session, to confirm the preferences were
    // deleted and not moved there.
    for (const auto& session : vz::Quarantine(home.paths()).sessions()) {
        for (const auto& entry : session.entries) {
            EXPECT_NE(entry.originalPath, apps.fooPrefs);
        }
    }
    EXPECT_TRUE(administrator.prompted());
    // Once the retry is over, no operation row is left and the stage text is cleared.
    EXPECT_EQ(model->ops(), OperationTable{});
    EXPECT_EQ(model->appsModel().uninstallStage(), "");
}

// Showing the Uninstaller or the Updater again loads its list only when what is installed may have
// changed: a bundle added to an application folder, an uninstall, a restore from the quarantine.
TEST_F(ModelAppsTest, ShowingTheListsAgainReloadsThemOnlyAfterAChange) {
    // A fake brew that answers "outdated" with one wget formula and prints nothing for any other
    // command.
    tools.addScript("brew", "case \"$1\" in\n"
                            "outdated) printf '%s' '{\"formulae\":[{\"name\":\"wget\",\"installed_versions\":"
                            "[\"1.4.2\"],\"current_version\":\"1.5.0\"}],\"casks\":[]}' ;;\n"
                            "esac\n");
    auto model = loadedModel();
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    ASSERT_FALSE(model->appsModel().updates().empty());
    // Whether showing the section loaded its list again.
    const auto reloads = [&](SidebarItem section) {
        QSignalSpy apps(&model->appsModel(), &AppsModel::appsLoadingChanged);
        QSignalSpy updates(&model->appsModel(), &AppsModel::updatesLoadingChanged);
        EXPECT_TRUE(await(model->open(section)));
        return (section == SidebarItem::uninstaller ? apps : updates).count() > 0;
    };
    struct Step {
        std::string change;
        std::function<void()> make;
        bool apps;
        bool updates;
    };
    // Each step makes one change and says whether the Uninstaller and the Updater should then
    // reload.
    const std::vector<Step> steps{
        {"nothing", [] {}, false, false},
        {"a bundle added",
         [&] {
             // A new bundle in the home's Applications folder; both lists must notice it.
             vz::test::makeBundle(home.path("Applications/New.app"),
                                  {{"CFBundleIdentifier", std::string("com.acme.New")}});
         },
         true, true},
        {"an uninstall",
         [&] {
             // Bar's uninstall reloads the application list itself, so showing the Uninstaller
             // afterwards loads nothing, while the update list is stale and reloads.
             const vz::InstalledApp bar = *find(model->appsModel().apps(), "Bar");
             EXPECT_TRUE(
                 await(model->appsModel().uninstall(bar, planOf(*model, bar), vz::UninstallMode::safe)));
             EXPECT_EQ(find(model->appsModel().apps(), "Bar"), nullptr); // reloaded by the uninstall itself
         },
         false, true},
        // The folder keeps its date, as on a volume that counts whole seconds: the restore alone tells.
        {"a restore",
         [&] {
             const auto folder = std::filesystem::path(home.path("Applications"));
             const auto date = std::filesystem::last_write_time(folder);
             ASSERT_EQ(model->sessions().size(), 1u);
             // Restores the single session left by Bar's uninstall, which puts Bar back.
             ASSERT_TRUE(await(model->cleanupModel().restore(*model->sessions()[0])));
             std::filesystem::last_write_time(folder, date);
             EXPECT_TRUE(vz::FS::exists(apps.bar));
         },
         true, true},
    };
    // The steps run in order and build on each other: the restore needs the session from the
    // uninstall step.
    for (const auto& step : steps) {
        step.make();
        EXPECT_EQ(reloads(SidebarItem::uninstaller), step.apps) << step.change;
        EXPECT_EQ(reloads(SidebarItem::updater), step.updates) << step.change;
        // Once loaded, the lists stay until the next change.
        EXPECT_FALSE(reloads(SidebarItem::uninstaller)) << step.change;
        EXPECT_FALSE(reloads(SidebarItem::updater)) << step.change;
    }
    // The final list holds both the added bundle and the restored Bar.
    EXPECT_EQ(names(model->appsModel().apps()), (std::vector<std::string>{"Bar", "Foo", "New", "Safari"}));
}

// ---- Updates -------------------------------------------------------------------------------------------

vz::UpdateInfo brewUpdate(const std::string& name) {
    // A Homebrew update from 1.4.2 to 1.5.0 with no address or application path, whose command is
    // "brew upgrade <name>".
    return {name,
            "1.4.2",
            "1.5.0",
            vz::UpdateInfo::Source::homebrew,
            {},
            {},
            vz::CommandSpec("brew", {"upgrade", name})};
}

TEST_F(ModelAppsTest, AnUpdateCommandRunsOnceAtATimeToastsAndReloads) {
    // Status and standard error of the fake brew, the expected toast, and, where they differ from
    // the defaults, the package name and standard output.
    struct Case {
        int status;
        std::string err;
        std::string toast;
        std::string name = "wget";
        std::string out = "";
    };
    const std::string longError(200, 'e');
    // A success with noise on standard error still reads as updated; a long error is cut to its
    // first 120 characters; non-ASCII text is kept.
    for (const auto& c :
         std::vector<Case>{{0, "warning: noisy", "wget updated"},
                           {1, longError, "Update failed: " + longError.substr(0, 120)},
                           {1, "\u00E9t\u00E9", "Update failed: \u00E9t\u00E9"},
                           // A name that would draw reversed after its override is shown as it is.
                           {0, "", "\u2068w\uFFFDteg\u2069 updated", "w\u202Eteg"},
                           // A tool that wrote its error to standard output, or nothing at all.
                           {1, "", "Update failed: Error: wget is pinned", "wget", "Error: wget is pinned\n"},
                           {1, "", "Update failed: no reason given (status 1)"}}) {
        // Replaces the fake brew for this case. The calls already recorded are counted so that
        // only this case's calls are checked.
        tools.add("brew", c.out, c.status, c.err);
        const auto before = tools.calls("brew").size();
        auto model = makeModel();
        const auto update = brewUpdate(c.name);
        auto first = model->appsModel().performUpdate(update);
        // The update is marked in progress under "Homebrew:" plus its name as soon as
        // performUpdate() returns.
        EXPECT_EQ(model->appsModel().updatesInProgress(), IdentifierSet{"Homebrew:" + c.name});
        auto second = model->appsModel().performUpdate(update);
        // A second request for an update already in progress returns a finished future and runs
        // nothing, which is why the upgrade appears exactly once below.
        EXPECT_TRUE(second.isFinished());
        ASSERT_TRUE(await(first));
        EXPECT_EQ(model->toast(), c.toast);
        EXPECT_TRUE(model->appsModel().updatesInProgress().empty());
        auto calls = tools.calls("brew");
        // Drops the calls made by earlier cases.
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "upgrade " + c.name), 1) << c.err;
        // The check that follows asked Homebrew again.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "outdated --json=v2 --greedy-auto-updates"),
                  calls.end());
    }
}

// A failed update whose following check fails too leaves the row as it was, marked as not refreshed: a row
// that vanished would read as updated.
TEST_F(ModelAppsTest, RowsAFailedCheckCouldNotReadStayMarkedAsNotRefreshed) {
    const std::string broken = home.root() + "/brew-broken";
    // While the marker file exists, "outdated" fails with a network error; otherwise it reports
    // wget.
    const std::string outdated = "if [ -e '" + broken +
                                 "' ]; then echo 'Error: no network' >&2; exit 1; fi\n"
                                 "printf '%s' '{\"formulae\":[{\"name\":\"wget\",\"installed_versions\":"
                                 "[\"1.4.2\"],\"current_version\":\"1.5.0\"}],\"casks\":[]}'";
    // The upgrade creates the marker and then fails, so the check that follows the failed update
    // fails too.
    const std::string upgrade = ": > '" + broken + "'; echo 'Error: download failed' >&2; exit 1";
    tools.addScript("brew",
                    "case \"$1\" in\noutdated) " + outdated + " ;;\nupgrade) " + upgrade + " ;;\nesac\n");
    // One App Store row from the fake mas, so the test can show that this source's row is not
    // touched.
    tools.add("mas", "497799835 Xcode (15.0 -> 15.1)\n");
    auto model = makeModel();
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    const auto ids = [&] {
        std::vector<std::string> found;
        for (const auto& update : model->appsModel().updates()) {
            found.push_back(update.id());
        }
        return found;
    };
    // Homebrew rows come before App Store rows.
    ASSERT_EQ(ids(), (std::vector<std::string>{"Homebrew:wget", "App Store:Xcode"}));
    EXPECT_TRUE(model->appsModel().updatesNotRefreshed().empty());

    ASSERT_TRUE(await(model->appsModel().performUpdate(brewUpdate("wget"))));
    EXPECT_EQ(model->toast(), "Update failed: Error: download failed");
    EXPECT_EQ(ids(), (std::vector<std::string>{"Homebrew:wget", "App Store:Xcode"}));
    // The wget row is kept and marked as not refreshed, because the check after the update could
    // not read Homebrew.
    EXPECT_EQ(model->appsModel().updatesNotRefreshed(), IdentifierSet{"Homebrew:wget"});

    // Once Homebrew answers again, its rows are its answer and nothing is marked.
    std::filesystem::remove(broken);
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    EXPECT_EQ(ids(), (std::vector<std::string>{"Homebrew:wget", "App Store:Xcode"}));
    EXPECT_TRUE(model->appsModel().updatesNotRefreshed().empty());
}

// A tool that is gone took its updates with it: its rows are dropped, not kept as not refreshed, and its
// source is not installed rather than unchecked.
TEST_F(ModelAppsTest, ASourceWhoseToolIsGoneIsNotInstalledAndLeavesNoRows) {
    using Source = vz::UpdateInfo::Source;
    // This brew output has no "casks" key, and it still gives one formula row.
    tools.add("brew",
              R"({"formulae":[{"name":"wget","installed_versions":["1.4.2"],"current_version":"1.5.0"}]})");
    tools.add("mas", "497799835 Xcode (15.0 -> 15.1)\n");
    auto model = makeModel();
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    ASSERT_EQ(model->appsModel().updates().size(), 2u);
    // softwareupdate is not among the fake tools, so the macOS source is reported as not
    // installed, under the name of its tool.
    EXPECT_EQ(model->appsModel().updatesNotInstalled(),
              (std::map<Source, std::string>{{Source::macOS, "softwareupdate"}}));

    // Deleting the fake mas makes the App Store's tool missing at the next check.
    std::filesystem::remove(tools.folder() + "/mas");
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    ASSERT_EQ(model->appsModel().updates().size(), 1u);
    EXPECT_EQ(model->appsModel().updates().front().id(), "Homebrew:wget");
    EXPECT_TRUE(model->appsModel().updatesNotRefreshed().empty());
    EXPECT_TRUE(model->appsModel().updatesUnchecked().empty());
    // The App Store joins macOS under not installed, named by its tool. Its row is dropped rather
    // than marked, and nothing is listed as unchecked.
    EXPECT_EQ(model->appsModel().updatesNotInstalled(),
              (std::map<Source, std::string>{{Source::appStore, "mas"}, {Source::macOS, "softwareupdate"}}));
    // Homebrew is still present, so package tools as a whole are found.
    EXPECT_TRUE(model->appsModel().updateToolsFound());
}

// Only a check where every source answered may read as "up to date": the model keeps why each source did
// not. Where no package tool exists at all, their absence is one fact said apart, and only an application's
// own feed that could not be read is named.
TEST_F(ModelAppsTest, TheSourcesACheckCouldNotReadAreKeptWithWhy) {
    using Source = vz::UpdateInfo::Source;
    // With no fake tools at all, the model reports that no package tool was found. No source is
    // listed as unchecked for that reason.
    auto model = makeModel();
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    EXPECT_FALSE(model->appsModel().updateToolsFound());
    EXPECT_TRUE(model->appsModel().updatesUnchecked().empty());

    // A feed at a port nobody listens on.
    vz::test::makeBundle(home.path("Applications/Feedy.app"),
                         {{"CFBundleIdentifier", std::string("com.example.feedy")},
                          {"CFBundleName", std::string("Feedy")},
                          {"CFBundleShortVersionString", std::string("1.0")},
                          {"SUFeedURL", std::string("http://127.0.0.1:9/appcast.xml")}},
                         vz::test::PlistFormat::xml);
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    EXPECT_EQ(
        model->appsModel().updatesUnchecked(),
        (std::map<Source, std::string>{{Source::sparkle, "The update feed of Feedy could not be read"}}));

    // With the package tools here, one that fails is named with its own words.
    tools.add("brew", "", 1, "Error: Failed to download https://formulae.brew.sh/api/formula.jws.json\n");
    tools.add("mas", "");
    tools.add("softwareupdate", "");
    ASSERT_TRUE(await(model->appsModel().loadUpdates()));
    EXPECT_TRUE(model->appsModel().updateToolsFound());
    const auto& unchecked = model->appsModel().updatesUnchecked();
    // Only the Sparkle feed and Homebrew are unchecked. Homebrew's reason carries the tool's own
    // message.
    EXPECT_EQ(unchecked.size(), 2u);
    EXPECT_EQ(unchecked.count(Source::sparkle), 1u);
    EXPECT_EQ(unchecked.count(Source::homebrew), 1u);
    EXPECT_NE(unchecked.at(Source::homebrew).find("Failed to download"), std::string::npos)
        << unchecked.at(Source::homebrew);
}

TEST_F(ModelAppsTest, UpdatesWithoutACommandOpenTheSettingsTheAppOrAWebPage) {
    using Source = vz::UpdateInfo::Source;
    struct Case {
        vz::UpdateInfo update;
        QStringList calls;
    };
    const std::string page = "https://example.com/foo-2.0.dmg";
    // Fields in order: name, installed version, available version, source, address, application
    // path and command; every case leaves the command empty. A macOS update opens the Software
    // Update settings; a Sparkle update opens its application when it has a path, and otherwise
    // its address.
    const std::vector<Case> cases{
        {{"macOS 14.2", "14.1", "14.2", Source::macOS, page, {}, {}},
         {"openUrl x-apple.systempreferences:com.apple.Software-Update-Settings.extension"}},
        {{"Foo", "1.0", "2.0", Source::sparkle, page, apps.foo, {}},
         {"openFile " + QString::fromStdString(apps.foo)}},
        {{"Foo", "1.0", "2.0", Source::sparkle, page, {}, {}}, {"openUrl " + QString::fromStdString(page)}},
        {{"Foo", "1.0", "2.0", Source::sparkle, "HTTP://example.com/a", {}, {}},
         {"openUrl http://example.com/a"}},
        {{"Foo", "1.0", "2.0", Source::sparkle, "file:///etc/passwd", {}, {}}, {}},
        {{"Foo", "1.0", "2.0", Source::sparkle, "javascript:alert(1)", {}, {}}, {}},
        {{"Foo", "1.0", "2.0", Source::sparkle, "not an address", {}, {}}, {}},
        {{"Foo", "1.0", "2.0", Source::sparkle, {}, {}, {}}, {}},
    };
    for (const auto& c : cases) {
        auto model = makeModel();
        RecordingWorkspace workspace;
        // Every case records into a fresh workspace, so the list of calls holds only this case's
        // request.
        model->setWorkspace(&workspace);
        QSignalSpy reloads(&model->appsModel(), &AppsModel::updatesLoadingChanged);
        auto done = model->appsModel().performUpdate(c.update);
        // Without a command, the update finishes at once, with no toast and no reload of the
        // update list.
        EXPECT_TRUE(done.isFinished());
        EXPECT_EQ(workspace.calls, c.calls) << c.update.downloadURL.value_or("-");
        EXPECT_EQ(model->toast(), std::nullopt);
        EXPECT_EQ(reloads.count(), 0);
    }
    // None of these updates ran brew.
    EXPECT_TRUE(tools.calls("brew").empty());
}

TEST_F(ModelAppsTest, AnUpdateWithACommandAndAnAddressRunsTheCommand) {
    tools.add("brew", "");
    auto model = makeModel();
    RecordingWorkspace workspace;
    model->setWorkspace(&workspace);
    auto update = brewUpdate("wget");
    // When an update has both a command and an address, the command is what runs.
    update.downloadURL = "https://example.com/wget.tar.gz";
    ASSERT_TRUE(await(model->appsModel().performUpdate(update)));
    // The address is never opened, and the toast is the command's success message.
    EXPECT_TRUE(workspace.calls.isEmpty());
    EXPECT_EQ(model->toast(), "wget updated");
}

} // namespace
