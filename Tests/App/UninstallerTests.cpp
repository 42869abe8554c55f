// The Uninstaller as a user meets it: the list, the plan of the chosen app, uninstalling with an undo,
// exterminating after the confirmation, the result sheet with its retry, and the leftovers tab.

#include "App/AppTestApps.hpp"
#include "App/Support/GuiHarness.hpp"
#include "App/Support/TextFinders.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Platform/BundleIcon.hpp"
#include "KelvaraApp/Screens/Apps/AppListing.hpp"
#include "KelvaraApp/Screens/Apps/AppsLists.hpp"
#include "KelvaraApp/Screens/Apps/LeftoversPanel.hpp"
#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListDelegate.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "Support/LockedItem.hpp"
#include "Support/LookAlikeApps.hpp"
#include "Support/TestBundles.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImageWriter>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTreeView>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;

namespace {

// Exercises the Uninstaller screen in the test window over a fixture home that holds apps and
// their files, with the tools it calls replaced by fakes that record their calls. The fixture
// opens the screen through the model, chooses an app by clicking its list row and waiting for its
// plan, and presses footer buttons, waiting until both the uninstall and the app-list reload after
// it are done. Tests then check the plan's rows and ticks, what went to quarantine or was deleted
// outright, the result sheet and its administrator retry, and the round trip through Undo &
// History. Plain tests at the end call the listing, caption, sheet-text and bundle-icon functions
// directly, and shownApps and inQuarantine read the visible app names and the store's sessions.
QStringList shownApps(const UninstallerScreen& screen) {
    QStringList names;
    auto* rows = screen.appList()->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        names << rows->index(row, 0).data().toString();
    }
    return names;
}

// Scans every session's entries for an original path equal to `path`; a file inside a quarantined
// folder is not matched.
bool inQuarantine(const vz::Paths& paths, const std::string& path) {
    for (const auto& session : vz::Quarantine(paths).sessions()) {
        for (const auto& entry : session.entries) {
            if (entry.originalPath == path) {
                return true;
            }
        }
    }
    return false;
}

class UninstallerTest : public GuiTest {
protected:
    UninstallerTest() {
        // The fakes answer osascript and launchctl with empty output and pkgutil with two package
        // ids, one of Foo's vendor and one of another, so forgetting receipts has one to keep and
        // one to pick.
        tools.add("osascript", "");
        tools.add("launchctl", "");
        tools.add("pkgutil", "com.acme.Foo.pkg\ncom.other.pkg\n");
    }

    UninstallerScreen& screen() {
        window();
        // Opening through the model is awaited before the window's current screen is cast.
        EXPECT_TRUE(await(model().open(SidebarItem::uninstaller)));
        auto* shown = qobject_cast<UninstallerScreen*>(window().screen());
        EXPECT_NE(shown, nullptr);
        return *shown;
    }

    void choose(UninstallerScreen& screen, const QString& name) {
        const QModelIndex row = findRow(screen.appList(), name);
        ASSERT_TRUE(row.isValid()) << name.toStdString();
        // The plan for the clicked app is found in the background; the wait ends when loadingPlan
        // turns false.
        clickRow(screen.appList(), row);
        ASSERT_TRUE(processUntil([&] { return !screen.loadingPlan(); }));
    }

    // Looks only in the current screen, not in sheets or dialogs, which tests search by their own
    // widget.
    QPushButton* button(const QString& text) { return findByText<QPushButton>(window().screen(), text); }

    // Clicks a footer button and waits for the uninstall and the reload after it.
    void press(const QString& text) {
        click(button(text));
        ASSERT_TRUE(processUntil(
            [&] { return !model().appsModel().uninstalling() && !model().appsModel().appsLoading(); }));
    }

    // Built from the harness's home, so each test starts with the apps Foo and Bar and their
    // files.
    AppsFixture apps{home};
};

