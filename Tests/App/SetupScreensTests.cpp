// Onboarding, the Setup screen, the Full Disk Access banner, the administrator card and the terms, as a user
// meets them on a fixture home.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Screens/Setup/OnboardingSheet.hpp"
#include "KelvaraApp/Screens/Setup/PermissionRow.hpp"
#include "KelvaraApp/Screens/Setup/TermsScreen.hpp"
#include "KelvaraApp/Shell/AdminQueueCard.hpp"
#include "KelvaraApp/Shell/FullDiskAccessBanner.hpp"
#include "KelvaraApp/Shell/OnboardingPresenter.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "Support/AdminRoots.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;

namespace {

// GUI tests that drive the app's main window on a fixture home, as a user would, through the Setup
// screen's permission rows, the onboarding sheet, the Full Disk Access banner, the administrator
// queue card and the terms screen. The fixture places a fake privacy tool in the tools folder, and
// its helpers create the privacy database, mark onboarding done, open sidebar sections and look up
// rows by kind. Each test builds the window lazily with window() after arranging the home, config
// or queue, because what the window shows depends on that state when it is built. Delays such as
// the relaunch and the banner's fade are stepped with the fixture's timers.advance instead of real
// time. Side effects are checked through the recorded workspace.calls, the clipboard, the saved
// config file and the files on the fixture home.
class SetupScreens : public GuiTest {
protected:
    // A system that has Full Disk Access: its privacy tool is there.
    SetupScreens() { tools.add("tccutil", ""); }

