// The cleanup screens in the real window over the real model and scanners on a fixture home, used as a
// user would: scan, open categories, tick, filter, confirm and clean.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/Latch.hpp"
#include "App/Support/SmartCareFixture.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Counted.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"
#include "KelvaraApp/Screens/Shared/CleanConfirmation.hpp"
#include "KelvaraApp/Screens/Shared/ResultListDelegate.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Shell/MenuBarView.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBar.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>

namespace kelvara::test {
namespace {

// A dialog closed: gone, or hidden until its deferred deletion.
bool closed(const QWidget* dialog) {
    // Takes a raw pointer, so a QPointer passed in arrives as nullptr once its box has been
    // deleted.
    return dialog == nullptr || !dialog->isVisible();
}

using C = vz::CleanCategory;
using namespace std::chrono_literals;

// The destructor clears the scanner gate and the removal hook. Without that, a test that installs
// one would leave later tests' scans or cleans blocked or failing.
class CleanupScreenTest : public GuiTest {
protected:
    ~CleanupScreenTest() override {
        vz::ScanEngine::setScannerGateForTesting({});
        vz::Cleaner::setRemovalHookForTesting({});
    }

    // A cache folder big enough to be offered and old enough not to be in use.
    std::string cache(const std::string& name) {
        const std::string folder = home.folder("Library/Caches/" + name);
        // The file is created first and then aged, and the folder is aged last. Creating the file
        // changes the folder's modification time, so ageing the folder earlier would be undone.
        vz::test::TestHome::setAge(home.file("Library/Caches/" + name + "/data.bin", 100'000), 48h);
        vz::test::TestHome::setAge(folder, 48h);
        return folder;
    }
    std::string trashed(const std::string& name) {
        // A 5000-byte file in the fixture's Trash, aged 48 hours like the caches.
        const std::string path = home.file(".Trash/" + name, 5000);
        vz::test::TestHome::setAge(path, 48h);
        return path;
    }
    void settings(const std::function<void(vz::AppConfig&)>& change) {
        // Starts from a default AppConfig, so any field the lambda leaves alone is saved at its
        // default.
        vz::AppConfig config;
        change(config);
        vz::ConfigStore(home.paths()).save(config);
    }

    // The section's screen in the window, before any scan (choosing a section in code loads nothing).
    CleanupScreen& show(SidebarItem section) {
        // window() makes sure the window exists before the section changes. drainEvents then lets
        // it swap in the section's screen.
        window();
        model().setSection(section);
        drainEvents();
        // The cast gives null when the section shows a different kind of screen, and the check
        // reports that.
        auto* screen = qobject_cast<CleanupScreen*>(window().screen());
        EXPECT_TRUE(screen);
        return *screen;
    }
    CleanupScreen& scanned(SidebarItem section) {
        CleanupScreen& screen = show(section);
        scanFrom(screen, section);
        return screen;
    }
    // Scans from the screen's "Scan now" and waits until the section's results are in and listed.
    void scanFrom(CleanupScreen& screen, SidebarItem section) {
        // The scan can finish before the screen shows its list. So after the model's scan
        // completes, a second wait holds until every category has a result and the list is
        // visible.
        EXPECT_TRUE(clickAndAwaitScan(findByText(&screen, "Scan now"), model().cleanupModel(), model()));
        EXPECT_TRUE(processUntil([&] { return listed(screen, section); }));
        // The last publish may have left a layout request behind it (the filter joining the tool bar).
        drainEvents();
    }
    // Every category of the section has its result, and the screen shows its list.
    bool listed(CleanupScreen& screen, SidebarItem section) {
        const auto& results = model().cleanupModel().results();
        const auto wanted = categories(section);
        // A category with an empty result still counts. isVisibleTo checks visibility relative to
        // the screen, so it does not depend on the window being shown on a display.
        return std::all_of(wanted.begin(), wanted.end(), [&](C c) { return results.count(c) != 0; }) &&
               screen.list()->isVisibleTo(&screen);
    }
    static QModelIndex header(CleanupScreen& screen, C category) {
        return screen.results()->categoryIndex(category);
    }
    static QString caption(CleanupScreen& screen, C category) {
        // The caption reads "count · selected · disposal". The count and selection follow the
        // filter, as the filter test shows.
        return header(screen, category).data(ResultListModel::CaptionRole).toString();
    }
    // A click on a header's checkbox, or on the rest of the header (which opens and closes it).
    static void clickHeader(CleanupScreen& screen, C category, bool checkbox) {
        const QModelIndex index = header(screen, category);
        // Scrolls first because visualRect of a row outside the viewport gives a rectangle the
        // click would miss. The click points come from the delegate's own layout, so they land
        // where the parts are painted.
        screen.list()->scrollTo(index);
        const auto layout = screen.delegate()->headerLayoutFor(screen.list()->visualRect(index), index);
        QTest::mouseClick(screen.list()->viewport(), Qt::LeftButton, {},
                          checkbox ? layout.checkbox.center() : layout.title.center());
    }
    static ItemLayout itemLayout(CleanupScreen& screen, const QModelIndex& index) {
        screen.list()->scrollTo(index);
        return screen.delegate()->itemLayoutFor(screen.list()->visualRect(index), index);
    }
    QMessageBox* clickClean(CleanupScreen& screen) {
        click(findByText(&screen, "Clean"));
        // Waits up to five seconds. If no confirmation appears the result is null, and every
        // caller asserts on it.
        processUntil([&] { return screen.confirmation() != nullptr; }, 5s);
        return screen.confirmation();
    }

    // Expected strings use the same ByteFormat as the screens, so rounding matches exactly.
    static QString bytes(std::int64_t count) { return QString::fromStdString(vz::ByteFormat::string(count)); }
};

TEST_F(CleanupScreenTest, SystemJunkScansListsAndCleansIntoQuarantineAndTrash) {
    // Caches and logs are quarantined, while the trash category stays "Delete immediately" and is
    // left unticked by the scan.
    settings([](vz::AppConfig& c) { c.quarantineEverything = true; });
    const std::vector<std::string> caches{cache("com.example.alpha"), cache("com.example.beta"),
                                          cache("com.example.gamma")};
    const std::string logFolder = home.oldLogFolder("Chat");
    const std::string junk = trashed("old.zip");
    CleanupScreen& screen = show(SidebarItem::systemJunk);

    ASSERT_TRUE(findByText(&screen, "Ready to scan System Junk"));
    ASSERT_TRUE(findByText(&screen, "Scan"));
    scanFrom(screen, SidebarItem::systemJunk);
    EXPECT_TRUE(findByText(&screen, "Rescan"));
    EXPECT_FALSE(findByText(&screen, "Scan"));

    // The three categories of System Junk are the top-level rows.
    EXPECT_EQ(screen.results()->rowCount(), 3);
    EXPECT_EQ(caption(screen, C::userCaches), "3 items · 3 selected · Quarantine (undo)");
    EXPECT_EQ(caption(screen, C::logs), "1 item · 1 selected · Quarantine (undo)");
    EXPECT_EQ(caption(screen, C::trash), "1 item · 0 selected · Delete immediately");
    // The footer counts 3 caches and 1 log folder; the unticked trash file is not counted.
    EXPECT_TRUE(findByText(&screen, "4 selected"));
    EXPECT_FALSE(screen.list()->isExpanded(header(screen, C::trash)));

    // The Trash is not ticked by the scan: open it and tick its item.
    clickHeader(screen, C::trash, false);
    ASSERT_TRUE(screen.list()->isExpanded(header(screen, C::trash)));
    const QModelIndex trashRow = screen.results()->index(0, 0, header(screen, C::trash));
    // Clicks the row's own checkbox rectangle, taken after the header was opened, so the row is
    // laid out.
    QTest::mouseClick(screen.list()->viewport(), Qt::LeftButton, {},
                      itemLayout(screen, trashRow).checkbox.center());
    EXPECT_EQ(caption(screen, C::trash), "1 item · 1 selected · Delete immediately");
    EXPECT_TRUE(findByText(&screen, "5 selected"));

    std::int64_t quarantined = 0;
    std::int64_t deleted = 0;
    // The expected totals are summed from the model's own item sizes rather than the byte counts
    // written, grouped the same way as the dialog's lines.
    for (const auto& item : screen.selectedItems()) {
        (item.category == C::trash ? deleted : quarantined) += item.size;
    }
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    // 5 items: three cache folders, one log folder and one trash file.
    EXPECT_EQ(box->text(), "Clean 5 items (" + bytes(quarantined + deleted) + ")?");
    EXPECT_EQ(box->informativeText(), "Delete immediately: 1 item, " + bytes(deleted) + "\n" +
                                          "Quarantine (undo): 4 items, " + bytes(quarantined) + "\n" +
                                          "Quarantined items can be restored for 7 days.");
    saveGrab(box, "systemJunk-confirmation");
    click(findByText<QPushButton>(box, "Clean"));
    // Asserting here stops the test if the clean never finishes, before the filesystem checks read
    // a half-done state.
    ASSERT_TRUE(waitUntilIdle(model()));

    for (const auto& folder : caches) {
        EXPECT_FALSE(vz::FS::exists(folder)) << folder;
    }
    EXPECT_FALSE(vz::FS::exists(junk));
    // One clean makes one session, holding all four quarantined paths. The trash file was deleted
    // for good, so it has no entry there.
    const auto sessions = vz::Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    std::set<std::string> kept;
    for (const auto& entry : sessions[0].entries) {
        kept.insert(entry.originalPath);
    }
    EXPECT_EQ(kept, (std::set<std::string>{caches[0], caches[1], caches[2], logFolder}));
    // A multiset keeps duplicates, so a path logged twice would make its count 2 and fail the
    // check.
    std::multiset<std::string> actions;
    for (const auto& line : vz::AuditLog(home.paths()).recent(20)) {
        actions.insert(line.action + " " + line.target);
    }
    EXPECT_EQ(actions.count("delete " + junk), 1u);
    EXPECT_EQ(actions.count("quarantine " + caches[0]), 1u);
    EXPECT_EQ(actions.count("quarantine " + logFolder), 1u);
    ASSERT_TRUE(model().cleanupModel().lastReport());
    // The toast is exactly the summary of the clean's last report.
    EXPECT_EQ(model().toast(), vz::ScheduledRunner::summarize(*model().cleanupModel().lastReport(), false));
    EXPECT_TRUE(findByText(&screen, "All clean"));
}

// The dialog's counts are fixed when it opens, and Clean acts only on what they named.
TEST_F(CleanupScreenTest, TheConfirmationCleansOnlyWhatItCounted) {
    const std::string first = cache("com.example.first");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->text().startsWith("Clean 1 item ("));

    // Behind the open dialog a scan started elsewhere finds and ticks another cache folder.
    const std::string late = cache("com.example.late");
    // This scan runs straight on the model, not through the screen, while the dialog stays open.
    ASSERT_TRUE(await(model().cleanupModel().scan({C::userCaches}, true)));
    ASSERT_EQ(model().cleanupModel().selected().size(), 2u);

    click(findByText<QPushButton>(box, "Clean"));
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_FALSE(vz::FS::exists(first));
    EXPECT_TRUE(vz::FS::exists(late));
    // Only the cleaned path leaves the selection. The late folder stays ticked for a later clean.
    EXPECT_EQ(model().cleanupModel().selected(), IdentifierSet{late});
}

// Quick Boost run from the tray while a confirmation is open over the list: it deletes the safe caches the
// confirmation counted, and the confirmation then names only what is still listed.
class CleanupBoostTest : public CleanupScreenTest {
protected:
    CleanupBoostTest() {
        // The shared privileged session points at the fixture home with a single ping attempt.
        // Fake memory tools and an osascript reply let Quick Boost run inside the test. The
        // destructor ends the session and resets its options so no later test inherits them.
        vz::PrivilegedSession::Options options;
        options.home = home.home();
        options.pingAttempts = 1;
        vz::PrivilegedSession::shared().setOptionsForTesting(options);
        addMemoryTools(tools, home.root() + "/vm.count", 1000, 600);
        tools.add("osascript", "purge-status=0\n");
    }
    ~CleanupBoostTest() override {
        vz::PrivilegedSession::shared().end();
        vz::PrivilegedSession::shared().setOptionsForTesting({});
    }