TEST_F(UninstallerTest, TheListOffersEveryAppButTheSystemsOwnAndTheChosenOnesPlanStartsTicked) {
    UninstallerScreen& shown = screen();
    EXPECT_EQ(shownApps(shown), (QStringList{"Foo", "Bar"})); // by size
    // Minimum widths of the list pane and the plan pane: at least 340 and 400 pixels.
    EXPECT_GE(shown.splitter()->widget(0)->minimumWidth(), 340);
    EXPECT_GE(shown.splitter()->widget(1)->minimumWidth(), 400);
    EXPECT_NE(findByText(window().screen(), "Pick an app"), nullptr);

    choose(shown, "Foo");
    // Foo's plan has three items, all ticked when chosen; row 0 is the app itself.
    ASSERT_EQ(shown.plan().size(), 3u);
    const QModelIndex first = shown.planList()->model()->index(0, 0);
    EXPECT_EQ(first.data(captionRole).toString(), "The application itself");
    EXPECT_EQ(first.data(pathRole).toString().toStdString(), apps.foo);
    EXPECT_NE(findByText(window().screen(), "3 of 3 selected"), nullptr);
    EXPECT_NE(findByText(window().screen(), "3 items found"), nullptr);
    EXPECT_NE(button("Select none"), nullptr);
    EXPECT_NE(findByText(window().screen(), "Uninstall keeps a 7-day undo \u00B7 Exterminate does not"),
              nullptr);

    // Unticking one row, then "Select all" ticks everything again.
    const QModelIndex prefs = shown.planList()->model()->index(2, 0);
    // The click lands on the row's check box where the delegate draws it, so it unticks that row
    // only.
    QTest::mouseClick(shown.planList()->viewport(), Qt::LeftButton, {},
                      PlanRowDelegate::checkRect(shown.planList()->visualRect(prefs)).center());
    EXPECT_EQ(shown.planSelection().size(), 2u);
    EXPECT_NE(findByText(window().screen(), "2 of 3 selected"), nullptr);
    click(button("Select all"));
    EXPECT_EQ(shown.planSelection().size(), 3u);
    click(button("Select none"));
    EXPECT_TRUE(shown.planSelection().empty());
    // Both buttons stay enabled with nothing ticked; pressing one then reports the empty choice
    // instead of acting.
    EXPECT_TRUE(button("Uninstall")->isEnabled());
    EXPECT_TRUE(button("Exterminate")->isEnabled());

    // Searching and sorting keep the chosen app.
    QTest::keyClicks(shown.searchField(), "BA");
    EXPECT_EQ(shownApps(shown), QStringList{"Bar"});
    EXPECT_EQ(shown.selectedApp()->name, "Foo");
    shown.searchField()->clear();
    // Under the sort at index 1, Bar comes before Foo, and Foo's row is still current.
    shown.sortPicker()->setCurrentIndex(1);
    EXPECT_EQ(shownApps(shown), (QStringList{"Bar", "Foo"}));
    EXPECT_EQ(shown.appList()->currentIndex().data().toString(), "Foo");
    EXPECT_EQ(shown.selectedApp()->name, "Foo");
    saveGrab(&window(), "uninstaller-plan-test");

    // With nothing ticked, "Uninstall" only says so, and the pane starts over.
    click(button("Uninstall"));
    EXPECT_EQ(model().toast(), "Nothing selected to remove");
    EXPECT_NE(findByText(window().screen(), "Pick an app"), nullptr);
    EXPECT_FALSE(shown.selectedApp());
    EXPECT_TRUE(vz::FS::exists(apps.foo));
}