    // Writes a file at the privacy database path whose text begins with the SQLite header; the
    // tests treat its appearance as access turning readable, after which hasFullDiskAccess()
    // reports true.
    void makeTcc() {
        home.fileWithText("Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
    }
    // Copies the config, sets the flag and writes it back through setConfig, so a window built
    // afterwards shows no onboarding sheet and the banner is free to ask.
    void completeOnboarding() {
        auto config = model().config();
        config.hasCompletedOnboarding = true;
        model().setConfig(config);
    }
    // window() runs first so the main window exists before the model switches section; the open is
    // awaited and events drained so the returned screen is the one laid out for that section.
    QWidget* openSection(SidebarItem section) {
        window();
        EXPECT_TRUE(await(model().open(section)));
        drainEvents();
        return window().screen();
    }
    // Linear search over the visible rows only, returning the first of that kind or null; callers
    // that need the row must assert on it.
    PermissionRow* row(QWidget* root, vz::PermissionKind kind) {
        for (PermissionRow* found : visibleWidgets<PermissionRow>(root)) {
            if (found->kind() == kind) {
                return found;
            }
        }
        return nullptr;
    }
    // findChild yields null when the window holds no banner, which is why some tests guard the
    // pointer before using it.
    FullDiskAccessBanner* banner() { return window().findChild<FullDiskAccessBanner*>(); }
    // The onboarding sheet of a fresh home, on its permissions page; null when it never came.
    OnboardingSheet* onboardingPermissions() {
        // Must be set before window() builds the window, or no onboarding sheet is presented.
        presentsOnboarding = true;
        window();
        OnboardingSheet* sheet = nullptr;
        // The sheet arrives only after later event processing, so this polls; the assignment
        // inside the predicate hands the found sheet out.
        if (!processUntil([&] {
                return (sheet = qobject_cast<OnboardingSheet*>(onboardingSheet(&window()))) != nullptr;
            })) {
            return nullptr;
        }
        // "Set up" moves from the welcome page (page 0) to the permissions page (page 1).
        click(findByText(sheet, "Set up"));
        drainEvents();
        return sheet;
    }
    // QStringList::filter keeps each recorded call whose text contains "startNewInstance", so this
    // counts relaunch requests.
    int relaunches() const { return static_cast<int>(workspace.calls.filter("startNewInstance").size()); }
};

} // namespace

// With the privacy tool and database both present, all five kinds show in a fixed order and each
// row states its own status.
TEST_F(SetupScreens, TheSetupScreenShowsEveryKindInOrderAndItsStates) {
    makeTcc();
    QWidget* screen = openSection(SidebarItem::permissions);
    const auto rows = visibleWidgets<PermissionRow>(screen);
    // ASSERT stops the test here if the count differs, before titles are compared.
    ASSERT_EQ(rows.size(), 5);
    QStringList titles;
    for (PermissionRow* found : rows) {
        titles << found->accessibleName();
    }
    EXPECT_EQ(titles, (QStringList{"Full Disk Access", "Control other apps", "Notifications",
                                   "Background agent", "Administrator access"}));
    PermissionRow* fullDisk = row(screen, vz::PermissionKind::fullDisk);
    EXPECT_NE(findByText(fullDisk, "REQUIRED"), nullptr);
    EXPECT_NE(findByText(fullDisk, "On"), nullptr);
    // Full Disk Access is both required and on, so the row offers no Grant, while automation has
    // not been checked and is not required.
    EXPECT_EQ(findByText(fullDisk, "Grant"), nullptr); // granted: no button
    EXPECT_NE(findByText(row(screen, vz::PermissionKind::agent), "Off"), nullptr);
    EXPECT_NE(findByText(row(screen, vz::PermissionKind::automation), "Not checked"), nullptr);
    EXPECT_EQ(findByText(row(screen, vz::PermissionKind::automation), "REQUIRED"), nullptr);
    saveGrab(&window(), "permissions");
}

TEST_F(SetupScreens, OnASystemWithoutFullDiskAccessTheRowAndTheBannerSaySoAndNothingSpins) {
    // Removing the fake tool from the tools folder makes the system one without Full Disk Access
    // at all, not one where it is merely off.
    std::remove((tools.folder() + "/tccutil").c_str());
    // Onboarding is marked done so the banner would be allowed to ask; its absence then comes only
    // from there being nothing to ask for.
    completeOnboarding();
    QWidget* screen = openSection(SidebarItem::permissions);
    PermissionRow* fullDisk = row(screen, vz::PermissionKind::fullDisk);
    ASSERT_NE(fullDisk, nullptr);
    EXPECT_NE(findByText(fullDisk, "Not on this system"), nullptr);
    EXPECT_EQ(findByText(fullDisk, "Grant"), nullptr) << "nothing to grant";
    EXPECT_EQ(findByText(fullDisk, "REQUIRED"), nullptr) << "nothing to require";
    EXPECT_TRUE(visibleWidgets<Spinner>(fullDisk).isEmpty());
    // banner() may be null here, hence the guard before isVisibleTo.
    EXPECT_FALSE(banner() && banner()->isVisibleTo(&window())) << "nothing to ask for";
    // The other kinds keep their Grant.
    EXPECT_NE(findByText(row(screen, vz::PermissionKind::notifications), "Grant"), nullptr);
    saveGrab(&window(), "permissions-this-system");
}

TEST_F(SetupScreens, HowItWorksSwitchesQueueingOnAndAFailedAgentReadsNotGranted) {
    auto config = model().config();
    config.queueAdminRemovals = false;
    model().setConfig(config);
    // A plain file where the LaunchAgents folder belongs makes installing the agent fail.
    home.fileWithText("Library/LaunchAgents", "a plain file where the folder belongs");
    QWidget* screen = openSection(SidebarItem::permissions);

    PermissionRow* admin = row(screen, vz::PermissionKind::adminBatch);
    EXPECT_NE(findByText(admin, "Off"), nullptr);
    click(findByText(admin, "How it works"));
    settle(); // the settings are saved on the pool
    // A fresh ConfigStore reads the saved file, so this checks what reached disk and not only the
    // model's copy.
    EXPECT_TRUE(vz::ConfigStore(home.paths()).load().queueAdminRemovals);
    EXPECT_NE(findByText(admin, "On"), nullptr);
    EXPECT_EQ(model().toast(), "Protected items will be collected for a single password prompt");

    PermissionRow* agent = row(screen, vz::PermissionKind::agent);
    click(findByText(agent, "Grant"));
    // launchctl answers off the window's thread.
    EXPECT_TRUE(processUntil([&] { return findByText(agent, "Not granted") != nullptr; }));
    ASSERT_TRUE(model().toast());
    // The failed grant replaced the toast, so the failure speaks with its own message.
    EXPECT_NE(model().toast(), "Protected items will be collected for a single password prompt");
}

TEST_F(SetupScreens, GrantingFullDiskAccessCopiesThePathAndRelaunchesOnceWhenTheDatabaseTurnsReadable) {
    int quits = 0;
    // The quit hook is swapped for a counter so the test process keeps running and each quit
    // request can be counted.
    model().setupModel().setQuitForTesting([&] { ++quits; });
    QWidget* screen = openSection(SidebarItem::permissions);
    PermissionRow* fullDisk = row(screen, vz::PermissionKind::fullDisk);
    click(findByText(fullDisk, "Grant"));
    // Grant puts the app's own path on the clipboard, reveals it in the Finder and opens the
    // privacy pane exactly once.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(model().toast(),
              "Drag ztv Kelvara from the Finder window into the list (its path is already copied)");
    EXPECT_TRUE(workspace.calls.contains("reveal " + QCoreApplication::applicationFilePath()));
    EXPECT_EQ(workspace.calls.filter("Privacy_AllFiles").size(), 1);
    EXPECT_EQ(findByText(fullDisk, "Grant"), nullptr); // a spinner while the step runs