    // Presses Quick Boost in the tray's panel and waits for its outcome, its last word, and for what the
    // lists leaving its items started.
    void boostFromTheTray() {
        // The panel is built over the same model as the screen, so its boost acts on the items the
        // screen listed.
        MenuBarView panel(model(), {});
        panel.show();
        click(panel.boostRow());
        // Waits until a boost report exists and the toast shows its outcome. settle then lets the
        // work that followed the lists' updates finish.
        ASSERT_TRUE(processUntil([&] {
            const auto& report = model().smartCareModel().boostReport();
            return report && model().toast() == report->outcome();
        }));
        settle();
    }
    // The activity log's lines about `path`.
    std::size_t linesAbout(const std::string& path) {
        // Counts only exact target matches among the last 50 audit lines.
        const auto lines = vz::AuditLog(home.paths()).recent(50);
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.target == path; }));
    }

    NoBoostPauses noPauses;
};

TEST_F(CleanupBoostTest, AnOpenConfirmationNamesOnlyWhatQuickBoostLeft) {
    const auto caches = makeThreeSafeCaches(home);
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    // Ticks the trash so the plan keeps something Quick Boost does not remove.
    clickHeader(screen, C::trash, true);
    const auto trash = model().cleanupModel().items({C::trash});
    ASSERT_FALSE(trash.empty());
    // The trash size is taken before the boost; it is expected to be the only total left once the
    // boost has run.
    const std::int64_t trashBytes = totalSize(trash);
    const std::int64_t cacheBytes = totalSize(model().cleanupModel().items({C::userCaches}));
    QPointer<QMessageBox> box = clickClean(screen);
    ASSERT_TRUE(box);
    ASSERT_EQ(box->text(), "Clean " + QString::number(3 + trash.size()) + " items (" +
                               bytes(cacheBytes + trashBytes) + ")?");

    boostFromTheTray();
    for (const auto& cache : caches) {
        ASSERT_FALSE(vz::FS::exists(cache)) << cache;
    }
    // counted picks "item" or "items" from the count, matching the dialog's wording for any trash
    // size.
    const QString left = QString::fromStdString(counted(trash.size(), "item", "items"));
    // Asserting here also keeps the lines below from using the QPointer after the box is gone.
    ASSERT_FALSE(closed(box)) << "the confirmation stays open for what is left";
    EXPECT_EQ(box->text(), "Clean " + left + " (" + bytes(trashBytes) + ")?");
    EXPECT_EQ(box->informativeText(), "Delete immediately: " + left + ", " + bytes(trashBytes));
    saveGrab(box, "systemJunk-confirmation-after-boost");
    auto* clean = findByText<QPushButton>(box, "Clean");
    ASSERT_TRUE(clean);
    // The button is still enabled for the trash left in the plan.
    EXPECT_TRUE(clean->isEnabled());

    click(clean);
    ASSERT_TRUE(waitUntilIdle(model()));
    for (const auto& item : trash) {
        EXPECT_FALSE(vz::FS::exists(*item.path())) << *item.path();
    }
    for (const auto& cache : caches) {
        // One line per cache, the boost's deletion, shows the confirmed clean did not act on them
        // again.
        EXPECT_EQ(linesAbout(cache), 1u) << "only Quick Boost's line: " << cache;
    }
}