TEST(PlanList, ProtectedItemsCarryTheLockAndCommandsNoRevealButton) {
    PlanListModel plan;
    const std::vector<vz::ScanItem> items{
        vz::ScanItem(std::nullopt, vz::ItemTarget::path("/Users/ann/Library/Foo"), 10,
                     vz::CleanCategory::appLeftovers, vz::Risk::safe, "Support file created by Foo"),
        vz::ScanItem(std::nullopt, vz::ItemTarget::adminPath("/Library/LaunchDaemons/com.acme.Foo.plist"), 20,
                     vz::CleanCategory::appLeftovers, vz::Risk::review, "System-level file"),
        vz::ScanItem("Forget receipts", vz::ItemTarget::command({"pkgutil", {"--forget", "x"}}), 0,
                     vz::CleanCategory::appLeftovers, vz::Risk::safe, "Receipt"),
    };
    // setPlan takes the items and the ids to tick, so only the first row starts ticked.
    plan.setPlan(items, {items[0].id});
    struct Row {
        bool admin;
        QString reveal;
        Qt::CheckState tick;
    };
    // The admin path sets adminRole; the command row has no path to reveal, so pathRole is empty.
    const std::vector<Row> expected{{false, "/Users/ann/Library/Foo", Qt::Checked},
                                    {true, "/Library/LaunchDaemons/com.acme.Foo.plist", Qt::Unchecked},
                                    {false, "", Qt::Unchecked}};
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = plan.index(row);
        EXPECT_EQ(index.data(adminRole).toBool(), expected[row].admin) << row;
        EXPECT_EQ(index.data(pathRole).toString(), expected[row].reveal) << row;
        EXPECT_EQ(index.data(Qt::CheckStateRole).value<Qt::CheckState>(), expected[row].tick) << row;
    }
    // Ticking the command row succeeds, and ticked() then holds the ids of rows 0 and 2.
    EXPECT_TRUE(plan.setData(plan.index(2), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(plan.ticked(), (IdentifierSet{items[0].id, items[2].id}));
}

TEST_F(UninstallerTest, UninstallingQuarantinesTheAppAndItsLeftoversAndTheSheetSaysSo) {
    UninstallerScreen& shown = screen();
    choose(shown, "Foo");
    // The reload after the uninstall replaces the earlier list while it runs.
    bool measuringShown = false;
    // Records, when loading starts, whether the measuring text shows in place of the list; checked
    // after press returns.
    QObject::connect(&model().appsModel(), &AppsModel::appsLoadingChanged, &shown, [&] {
        if (model().appsModel().appsLoading()) {
            measuringShown =
                findByText(&shown, "Measuring apps…") != nullptr && !shown.appList()->isVisible();
        }
    });
    press("Uninstall");
    EXPECT_TRUE(measuringShown);

    EXPECT_FALSE(vz::FS::exists(apps.foo));
    // The app, its support files and its preferences each went to quarantine, found by original
    // path.
    for (const auto& path : {apps.foo, apps.fooSupport, apps.fooPrefs}) {
        EXPECT_TRUE(inQuarantine(home.paths(), path)) << path;
    }
    EXPECT_NE(findByText(window().screen(), "Pick an app"), nullptr);
    EXPECT_EQ(shownApps(shown), QStringList{"Bar"});

    UninstallResultSheet* sheet = shown.resultSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet has a fixed size of 720 by 560.
    EXPECT_EQ(sheet->size(), QSize(720, 560));
    EXPECT_NE(findByText(sheet, "Foo is gone"), nullptr);
    EXPECT_NE(findByText(sheet, "Uninstalled"), nullptr);
    EXPECT_NE(findByText(sheet, "Undo available for 7 days in Undo & History"), nullptr);
    EXPECT_FALSE(sheet->retryButton()->isVisible());
    EXPECT_TRUE(findRow(sheet->list(), "Removed").isValid());
    EXPECT_FALSE(findRow(sheet->list(), "Could not be removed").isValid());
    EXPECT_TRUE(findRow(sheet->list(), "~/Applications/Foo.app").isValid());

    // Return closes the sheet: the report clears, then the screen drops the sheet.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(processUntil([&] { return !model().appsModel().uninstallReport(); }));
    EXPECT_TRUE(processUntil([&] { return shown.resultSheet() == nullptr; }));
}

TEST_F(UninstallerTest, ExterminateRemovesWhatTheConfirmationCountedAndForgetsTheReceipts) {
    UninstallerScreen& shown = screen();
    choose(shown, "Foo");
    // Foo's full selection minus the preferences row, so two of its three items are acted on.
    IdentifierSet ticked = shown.planSelection();
    const auto prefs = std::find_if(shown.plan().begin(), shown.plan().end(),
                                    [&](const auto& item) { return item.path() == apps.fooPrefs; });
    ASSERT_NE(prefs, shown.plan().end());
    ticked.erase(prefs->id);
    shown.setPlanSelection(ticked);
    // The sum of the two selected sizes, the figure the confirmation has to quote.
    const std::int64_t size = shown.selectedItems()[0].size + shown.selectedItems()[1].size;

    click(button("Exterminate"));
    QMessageBox* box = shown.exterminateConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Exterminate Foo?");
    EXPECT_EQ(box->informativeText().toStdString(), exterminateMessage(2, size));
    EXPECT_EQ(box->informativeText().left(9), "2 items (");
    // Cancel first: the box goes, nothing is removed and no uninstall runs.
    click(box->button(QMessageBox::Cancel));
    ASSERT_TRUE(processUntil([&] { return shown.exterminateConfirmation() == nullptr; }));
    EXPECT_TRUE(vz::FS::exists(apps.foo));
    EXPECT_FALSE(model().appsModel().uninstalling());

    click(button("Exterminate"));
    box = shown.exterminateConfirmation();
    ASSERT_NE(box, nullptr);
    // The action is the button whose label warns that there is no undo.
    click(findByText<QPushButton>(box, "Exterminate \u2014 no undo"));
    ASSERT_TRUE(processUntil([&] {
        return model().appsModel().uninstallReport().has_value() && !model().appsModel().appsLoading();
    }));

    EXPECT_FALSE(vz::FS::exists(apps.foo));
    EXPECT_FALSE(vz::FS::exists(apps.fooSupport));
    // The unticked preferences stay, and nothing removed went to quarantine.
    EXPECT_TRUE(vz::FS::exists(apps.fooPrefs));
    EXPECT_FALSE(inQuarantine(home.paths(), apps.foo));
    // pkgutil was only asked to list packages; the forget went through osascript and names Foo's
    // package but not the other one.
    EXPECT_EQ(tools.calls("pkgutil"), std::vector<std::string>{"--pkgs"});
    const auto prompts = tools.calls("osascript");
    EXPECT_TRUE(std::any_of(prompts.begin(), prompts.end(), [](const std::string& call) {
        return call.find("pkgutil --forget 'com.acme.Foo.pkg'") != std::string::npos &&
               call.find("com.other.pkg") == std::string::npos;
    }));
    UninstallResultSheet* sheet = shown.resultSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(findByText(sheet, "Foo is gone"), nullptr);
    EXPECT_TRUE(findRow(sheet->list(), "Notes").isValid());
    EXPECT_TRUE(findRow(sheet->list(), "Forgot 1 installer receipt.").isValid());
    EXPECT_EQ(findByText(sheet, "Undo available for 7 days in Undo & History"), nullptr); // nothing to undo
    click(sheet->doneButton());
    EXPECT_TRUE(processUntil([&] { return !model().appsModel().uninstallReport(); }));
}

// A plan that ends after the user chose another app never shows, nor is it acted on.
TEST_F(UninstallerTest, AStalePlanNeverReplacesThePlanOfTheChosenApp) {
    std::mutex mutex;
    std::condition_variable opened;
    bool release = false;
    // The provider blocks on Foo until letGo, then returns the real plan; other apps pass straight
    // through.
    model().appsModel().setPlanProviderForTesting(
        [&](const vz::InstalledApp& app, const vz::Paths& paths, bool deep) {
            if (app.name == "Foo") {
                std::unique_lock lock(mutex);
                opened.wait(lock, [&] { return release; });
            }
            return vz::LeftoverFinder::uninstallPlan(app, paths, deep);
        });
    const auto letGo = [&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        opened.notify_all();
    };
    // Never leave the pool's thread waiting, whatever fails below.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { letGo(); });
    UninstallerScreen& shown = screen();
    // Foo is clicked without waiting, so its plan hangs and its loading text shows.
    clickRow(shown.appList(), findRow(shown.appList(), "Foo"));
    EXPECT_TRUE(shown.loadingPlan());
    EXPECT_NE(findByText(window().screen(), "Finding everything Foo installed…"), nullptr);
    // Bar is chosen while Foo's plan is still pending.
    choose(shown, "Bar");
    ASSERT_FALSE(shown.plan().empty());
    EXPECT_EQ(shown.plan().front().path(), apps.bar);

    // Foo's plan is released and the pool drained; Bar's plan has to remain the one shown and
    // chosen.
    letGo();
    workPool().waitForDone();
    drainEvents();
    ASSERT_FALSE(shown.plan().empty());
    EXPECT_EQ(shown.plan().front().path(), apps.bar);
    EXPECT_EQ(shown.selectedApp()->name, "Bar");

    // Uninstall acts on Bar's plan: Foo and its preferences remain.
    press("Uninstall");
    EXPECT_FALSE(vz::FS::exists(apps.bar));
    EXPECT_TRUE(vz::FS::exists(apps.foo));
    EXPECT_TRUE(vz::FS::exists(apps.fooPrefs));
    EXPECT_EQ(model().appsModel().lastUninstalledApp()->name, "Bar");
}

// A bundle no password can remove (locked against change): the sheet says why it is still there and offers
// no retry with administrator rights, and no password was asked for it.
TEST_F(UninstallerTest, ALockedAppIsReportedWithItsReasonAndNoRetryWithAdministratorRights) {
    FakeAdministrator administrator(home,
                                    tools); // rights would reach the home folder: only the lock stops them
    UninstallerScreen& shown = screen();
    choose(shown, "Foo");
    // Tries to set the immutable flag on the bundle; when that fails the test is skipped rather
    // than run without the lock.
    vz::test::LockedItem lock(apps.foo);
    if (!lock.locked()) {
        GTEST_SKIP() << "the immutable attribute needs root on a file system that keeps it";
    }
    press("Uninstall");
    UninstallResultSheet* sheet = shown.resultSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(findByText(sheet, "Foo: 1 item left behind"), nullptr);
    EXPECT_TRUE(findRow(sheet->list(), "Could not be removed").isValid());
    EXPECT_TRUE(findRow(sheet->list(), "~/Applications/Foo.app").isValid());
    // No retry is offered, no password was asked for, and no administrator work is pending.
    EXPECT_FALSE(sheet->retryButton()->isVisible());
    EXPECT_FALSE(sheet->retryLine()->isVisible());
    EXPECT_FALSE(administrator.prompted());
    EXPECT_EQ(model().pendingAdmin(), 0);
    EXPECT_TRUE(vz::FS::exists(apps.foo));
    saveGrab(sheet, "uninstall-result-locked");
    click(sheet->doneButton());
    EXPECT_TRUE(processUntil([&] { return !model().appsModel().uninstallReport(); }));
}

// An undoable uninstall whose preferences were refused: the sheet says under "Retry with admin rights" that
// a retry deletes, and the retry deletes them through the administrator runner; the open sheet follows.
TEST_F(UninstallerTest, RetryingAfterAnUndoableUninstallDeletesWhatFailedWithAdministratorRights) {
    FakeAdministrator administrator(home, tools);
    bool refuse = true;
    // Test seams: a progress callback that does nothing, a remover that throws EPERM for the
    // preferences and returns false for other paths, and a policy that blocks the preferences
    // while `refuse` is true.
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
             if (refuse && path == apps.fooPrefs) {
                 return vz::SafetyPolicy::Verdict::blocked("Held by a test");
             }
             return std::nullopt;
         }});
    UninstallerScreen& shown = screen();
    choose(shown, "Foo");
    press("Uninstall");
    UninstallResultSheet* sheet = shown.resultSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(findByText(sheet, "Foo: 1 item left behind"), nullptr);
    EXPECT_NE(findByText(sheet, "Not everything was removed"), nullptr);
    EXPECT_TRUE(findRow(sheet->list(), "Could not be removed").isValid());
    // Items that could not be removed are listed above the removed ones.
    EXPECT_LT(findRow(sheet->list(), "Could not be removed").row(), findRow(sheet->list(), "Removed").row());
    QPushButton* retry = findByText<QPushButton>(sheet, "Retry with admin rights");
    ASSERT_NE(retry, nullptr);
    // Said before the click, on the line under the button.
    QWidget* line = findByText(sheet, "Retried items are deleted for good, not kept for undo.");
    ASSERT_NE(line, nullptr);
    // The warning's top is at or below the retry button's bottom, both mapped into sheet
    // coordinates.
    EXPECT_GE(line->mapTo(sheet, QPoint(0, 0)).y(), retry->mapTo(sheet, QPoint(0, retry->height())).y());
    saveGrab(sheet, "uninstall-result-test");

    // A retry refused again: the sheet stays, says why in words, and offers the retry once more.
    click(retry);
    ASSERT_TRUE(processUntil(
        [&] { return !model().appsModel().uninstalling() && !model().appsModel().appsLoading(); }));
    // The same sheet object is still shown, updated in place.
    EXPECT_EQ(shown.resultSheet(), sheet);
    EXPECT_NE(findByText(sheet, "Foo: 1 item left behind"), nullptr);
    const QModelIndex refused = findRow(sheet->list(), "~/Library/Preferences/com.acme.Foo.plist");
    ASSERT_TRUE(refused.isValid());
    EXPECT_TRUE(vz::FS::exists(apps.fooPrefs));
    retry = findByText<QPushButton>(sheet, "Retry with admin rights");
    ASSERT_NE(retry, nullptr);
    saveGrab(sheet, "uninstall-result-refused-retry");

    // The policy now lets the preferences through, so the administrator retry can delete them.
    refuse = false;
    click(retry);
    // The button is disabled as soon as the retry starts.
    EXPECT_FALSE(retry->isEnabled());
    ASSERT_TRUE(processUntil(
        [&] { return !model().appsModel().uninstalling() && !model().appsModel().appsLoading(); }));
    EXPECT_EQ(shown.resultSheet(), sheet);
    EXPECT_NE(findByText(sheet, "Foo is gone"), nullptr);
    EXPECT_EQ(findByText(sheet, "Retry with admin rights"), nullptr);
    EXPECT_EQ(findByText(sheet, "Retried items are deleted for good, not kept for undo."), nullptr);
    const QModelIndex prefs = findRow(sheet->list(), "~/Library/Preferences/com.acme.Foo.plist");
    ASSERT_TRUE(prefs.isValid());
    // After success the preferences row sits below the "Removed" row.
    EXPECT_GT(prefs.row(), findRow(sheet->list(), "Removed").row());
    EXPECT_NE(findByText(sheet, "Deleted"), nullptr);
    EXPECT_EQ(findByText(sheet, "Deleted \u00B7 needed your password"), nullptr) << "no word of the password";
    EXPECT_FALSE(vz::FS::exists(apps.fooPrefs));
    // The retry deleted the preferences outright; they are not in quarantine.
    EXPECT_FALSE(inQuarantine(home.paths(), apps.fooPrefs));
    EXPECT_TRUE(administrator.prompted());
}