    // The database is created only after the first 1500 ms, so the checks during that step still
    // see no access.
    timers.advance(1500ms);
    makeTcc();
    // A second press on another copy of the row (the onboarding sheet's, say) starts nothing new.
    model().setupModel().grant(vz::PermissionKind::fullDisk);
    // By 3000 ms after the press access is seen; 1200 ms later one relaunch is requested and 400
    // ms after that one quit.
    timers.advance(1500ms);
    EXPECT_TRUE(model().setupModel().hasFullDiskAccess());
    EXPECT_EQ(model().toast(), "Full Disk Access granted — relaunching to pick it up");
    timers.advance(1200ms);
    EXPECT_EQ(relaunches(), 1);
    timers.advance(400ms);
    EXPECT_EQ(quits, 1);
    // A further 60 s with no second relaunch or quit shows the watch stopped after acting once.
    timers.advance(60s);
    EXPECT_EQ(relaunches(), 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(SetupScreens, TheOnboardingSheetComesOnlyAfterTheWindowsFirstFrame) {
    // Shown together, the window's first frame and the sheet's construction and paint made one long wait.
    struct Order : QObject {
        std::vector<std::string> seen;
        // Expose is delivered to the QWindow, not the widget, so this matches the window handle of
        // a top-level MainWindow.
        static bool isMainWindow(QObject* watched) {
            const auto tops = QApplication::topLevelWidgets();
            return std::any_of(tops.begin(), tops.end(), [&](QWidget* top) {
                return qobject_cast<MainWindow*>(top) != nullptr && top->windowHandle() == watched;
            });
        }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Expose && isMainWindow(watched)) {
                seen.push_back("window on screen");
            } else if (event->type() == QEvent::Show &&
                       watched->objectName() == QStringLiteral("onboardingSheet")) {
                seen.push_back("sheet shown");
            }
            // Returning false only observes; every event still reaches its target.
            return false;
        }
    } order;
    // Installed on the application so it sees events of the sheet too, which does not exist yet.
    qApp->installEventFilter(&order);
    presentsOnboarding = true;
    window();
    ASSERT_TRUE(processUntil([&] { return onboardingSheet(&window()) != nullptr; }));
    // Removed before the local filter goes out of scope, so the application holds no pointer to a
    // destroyed object.
    qApp->removeEventFilter(&order);
    ASSERT_FALSE(order.seen.empty());
    // The first recorded event is the window's expose, so the sheet can only have been shown after
    // it.
    EXPECT_EQ(order.seen.front(), "window on screen");
    EXPECT_NE(std::find(order.seen.begin(), order.seen.end(), "sheet shown"), order.seen.end());
}