TEST_F(CleanupBoostTest, AConfirmationQuickBoostLeftNothingToCleanClosesHavingDoneNothing) {
    const auto caches = makeThreeSafeCaches(home);
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    QPointer<QMessageBox> box = clickClean(screen);
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->text().startsWith("Clean 3 items ("));

    boostFromTheTray();
    // Every item in the plan was removed by the boost, so the dialog closes on its own.
    EXPECT_TRUE(closed(box));
    ASSERT_TRUE(waitUntilIdle(model()));
    for (const auto& cache : caches) {
        // Waiting until idle and finding a single line per cache shows no clean ran after the
        // dialog closed.
        EXPECT_EQ(linesAbout(cache), 1u) << "only Quick Boost's line: " << cache;
    }
}

// Return answers the confirmation's default button: never the one that deletes for good.
struct ReturnCase {
    const char* name;
    vz::Disposal disposal;
    bool cleanedByReturn;
};
// Only deleting at once leaves Return without effect; quarantine and the Trash are the undoable
// disposals.
const ReturnCase returnCases[] = {
    {"deletedImmediately", vz::Disposal::deleteNow, false},
    {"quarantined", vz::Disposal::quarantine, true},
    {"movedToTheTrash", vz::Disposal::trash, true},
};

class CleanupReturnKeyTest : public CleanupScreenTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(CleanupReturnKeyTest, ReturnConfirmsOnlyACleanThatCanBeUndone) {
    const ReturnCase& c = GetParam();
    // Only the caches' disposal changes per case. The cache folder is the one item whose survival
    // shows what Return did.
    settings([&](vz::AppConfig& config) { config.disposalOverrides["userCaches"] = c.disposal; });
    const std::string folder = cache("com.example.editor");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    // Return presses the dialog's default button, whichever that is for this disposal.
    QTest::keyClick(box, Qt::Key_Return);
    // Waits until the dialog is null or hidden, so both ways of closing count.
    ASSERT_TRUE(processUntil([&] { return closed(screen.confirmation()); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    // The folder survives exactly when Return did not clean it.
    EXPECT_EQ(vz::FS::exists(folder), !c.cleanedByReturn);
}

// The name generator turns each case's name into the test name, so failures read by disposal.
INSTANTIATE_TEST_SUITE_P(Disposals, CleanupReturnKeyTest, ::testing::ValuesIn(returnCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CleanupScreenTest, SixHundredOneDownloadsShowFiveHundredRowsAndCleanAll) {
    for (int i = 0; i < 601; ++i) {
        // Each download is aged 200 days so the scan counts it as old.
        vz::test::TestHome::setAge(home.file("Downloads/file" + std::to_string(i) + ".txt", 10), 200 * 24h);
    }
    CleanupScreen& screen = scanned(SidebarItem::personal);
    EXPECT_EQ(caption(screen, C::oldDownloads), "601 items · 0 selected · Quarantine (undo)");
    clickHeader(screen, C::oldDownloads, false);
    const QModelIndex downloads = header(screen, C::oldDownloads);
    // 500 item rows plus one summary row give 501. The summary at index 500 stands for the 601 −
    // 500 = 101 without rows.
    ASSERT_EQ(screen.results()->rowCount(downloads), 501);
    EXPECT_EQ(screen.results()->index(500, 0, downloads).data().toString(),
              "+ 101 more (all included when the category is selected)");
    clickHeader(screen, C::oldDownloads, true);
    // Ticking the header selects all 601, including the 101 with no row of their own.
    EXPECT_EQ(model().cleanupModel().selected().size(), 601u);
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(),
              "Clean 601 items (" + bytes(totalSize(model().cleanupModel().items({C::oldDownloads}))) + ")?");
    // Rejecting closes the dialog without cleaning.
    box->reject();
}

TEST_F(CleanupScreenTest, SyncedItemsAskToDeleteEverywhere) {
    // A developer folder kept in iCloud Drive, with a project nobody touched for two months.
    const std::string code = "Library/Mobile Documents/com~apple~CloudDocs/Code";
    // The developer root is inside iCloud Drive, so whatever the developer scan offers from it
    // lies in synced storage.
    settings([&](vz::AppConfig& c) { c.developerRoots = {home.path(code)}; });
    home.fileWithText(code + "/site/package.json", "{}");
    home.file(code + "/site/node_modules/lib/big.bin", 2'000'000);
    for (const char* part : {"/site/node_modules/lib/big.bin", "/site/node_modules/lib", "/site/node_modules",
                             "/site/package.json", "/site"}) {
        // Gives every part, from the file up to the project folder, the same 60-day age so nothing
        // in the project looks recently touched.
        vz::test::TestHome::setAge(home.path(code + part), 60 * 24h);
    }
    CleanupScreen& screen = scanned(SidebarItem::developer);
    ASSERT_EQ(model().cleanupModel().selected().size(), 1u);
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    auto* everywhere = findByText<QPushButton>(box, "Delete everywhere");
    ASSERT_TRUE(everywhere);
    // The synced case puts the action in DestructiveRole. The plain case below keeps Clean in
    // AcceptRole.
    EXPECT_EQ(box->buttonRole(everywhere), QMessageBox::DestructiveRole);
    EXPECT_EQ(
        box->informativeText(),
        "1 of these live in iCloud Drive.\n\n"
        "Removing them here removes them from every device signed in to that account — this is not just a "
        "local copy, and undo on this Mac cannot bring them back.\n\n"
        "The other 0 items are handled normally.");
    box->reject();
    // Rejecting leaves the dependency folder in place.
    EXPECT_TRUE(vz::FS::exists(home.path(code + "/site/node_modules")));
}

TEST_F(CleanupScreenTest, TrashLinesComeBeforeQuarantineWithTheRestoreSentence) {
    settings([](vz::AppConfig& c) {
        c.disposalOverrides["trash"] = vz::Disposal::trash;
        c.disposalOverrides["logs"] = vz::Disposal::quarantine;
    });
    std::int64_t trashBytes = 0;
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) {
        // The expected Trash total uses each file's allocated size, which is the size the line
        // shows.
        trashBytes += vz::FS::allocatedSize(trashed(name));
    }
    home.oldLogFolder("Chat");
    home.oldLogFolder("Mail");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    // The trash is not ticked by the scan, so its header checkbox is clicked to put the trash line
    // in the dialog.
    clickHeader(screen, C::trash, true);
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    const QString text = box->informativeText();
    const QString logsLine =
        "Quarantine (undo): 2 items, " + bytes(totalSize(model().cleanupModel().items({C::logs})));
    EXPECT_EQ(text, "Move to Trash: 3 items, " + bytes(trashBytes) + "\n" + logsLine + "\n" +
                        "Quarantined items can be restored for 7 days.");
    EXPECT_EQ(box->buttonRole(findByText<QPushButton>(box, "Clean")), QMessageBox::AcceptRole);
    box->reject();
}

TEST_F(CleanupScreenTest, TheFilterTicksOnlyMatchingItemsWhileTheFooterCountsAll) {
    const std::string logger = cache("com.example.logger");
    cache("com.example.editor");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    ASSERT_TRUE(screen.filterField()->isVisibleTo(&window()));
    // Clears the scan's ticks so only the filtered click below selects anything.
    model().cleanupModel().setSelected({});
    // "LOG" matches "com.example.logger" whatever the case, and hides the editor cache.
    QTest::keyClicks(screen.filterField(), "LOG");
    // The caption counts only the matching item. No quarantineEverything here, so caches show the
    // default "Delete immediately".
    EXPECT_EQ(caption(screen, C::userCaches), "1 item · 0 selected · Delete immediately");
    clickHeader(screen, C::userCaches, true);
    // The header checkbox ticks only the items the filter shows.
    EXPECT_EQ(model().cleanupModel().selected(), IdentifierSet{logger});
    EXPECT_EQ(header(screen, C::userCaches).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);

    screen.filterField()->setText("nothing like this");
    // With nothing matching, the caption drops to 0 and the header reads unchecked. The footer and
    // the dialog still count the one selected item the filter hides.
    EXPECT_EQ(caption(screen, C::userCaches), "0 items · 0 selected · Delete immediately");
    EXPECT_EQ(header(screen, C::userCaches).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_TRUE(findByText(&screen, "1 selected"));
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().startsWith("Clean 1 item ("));
    box->reject();

    // Leaving the section takes the filter out of the toolbar.
    QPointer<QLineEdit> field = screen.filterField();
    model().setSection(SidebarItem::quarantine);
    // The field is deleted later, so the test waits up to five seconds for the QPointer to turn
    // null.
    processUntil([&] { return field.isNull(); }, 5s);
    EXPECT_TRUE(field.isNull());
}

TEST_F(CleanupScreenTest, ARescanShowsScanningUnderADisabledRescanButton) {
    cache("com.example.one");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    Latch latch;
    // The gate blocks every scanner on the latch, holding the rescan open until release.
    vz::ScanEngine::setScannerGateForTesting([&](C) { latch.wait(); });
    click(findByText(&screen, "Rescan"));
    drainEvents();
    ASSERT_TRUE(findByText(&screen, "Scanning system junk\u2026"));
    auto* rescan = findByText(&screen, "Rescan");
    ASSERT_TRUE(rescan);
    EXPECT_FALSE(rescan->isEnabled());
    EXPECT_TRUE(ChalkStyle::fadesWhenDisabled(rescan)) << "disabled reads at reduced contrast";
    auto* ticker = screen.findChild<ScanTicker*>();
    ASSERT_TRUE(ticker && ticker->isVisibleTo(&screen));
    // The ticker is capped at 520 wide and must get at least 400 while the scan runs.
    EXPECT_LE(ticker->maximumWidth(), 520);
    EXPECT_GE(ticker->width(), 400) << "the status line has room for a path while the scan runs";
    saveGrab(&window(), "systemJunk-scanning");
    latch.release();
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_TRUE(findByText(&screen, "Rescan")->isEnabled());
    // Once idle, the button is enabled again and no longer faded.
    EXPECT_FALSE(ChalkStyle::fadesWhenDisabled(findByText(&screen, "Rescan")));
    EXPECT_FALSE(findByText(&screen, "Scanning system junk\u2026"));
    EXPECT_EQ(screen.results()->rowCount(), 1);
}

TEST_F(CleanupScreenTest, TheProgressBarShowsWhileACleanRunsAndCleanStaysActive) {
    cache("com.example.one");
    cache("com.example.two");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    auto* bar = screen.findChild<ChalkBar*>();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisibleTo(&screen));

    Latch latch;
    // Each removal blocks on the latch, so the clean stays running while the bar and button are
    // checked.
    vz::Cleaner::setRemovalHookForTesting([&](const std::string&, const std::string&) {
        latch.wait();
        return false;
    });
    QMessageBox* box = clickClean(screen);
    ASSERT_TRUE(box);
    click(findByText<QPushButton>(box, "Clean"));
    // Waits until the model reports a running clean, then drains events so the bar has been shown.
    ASSERT_TRUE(processUntil([&] { return model().runningAny(Operation::clean); }, 5s));
    drainEvents();
    EXPECT_TRUE(bar->isVisibleTo(&screen));
    EXPECT_TRUE(findByText(&screen, "Clean")->isEnabled()) << "the button stays active during a clean";
    latch.release();
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_FALSE(bar->isVisibleTo(&screen));
    // After the clean finishes, the bar is hidden and the progress ends at exactly 1.0.
    EXPECT_DOUBLE_EQ(model().cleanupModel().cleanProgress(), 1.0);
}

TEST_F(CleanupScreenTest, WithNothingSelectedCleanIsFadedAndOpensNothing) {
    cache("com.example.one");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    model().cleanupModel().setSelected({});
    drainEvents();
    auto* clean = findByText(&screen, "Clean");
    ASSERT_TRUE(clean);
    // The cast assumes the button's effect is an opacity effect; 0.45 is the faded opacity the
    // test expects.
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(clean->graphicsEffect())->opacity(), 0.45);
    click(clean);
    drainEvents();
    // Clicking a faded Clean opens no confirmation.
    EXPECT_EQ(screen.confirmation(), nullptr);
}