// Deep find on Widget never proposes the files of WidgetPro, an installed app of the same vendor whose
// identifier starts with Widget's.
TEST_F(UninstallerTest, ThePlanOfAnAppListsNoneOfALookAlikeInstalledAppsFiles) {
    const auto widgets = apps.addWidgets();
    UninstallerScreen& shown = screen();
    choose(shown, "Widget");
    ASSERT_NE(findByText<QCheckBox>(window().screen(), "Deep find"), nullptr);
    // Deep find is ticked for the chosen app.
    EXPECT_TRUE(findByText<QCheckBox>(window().screen(), "Deep find")->isChecked());
    QStringList planned;
    for (int row = 0; row < shown.planList()->model()->rowCount(); ++row) {
        planned << shown.planList()->model()->index(row, 0).data(pathRole).toString();
    }
    ASSERT_FALSE(planned.isEmpty());
    // Row 0 is the bundle, and Widget's cache is among the planned paths.
    EXPECT_EQ(planned.front().toStdString(), widgets.widget);
    EXPECT_TRUE(planned.contains(QString::fromStdString(widgets.widgetCache)))
        << planned.join(", ").toStdString();
    // No planned path starts with any WidgetPro path, compared as text prefixes.
    for (const auto& theirs : {widgets.widgetPro, widgets.widgetProCache, widgets.widgetProPrefs}) {
        for (const auto& path : planned) {
            EXPECT_FALSE(path.startsWith(QString::fromStdString(theirs))) << path.toStdString();
        }
    }
}