TEST_F(SetupScreens, OnboardingOnAFreshHomeClosesWithEscapeWithoutBeingDone) {
    presentsOnboarding = true;
    window();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(processUntil([&] { return (sheet = onboardingSheet(&window())) != nullptr; }));
    // The sheet has a fixed 640 by 720 size and is modal to its window only.
    EXPECT_EQ(sheet->size(), QSize(640, 720));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_NE(findByText(sheet, "Welcome to ztv Kelvara"), nullptr);
    EXPECT_NE(findByText(sheet, "Nothing disappears by surprise"), nullptr);
    // The day count comes from the config, so the text follows quarantineRetentionDays.
    EXPECT_NE(findByText(sheet, QStringLiteral(
                                    "Every item says why it's safe. Anything that isn't a cache goes to a "
                                    "quarantine you can undo for %1 days.")
                                    .arg(model().config().quarantineRetentionDays)),
              nullptr);
    saveGrab(sheet, "onboarding-welcome");

    click(findByText(sheet, "Set up"));
    drainEvents();
    EXPECT_NE(findByText(sheet, "One setup, then never again"), nullptr);
    EXPECT_EQ(visibleWidgets<PermissionRow>(sheet).size(), 5);
    EXPECT_NE(findByText(sheet, "REQUIRED"), nullptr);
    EXPECT_NE(findByText(sheet, "Full Disk Access is what makes the scan complete."), nullptr);
    EXPECT_NE(findByText(sheet, "Start using ztv Kelvara"), nullptr);
    saveGrab(sheet, "onboarding-permissions");

    // Escape closes the sheet without going through "Start using".
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return onboardingSheet(&window()) == nullptr; }));
    // Closing hides onboarding for this run but neither marks it completed nor writes a config
    // file.
    EXPECT_FALSE(model().setupModel().showOnboarding());
    EXPECT_FALSE(model().config().hasCompletedOnboarding);
    EXPECT_FALSE(vz::FS::exists(home.paths().configFile()));
}

TEST_F(SetupScreens, OnTheSecondPageTheNoteShowsWithoutScrollingAndTheHintKeepsClearOfTheButton) {
    OnboardingSheet* sheet = onboardingPermissions();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->page(), 1);
    QWidget* note = sheet->note();
    ASSERT_TRUE(note->isVisibleTo(sheet));
    EXPECT_EQ(findByText(sheet, "You can change any of this later in Setup & Permissions."), note);
    // Whole inside every widget it sits in, a scroll area's viewport too: nothing to scroll for.
    for (QWidget* holder = note->parentWidget(); holder != nullptr && holder != sheet->parentWidget();
         holder = holder->parentWidget()) {
        const QRect inside(note->mapTo(holder, QPoint(0, 0)), note->size());
        EXPECT_TRUE(holder->rect().contains(inside)) << holder->metaObject()->className();
    }
    ASSERT_FALSE(sheet->hint().isEmpty());
    QWidget* hint = sheet->hintLabel();
    QWidget* button = sheet->mainButton();
    // The gap between the hint's right edge and the button's left edge, both in sheet coordinates,
    // must be at least 12 px: a hint ending at x 400 with the button at 412 passes, at 411 fails.
    EXPECT_GE(button->mapTo(sheet, QPoint(0, 0)).x() - hint->mapTo(sheet, QPoint(hint->width(), 0)).x(), 12);
}