TEST_F(CleanupScreenTest, AFailedScanShowsItsErrorNotAllClean) {
    // The gate throws only for logs, so the other categories scan normally while logs keep an
    // error result.
    vz::ScanEngine::setScannerGateForTesting([](C category) {
        if (category == C::logs) {
            throw vz::Error("No access to the Logs folder");
        }
    });
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    EXPECT_FALSE(findByText(&screen, "All clean"));
    const QModelIndex logs = header(screen, C::logs);
    ASSERT_TRUE(logs.isValid());
    // A failed category shows zero items, and its error takes the single child row.
    EXPECT_EQ(caption(screen, C::logs), "0 items · 0 selected · Delete immediately");
    ASSERT_EQ(screen.results()->rowCount(logs), 1);
    EXPECT_EQ(screen.results()->index(0, 0, logs).data().toString(), "No access to the Logs folder");
    EXPECT_TRUE(screen.list()->isExpanded(logs)) << "the error is shown where the rows would be";
}

TEST_F(CleanupScreenTest, PathRowsRevealTheirPathAndShowItAsTooltip) {
    const std::string folder = cache("com.example.shown");
    CleanupScreen& screen = scanned(SidebarItem::systemJunk);
    clickHeader(screen, C::userCaches, false);
    const QModelIndex row = screen.results()->index(0, 0, header(screen, C::userCaches));
    const ItemLayout layout = itemLayout(screen, row);
    // A path row gets a reveal rectangle; command rows get an empty one, as the next test checks.
    ASSERT_FALSE(layout.reveal.isEmpty());
    QTest::mouseClick(screen.list()->viewport(), Qt::LeftButton, {}, layout.reveal.center());
    // The fake workspace records "reveal" followed by the path, so the click passed the folder's
    // exact path.
    EXPECT_EQ(workspace.calls, QStringList{"reveal " + QString::fromStdString(folder)});
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(), QString::fromStdString(folder));
}