// An entry Widget and Gadget name alike is no row of either plan: the plan says it is kept and with whom it
// is shared, and "Uninstall" leaves it.
TEST_F(UninstallerTest, ThePlanShowsASharedEntryAsKeptAndTheUninstallLeavesIt) {
    vz::test::makeLookAlikeApps(home);
    const std::string shared = home.path("Library/Application Support/Widget-Gadget");
    UninstallerScreen& shown = screen();
    struct Case {
        QString app;
        QString note; // empty: no note at all
    };
    const Case cases[] = {
        {"Widget", "~/Library/Application Support/Widget-Gadget — shared with Gadget"},
        {"WidgetPro", ""},
        {"Gadget", ""}, // "Widget-Gadget" is no candidate of Gadget's at all
    };
    // Each app is chosen in turn; the shared folder is in none of their plans.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app.toStdString());
        choose(shown, c.app);
        for (const auto& item : shown.plan()) {
            EXPECT_NE(item.path(), shared);
        }
        // Only Widget's plan carries the note, naming the folder with "~" and the app it is shared
        // with.
        QLabel* note = findLabelContaining(window().screen(), "Kept, as other apps use them too:");
        if (c.note.isEmpty()) {
            EXPECT_EQ(note, nullptr);
            continue;
        }
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->text().contains(c.note)) << note->text().toStdString();
        // The picture of the plan that shows the note.
        saveGrab(&window(), "uninstaller-shared-entry");
    }
    // Gadget was chosen last, so it is the app uninstalled, and the shared folder stays.
    press("Uninstall");
    EXPECT_EQ(model().appsModel().lastUninstalledApp()->name, "Gadget");
    EXPECT_FALSE(vz::FS::exists(home.path("Applications/Gadget.app")));
    EXPECT_TRUE(vz::FS::exists(shared));
}