// The sheet is modal over the main window: what a failed grant says shows on the sheet, where the user
// looks, not on the window behind it.
TEST_F(SetupScreens, AFailedGrantDuringOnboardingIsSaidOnTheSheet) {
    // As above, a plain file in place of the LaunchAgents folder makes the agent grant fail.
    home.fileWithText("Library/LaunchAgents", "a plain file where the folder belongs");
    OnboardingSheet* sheet = onboardingPermissions();
    ASSERT_TRUE(sheet);
    PermissionRow* agent = row(sheet, vz::PermissionKind::agent);
    ASSERT_TRUE(agent);
    click(findByText(agent, "Grant"));
    ASSERT_TRUE(processUntil([&] { return findByText(agent, "Not granted") != nullptr; }));
    ASSERT_TRUE(model().toast());
    drainEvents();
    Toast* shown = nullptr;
    // Keeps the last toast on the sheet that is visible and says exactly what the model's toast
    // says.
    for (Toast* toast : sheet->findChildren<Toast*>()) {
        // The model's toast is dereferenced only after the assert above proved it set.
        if (toast->isVisibleTo(sheet) && toast->text().toStdString() == *model().toast()) {
            shown = toast;
        }
    }
    ASSERT_TRUE(shown) << "the sheet does not say " << *model().toast();
    // Whole inside the sheet, with room to read.
    const QRect inSheet(shown->mapTo(sheet, QPoint(0, 0)), shown->size());
    EXPECT_TRUE(sheet->rect().contains(inSheet));
    EXPECT_GT(shown->width(), 100);
    saveGrab(sheet, "onboarding-failed-grant");
}

TEST_F(SetupScreens, OnlyStartUsingCompletesOnboardingAndTheBannerThenAsks) {
    presentsOnboarding = true;
    window();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(processUntil([&] { return (sheet = onboardingSheet(&window())) != nullptr; }));
    // While the sheet is up the banner stays hidden, even though access is missing.
    EXPECT_FALSE(banner()->isVisibleTo(&window()));
    click(findByText(sheet, "Set up"));
    // Back returns to the welcome page without completing anything.
    click(findByText(sheet, "Back"));
    EXPECT_NE(findByText(sheet, "Welcome to ztv Kelvara"), nullptr);
    click(findByText(sheet, "Set up"));
    click(findByText(sheet, "Start using ztv Kelvara"));
    ASSERT_TRUE(processUntil([&] { return onboardingSheet(&window()) == nullptr; }));
    settle(); // the settings are saved on the pool
    EXPECT_TRUE(vz::ConfigStore(home.paths()).load().hasCompletedOnboarding);
    EXPECT_FALSE(model().setupModel().showOnboarding());

    // Without access (here: always) the banner asks once onboarding is done.
    ASSERT_TRUE(banner()->isVisibleTo(&window()));
    EXPECT_NE(findByText(banner(), "Unlock the full scan"), nullptr);
    saveGrab(&window(), "banner");
    click(findByText(banner(), "Open Settings"));
    // "Open Settings" opens the privacy pane once.
    EXPECT_EQ(workspace.calls.filter("Privacy_AllFiles").size(), 1);
    // "Not now" both hides the banner and records the dismissal in the setup model.
    click(findByText(banner(), "Not now"));
    EXPECT_FALSE(banner()->isVisibleTo(&window()));
    EXPECT_TRUE(model().setupModel().fullDiskBannerDismissed());
}

TEST_F(SetupScreens, TheBannerTurnsGreenWhenAccessArrivesAndGoesTwoAndAHalfSecondsLater) {
    completeOnboarding();
    window();
    ASSERT_TRUE(banner()->isVisibleTo(&window()));
    EXPECT_FALSE(banner()->showsGranted());
    // Counts the fixture's pending timers once the banner has started watching, as the baseline
    // for the check below.
    const auto watching = timers.pending();
    EXPECT_GE(watching, 1u);         // the banner started the model's watch
    // Switching section shows the banner again; an unchanged count proves no second watch started.
    openSection(SidebarItem::legal); // showing again starts no second watch
    EXPECT_EQ(timers.pending(), watching);

    makeTcc();
    // Within 2000 ms of the database appearing the banner switches to its granted state and drops
    // "Not now".
    timers.advance(2000ms);
    EXPECT_TRUE(banner()->isVisibleTo(&window()));
    EXPECT_TRUE(banner()->showsGranted());
    EXPECT_NE(findByText(banner(), "Full Disk Access granted"), nullptr);
    EXPECT_NE(findByText(banner(), "Scans now see everything. This banner is gone for good."), nullptr);
    EXPECT_EQ(findByText(banner(), "Not now"), nullptr);
    saveGrab(&window(), "banner-granted");
    // Visible 2499 ms later and hidden 1 ms after, so the banner leaves exactly 2500 ms after the
    // granted step ended.
    timers.advance(2499ms);
    EXPECT_TRUE(banner()->isVisibleTo(&window()));
    timers.advance(1ms);
    EXPECT_FALSE(banner()->isVisibleTo(&window()));
}