TEST_F(CleanupScreenTest, CommandsHaveNoRevealButtonAndMatchTheFilterByTitleOnly) {
    // The fake tool's JSON reply gives the command category a single build-cache item.
    tools.add("docker", R"J({"Type":"Build Cache","Reclaimable":"300MB"})J");
    CleanupScreen& screen = scanned(SidebarItem::developer);
    ASSERT_TRUE(header(screen, C::docker).isValid());
    clickHeader(screen, C::docker, false);
    const QModelIndex row = screen.results()->index(0, 0, header(screen, C::docker));
    EXPECT_EQ(row.data().toString(), "Docker build cache");
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(), "Docker build cache");
    // A command has no path, so its layout has no reveal part, and its tooltip is its title.
    EXPECT_TRUE(itemLayout(screen, row).reveal.isEmpty());
    EXPECT_EQ(caption(screen, C::docker), "1 item · 1 selected · Delete immediately");

    // "prune" does not match because a command is matched by its title only. "BUILD" matches the
    // title whatever the case.
    QTest::keyClicks(screen.filterField(), "prune");
    EXPECT_EQ(caption(screen, C::docker), "0 items · 0 selected · Delete immediately");
    screen.filterField()->setText("BUILD");
    EXPECT_EQ(caption(screen, C::docker), "1 item · 1 selected · Delete immediately");
}