// The list follows what is installed: an app put back from Undo & History is listed when the Uninstaller
// is shown again, and one copied in while the screen shows appears on "Refresh".
TEST_F(UninstallerTest, TheListShowsAnAppPutBackFromUndoAndOneAddedOnRefresh) {
    UninstallerScreen* shown = &screen();
    choose(*shown, "Foo");
    press("Uninstall");
    ASSERT_NE(shown->resultSheet(), nullptr);
    click(shown->resultSheet()->doneButton());
    ASSERT_TRUE(processUntil([&] { return shown->resultSheet() == nullptr; }));
    EXPECT_EQ(shownApps(*shown), QStringList{"Bar"});

    // Undo & History lists one session, the one holding Foo's uninstall.
    ASSERT_TRUE(await(model().open(SidebarItem::quarantine)));
    auto* history = qobject_cast<UndoHistoryScreen*>(window().screen());
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(processUntil([&] { return history->sessionModel()->rowCount() == 1; }));
    // "Restore all" on the session's row, where the list drew it.
    const QModelIndex session = history->sessionModel()->index(0, 0);
    const QRect restore = history->sessionDelegate()->buttonRect(history->sessionsList()->visualRect(session),
                                                                 session, QStringLiteral("Restore all"));
    ASSERT_FALSE(restore.isEmpty());
    QTest::mouseClick(history->sessionsList()->viewport(), Qt::LeftButton, {}, restore.center());
    // The test waits until Foo is back at its path.
    ASSERT_TRUE(processUntil([&] { return vz::FS::exists(apps.foo); }));

    // Showing the Uninstaller again lists Foo once more, in size order ahead of Bar.
    shown = &screen();
    ASSERT_TRUE(processUntil([&] { return !model().appsModel().appsLoading(); }));
    EXPECT_EQ(shownApps(*shown), (QStringList{"Foo", "Bar"}));

    // A new bundle with a 9000-byte executable is copied in while the screen shows; the list
    // ignores it until Refresh.
    vz::test::makeBundle(home.path("Applications/Copied.app"), {{"CFBundleName", std::string("Copied")}});
    home.file("Applications/Copied.app/Contents/MacOS/Copied", 9000);
    EXPECT_EQ(shownApps(*shown), (QStringList{"Foo", "Bar"}));
    QPushButton* refresh = findByText<QPushButton>(window().screen(), "Refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh, shown->refreshButton());
    click(refresh);
    EXPECT_FALSE(refresh->isEnabled()); // while the list is measured again
    ASSERT_TRUE(processUntil([&] { return !model().appsModel().appsLoading(); }));
    EXPECT_TRUE(refresh->isEnabled());
    // After Refresh, Copied comes first under the size order.
    EXPECT_EQ(shownApps(*shown), (QStringList{"Copied", "Foo", "Bar"}));
    saveGrab(&window(), "uninstaller-refresh-test");
}

TEST_F(UninstallerTest, TheFooterNoteFollowsTheRetentionSetting) {
    auto config = model().config();
    // Retention is set to 14 days before the screen opens, and the footer note quotes it.
    config.quarantineRetentionDays = 14;
    model().setConfig(config);
    UninstallerScreen& shown = screen();
    choose(shown, "Bar");
    EXPECT_NE(findByText(window().screen(), "Uninstall keeps a 14-day undo \u00B7 Exterminate does not"),
              nullptr);
}

TEST_F(UninstallerTest, TheSecondTabShowsTheLeftoversPanel) {
    screen();
    click(button("Leftovers of deleted apps"));
    // The tab button stays checked while its panel shows.
    EXPECT_TRUE(button("Leftovers of deleted apps")->isChecked());
    EXPECT_NE(window().screen()->findChild<LeftoversPanel*>(), nullptr);
    EXPECT_TRUE(window().screen()->findChild<LeftoversPanel*>()->isVisible());
    EXPECT_NE(findByText(window().screen(), "Find support files left behind by apps you've already deleted."),
              nullptr);
    EXPECT_NE(button("Scan"), nullptr);
    saveGrab(&window(), "uninstaller-leftovers-test");
    // Going back to Applications shows the app pane's empty state.
    click(button("Applications"));
    EXPECT_NE(findByText(window().screen(), "Pick an app"), nullptr);
}

// ---- The list's order and captions, and bundle icons --------------------------------------------------

vz::InstalledApp app(std::string name, std::int64_t size, std::optional<vz::Date> used = std::nullopt) {
    // A minimal record: url built from the name under /Applications, and no last use unless one is
    // given.
    vz::InstalledApp made;
    made.name = std::move(name);
    made.url = "/Applications/" + made.name + ".app";
    made.size = size;
    made.lastUsed = used;
    return made;
}

std::vector<std::string> namesOf(const std::vector<vz::InstalledApp>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) {
        out.push_back(a.name);
    }
    return out;
}