TEST_F(SetupScreens, OneQueuedItemShowsTheCardAndDiscardForgetsItWithoutRemovingIt) {
    const std::string file = home.file("Library/Caches/system/blob", 4096);
    const vz::test::AdminRoots rights(home.home(), home.path("Library/Caches/system"));
    // Queues one 4096-byte administrator path under the caches folder set up just above.
    vz::AdminQueue::shared().enqueue({vz::ScanItem(std::nullopt, vz::ItemTarget::adminPath(file), 4096,
                                                   vz::CleanCategory::userCaches, vz::Risk::safe, "test")});
    // The model's count is refreshed from the shared queue before the window is built, so the card
    // starts out shown.
    model().refreshAdminQueue();
    window();
    auto* card = window().findChild<AdminQueueCard*>(QStringLiteral("adminQueueCard"));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisibleTo(&window()));
    EXPECT_NE(findByText(card, "1 protected item waiting"), nullptr);
    // headline is static and picks the plural form by count.
    EXPECT_EQ(AdminQueueCard::headline(2), "2 protected items waiting");
    EXPECT_TRUE(findByText(card, "Authorise once")->isEnabled());
    saveGrab(&window(), "admin-card");

    // Discard empties both the model's count and the shared queue and hides the card.
    click(findByText(card, "Discard"));
    EXPECT_EQ(model().pendingAdmin(), 0);
    EXPECT_TRUE(vz::AdminQueue::shared().pending().empty());
    EXPECT_FALSE(card->isVisibleTo(&window()));
    // The file is still there: discarding only forgets the queued item.
    EXPECT_TRUE(vz::FS::exists(file));
}