// The quarantine section has an empty subtitle and no footer button, so only its subtitle is
// checked.
TEST_F(CleanupScreenTest, EachSectionHasItsSubtitleAndFooterButton) {
    struct Case {
        SidebarItem section;
        const char* subtitle;
        const char* button;
    };
    const Case cases[] = {
        {SidebarItem::systemJunk,
         "Caches, logs, crash reports and leftovers macOS never cleans up by itself.", "Clean"},
        {SidebarItem::developer,
         "Xcode, simulators, Docker, 25+ package managers and dependencies of projects you've stopped "
         "touching.",
         "Clean"},
        {SidebarItem::personal,
         "Big files you forgot, old downloads, installers and device backups. Everything goes to Undo first.",
         "Clean"},
        {SidebarItem::clutter,
         "Byte-identical duplicates and near-identical photos. The best copy is always kept.", "Clean"},
        {SidebarItem::cloud,
         "Files already safe in iCloud, Dropbox, Google Drive or OneDrive that also take space here. Offload "
         "them; "
         "nothing is deleted.",
         "Offload"},
        {SidebarItem::quarantine, "", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanupScreen::subtitle(c.section), c.subtitle) << rawValue(c.section);
        if (c.button) {
            CleanupScreen& screen = show(c.section);
            QStringList footer;
            for (auto* button : screen.findChildren<ChalkButton*>()) {
                // "Scan now" belongs to the ready state, not the footer, so it is left out of the
                // list compared.
                if (button->text() != "Scan now") {
                    footer << button->text();
                }
            }
            EXPECT_EQ(footer, QStringList{c.button}) << rawValue(c.section);
            EXPECT_TRUE(findByText(&screen, "Ready to scan " + QString::fromStdString(title(c.section))));
        }
    }
}