TEST(AppListing, SearchSortsAndCaptions) {
    const vz::Date now = vz::test::fixedNow();
    // Calendar is marked isApple and is never listed, even when searched for by name.
    auto apple = app("Calendar", 900);
    apple.isApple = true;
    const std::vector<vz::InstalledApp> apps{
        app("alpha", 10, now - 24h),    apple, app("Beta", 30), app("gamma", 10), app("Delta", 30, now - 48h),
        app("\u00C9clair", 5, now - 1h)};
    struct Case {
        std::string search;
        AppSort sort;
        std::vector<std::string> names;
    };
    // By size the order is descending, with Beta and Delta at 30 first; "unused" puts never-used
    // apps first, then the oldest use: Delta 48h, alpha 24h, Éclair 1h. "éCL" folds case beyond
    // ASCII, and a leading space finds nothing.
    for (const auto& c : std::vector<Case>{
             {"", AppSort::name, {"alpha", "Beta", "gamma", "Delta", "\u00C9clair"}},
             {"", AppSort::size, {"Beta", "Delta", "alpha", "gamma", "\u00C9clair"}},
             {"", AppSort::unused, {"Beta", "gamma", "Delta", "alpha", "\u00C9clair"}},
             {"A", AppSort::name, {"alpha", "Beta", "gamma", "Delta", "\u00C9clair"}},
             {"ALPHA", AppSort::name, {"alpha"}},
             {"\u00E9cl", AppSort::name, {"\u00C9clair"}},
             {" alpha", AppSort::name, {}},
             {"Calendar", AppSort::name, {}},
             {"zzz", AppSort::size, {}},
         }) {
        EXPECT_EQ(namesOf(listedApps(apps, c.search, c.sort)), c.names) << c.search << " " << label(c.sort);
    }

    vz::InstalledApp full = app("Foo", 1, now - 72h);
    full.version = "2.1";
    full.isAppStore = true;
    // Version, App Store and the time since last use are joined by " · "; a use 72 hours back puts
    // a 3 in the text.
    const std::string caption = appCaption(full, now);
    EXPECT_EQ(caption.rfind("v2.1 \u00B7 App Store \u00B7 used ", 0), 0u) << caption;
    EXPECT_NE(caption.find("3"), std::string::npos);
    // No version, store or use gives an empty caption; a version alone gives "v1.0" with no
    // separator.
    EXPECT_EQ(appCaption(app("Bare", 1), now), "");
    vz::InstalledApp versionOnly = app("V", 1);
    versionOnly.version = "1.0";
    EXPECT_EQ(appCaption(versionOnly, now), "v1.0");
}