// The document's area is no Tab stop, so a keyboard user reads it with Page Down and Page Up from the
// control the focus is on.
TEST_F(SetupScreens, TheTermsAreReadByPageKeysFromTheFocusedTab) {
    QWidget* screen = openSection(SidebarItem::legal);
    auto* privacy = findByText(screen, "Privacy");
    ASSERT_NE(privacy, nullptr);
    // Focus goes on the Privacy tab, the control a keyboard user would be on.
    privacy->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processUntil([&] { return privacy->hasFocus(); }));
    // At the minimum window size the terms are longer than the view, so a scroll bar gets a
    // maximum above zero.
    window().resize(window().minimumSize());
    ASSERT_TRUE(processUntil([&] { return window().size() == window().minimumSize(); }));
    drainEvents();
    QScrollBar* bar = nullptr;
    // Keeps the last scroll area that can scroll vertically.
    for (auto* area : screen->findChildren<QScrollArea*>()) {
        if (area->verticalScrollBar()->maximum() > 0) {
            bar = area->verticalScrollBar();
        }
    }
    ASSERT_NE(bar, nullptr) << "the terms are longer than the window";
    ASSERT_EQ(bar->value(), 0);
    // Page keys pressed on the focused tab scroll the document down and back to the top.
    QTest::keyClick(privacy, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(privacy, Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(SetupScreens, TermsSwitchTabsKeepTheFooterAndStayInAReadableColumn) {
    QWidget* screen = openSection(SidebarItem::legal);
    auto* terms = qobject_cast<TermsScreen*>(screen);
    ASSERT_NE(terms, nullptr);
    EXPECT_EQ(terms->tab(), TermsScreen::Tab::terms);
    // The notice carries the current year, so the expected text is built the same way.
    const QString notice = QStringLiteral("© %1 ztv").arg(QDate::currentDate().year());
    EXPECT_EQ(TermsScreen::publisherNotice(), notice);
    EXPECT_NE(findByText(screen, notice), nullptr);
    EXPECT_NE(findByText(screen, "No warranty"), nullptr);
    saveGrab(&window(), "legal-terms");

    // The footer notice stays on both tabs while the body text changes with the tab.
    click(findByText(screen, "Privacy"));
    drainEvents();
    EXPECT_EQ(terms->tab(), TermsScreen::Tab::privacy);
    EXPECT_EQ(findByText(screen, "No warranty"), nullptr);
    EXPECT_NE(findByText(screen, "What it sends"), nullptr);
    EXPECT_NE(findByText(screen, notice), nullptr);

    // On a very wide window the text column stays at most 760 px wide.
    window().resize(2400, 900);
    ASSERT_TRUE(processUntil([&] { return window().width() == 2400; }));
    drainEvents();
    auto* column = screen->findChild<QWidget*>(QStringLiteral("readableColumn"));
    ASSERT_NE(column, nullptr);
    EXPECT_LE(column->width(), 760);
}

TEST_F(SetupScreens, AuthoriseOnceWaitsWhileAnyCleanRuns) {
    // Admin roots cover the whole home for this test.
    const vz::test::AdminRoots rights(home.home(), home.home());
    vz::AdminQueue::shared().enqueue(
        {vz::ScanItem(std::nullopt, vz::ItemTarget::adminPath(home.file("blob", 10)), 10,
                      vz::CleanCategory::userCaches, vz::Risk::safe, "test")});
    model().refreshAdminQueue();
    std::atomic<bool> released{false};
    // The removal hook blocks whichever thread performs the removal until the test sets released,
    // holding the clean in its running state.
    vz::Cleaner::setRemovalHookForTesting([&](const std::string&, const std::string&) {
        while (!released) {
            std::this_thread::yield();
        }
        return true;
    });
    window();
    auto* card = window().findChild<AdminQueueCard*>(QStringLiteral("adminQueueCard"));
    ASSERT_NE(card, nullptr);
    QWidget* authorise = findByText(card, "Authorise once");
    ASSERT_NE(authorise, nullptr);
    EXPECT_TRUE(authorise->isEnabled());

    const std::string cache = home.file("Library/Caches/com.example.app/data", 100);
    auto cleaning =
        model().cleanupModel().clean({vz::ScanItem(std::nullopt, vz::ItemTarget::path(cache), 100,
                                                   vz::CleanCategory::userCaches, vz::Risk::safe, "test")},
                                     vz::TriggerSource::manual());
    // While a clean is running, "Authorise once" is disabled.
    EXPECT_TRUE(model().runningAny(Operation::clean));
    EXPECT_FALSE(authorise->isEnabled());
    // Releasing the hook lets the clean finish; once it is awaited the button is enabled again.
    released = true;
    ASSERT_TRUE(await(cleaning));
    EXPECT_TRUE(authorise->isEnabled());
    // The hook is reset to empty so later tests remove files without blocking.
    vz::Cleaner::setRemovalHookForTesting({});
}

TEST_F(SetupScreens, EverySymbolOfTheseScreensResolves) {
    std::vector<std::string> used{"lock.shield",
                                  "checkmark.shield.fill",
                                  "info.circle",
                                  "exclamationmark.circle",
                                  "exclamationmark.triangle",
                                  "xmark.octagon",
                                  "magnifyingglass.circle",
                                  "checkmark.seal",
                                  "lock",
                                  "checkmark.circle.fill",
                                  "xmark.circle.fill",
                                  "circle.dashed",
                                  "key.horizontal.fill",
                                  "doc.text",
                                  "hand.raised",
                                  "shield.lefthalf.filled",
                                  "speedometer",
                                  "wrench.and.screwdriver",
                                  "checkmark.shield",
                                  "arrow.clockwise",
                                  "calendar.badge.clock",
                                  "chart.line.uptrend.xyaxis",
                                  "hammer",
                                  "sparkles"};
    // The icon of each permission kind is added, so a newly added kind is checked too.
    for (const vz::PermissionKind kind : vz::allPermissionKinds) {
        used.push_back(vz::icon(kind));
    }
    // Each name must resolve in Symbols; a missing one is reported by name.
    for (const std::string& symbol : used) {
        EXPECT_TRUE(Symbols::has(symbol)) << symbol;
    }
}