TEST(RowLayout, PartsNeverOverlapAndTheSizeColumnKeepsItsWidth) {
    struct Case {
        int dateWidth;
        bool reveal;
    };
    const Case cases[] = {{0, true}, {60, true}, {60, false}, {0, false}};
    for (const auto& c : cases) {
        // Each case varies only the date width and whether there is a reveal part. The size column
        // must stay 80 wide in every case.
        const ItemLayout l = itemLayout(QRect(0, 0, 900, 56), 2000, 50, c.dateWidth, c.reveal);
        EXPECT_EQ(l.size.width(), 80);
        EXPECT_EQ(l.reveal.isEmpty(), !c.reveal);
        EXPECT_EQ(l.date.isEmpty(), c.dateWidth == 0);
        // The badge ends left of the date, or left of the size when there is no date, so the title
        // is the part that gives way.
        EXPECT_LT(l.badge.right(), (c.dateWidth ? l.date : l.size).left()) << "the title is cut to make room";
        EXPECT_GE(l.checkbox.left(), 12 + 28);
        if (c.reveal) {
            EXPECT_LT(l.size.right(), l.reveal.left());
        }
    }
    // The header's parts run left to right without overlap: checkbox, icon, title, size, chevron.
    const HeaderLayout h = headerLayout(QRect(0, 0, 900, 50), 70);
    EXPECT_LT(h.checkbox.right(), h.icon.left());
    EXPECT_LT(h.title.right(), h.size.left());
    EXPECT_LT(h.size.right(), h.chevron.left());
}

} // namespace
} // namespace kelvara::test