TEST(AppListing, UpdateLinesAndSheetTexts) {
    using Source = vz::UpdateInfo::Source;
    // Installed version, arrow, new version and source; an unknown installed version shows as "?",
    // and a sparkle source reads "Developer".
    EXPECT_EQ(updateLine({"wget", "1.4.2", "1.5.0", Source::homebrew, {}, {}, {}}),
              "1.4.2 \u2192 1.5.0 \u00B7 Homebrew");
    EXPECT_EQ(updateLine({"Foo", std::nullopt, "2.0", Source::sparkle, {}, {}, {}}),
              "? \u2192 2.0 \u00B7 Developer");
    const std::string none = vz::ByteFormat::string(0);
    // One item takes "item … is", two take "items … are", each with ByteFormat's text for zero
    // bytes.
    EXPECT_TRUE(exterminateMessage(1, 0).starts_with("1 item (" + none + ") is deleted immediately"));
    EXPECT_TRUE(exterminateMessage(2, 0).starts_with("2 items (" + none + ") are deleted immediately"));
    EXPECT_EQ(selectionLine(1, 3), "1 of 3 selected");

    vz::UninstallReport report;
    report.appName = "Foo";
    vz::RemovalOutcome gone{vz::ScanItem(std::nullopt, vz::ItemTarget::path("/home/ann/Library/x"), 1,
                                         vz::CleanCategory::appLeftovers, vz::Risk::safe, "r"),
                            vz::RemovalStatus::queued(), true};
    report.outcomes = {gone};
    EXPECT_EQ(resultTitle(report), "Foo is gone"); // queued counts as removed
    EXPECT_EQ(outcomeTitle(gone, "/home/ann"), "~/Library/x");
    EXPECT_EQ(outcomeDetail(gone), gone.status.label()); // also after administrator rights
    vz::RemovalOutcome command{vz::ScanItem("Prune images", vz::ItemTarget::command({"docker", {"prune"}}), 1,
                                            vz::CleanCategory::docker, vz::Risk::safe, "r"),
                               vz::RemovalStatus::failed("no"), false};
    // Two failed commands make the title "2 items left behind"; a command outcome is titled by its
    // label.
    report.outcomes.push_back(command);
    report.outcomes.push_back(command);
    EXPECT_EQ(resultTitle(report), "Foo: 2 items left behind");
    EXPECT_EQ(outcomeTitle(command, "/home/ann"), "Prune images");
    EXPECT_EQ(outcomeDetail(command), command.status.label());
}

TEST(AppListing, SheetTextsShowNamesAsTheyAre) {
    vz::UninstallReport report;
    report.appName = "Mail\u202Egnp.app";
    const vz::RemovalOutcome outcome{vz::ScanItem(std::nullopt,
                                                  vz::ItemTarget::path("/home/ann/Library/two\nlines.plist"),
                                                  1, vz::CleanCategory::appLeftovers, vz::Risk::safe, "r"),
                                     vz::RemovalStatus::failed("no"), false};
    report.outcomes = {outcome};
    // Sheet texts alter names like the lists do: U+FFFD for the override, U+23CE for the newline,
    // wrapped in isolates.
    EXPECT_EQ(resultTitle(report), "\u2068Mail\uFFFDgnp.app\u2069: 1 item left behind");
    EXPECT_EQ(outcomeTitle(outcome, "/home/ann"), "\u2068~/Library/two\u23CElines.plist\u2069");
}

TEST_F(UninstallerTest, ABundleShowsTheIconItsInfoNamesElseAGenericOne) {
    const std::string withIcon =
        vz::test::makeBundle(home.path("Applications/Icon.app"), {{"CFBundleIconFile", std::string("Icon")}});
    // A 64 by 64 red picture is written as the .icns that CFBundleIconFile names without an
    // extension.
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    std::filesystem::create_directories(withIcon + "/Contents/Resources");
    QImageWriter writer(QString::fromStdString(withIcon + "/Contents/Resources/Icon.icns"), "icns");
    ASSERT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    const QString bundle = QString::fromStdString(withIcon);
    // The extension is added, and the file is found inside Contents/Resources.
    EXPECT_EQ(bundleIconFile(bundle), bundle + "/Contents/Resources/Icon.icns");
    const QImage read = bundleIcon(bundle).pixmap(32, 32).toImage();
    // The centre pixel of a 32-point pixmap is red, so the file itself was loaded.
    EXPECT_EQ(QColor(read.pixel(16, 16)), QColor(Qt::red));

    struct Case {
        std::string name;
        vz::test::PlistEntries entries;
    };
    // No key, a named file that is absent, a name climbing into another bundle's icon, and a
    // number value: each yields no icon file, yet a non-null generic icon.
    for (const auto& c : std::vector<Case>{
             {"None.app", {}},
             {"Missing.app", {{"CFBundleIconFile", std::string("Gone.icns")}}},
             {"Escape.app",
              {{"CFBundleIconFile", std::string("../../Icon.app/Contents/Resources/Icon.icns")}}},
             {"Number.app", {{"CFBundleIconFile", std::int64_t(4)}}}}) {
        const QString path =
            QString::fromStdString(vz::test::makeBundle(home.path("Applications/" + c.name), c.entries));
        EXPECT_EQ(bundleIconFile(path), std::nullopt) << c.name;
        EXPECT_FALSE(bundleIcon(path).isNull()) << c.name;
        // The generic icon fills the list's 32-point box and the plan header's 56-point box alike.
        for (const int box : {32, 56}) {
            const QImage drawn = bundleIcon(path).pixmap(box, box).toImage();
            ASSERT_EQ(drawn.size(), QSize(box, box)) << c.name;
            // left and right bound the columns holding any non-transparent pixel; the icon has to
            // span at least three quarters of the box, 24 of 32 or 42 of 56.
            int left = box, right = -1;
            for (int x = 0; x < box; ++x) {
                for (int y = 0; y < box; ++y) {
                    if (qAlpha(drawn.pixel(x, y)) > 0) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            EXPECT_GE(right - left + 1, box * 3 / 4) << c.name << " at " << box;
        }
    }
}

} // namespace
