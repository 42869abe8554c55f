// The main flows worked from the keyboard alone: every step is a key press on whatever has the focus, as a
// user who never touches the pointer would work them.

#include "App/AppTestApps.hpp"
#include "App/Support/AutomationFixtures.hpp"
#include "App/Support/FakeProcesses.hpp"
#include "App/Support/GuiHarness.hpp"
#include "App/Support/HeardEvents.hpp"
#include "App/Support/HeldScanners.hpp"
#include "App/Support/Latch.hpp"
#include "App/Support/SmartCareFixture.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Apps/AppsLists.hpp"
#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"
#include "KelvaraApp/Screens/Apps/UpdaterScreen.hpp"
#include "KelvaraApp/Screens/Automation/RuleEditor.hpp"
#include "KelvaraApp/Screens/Automation/SchedulesScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Cleanup/SettingsWindow.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Protection/ProtectionScreen.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderScreen.hpp"
#include "KelvaraApp/Shell/Sidebar.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvara::test {
namespace {

// A dialog closed: gone, or hidden until its deferred deletion.
bool closed(const QWidget* dialog) {
    return dialog == nullptr || !dialog->isVisible();
}

using namespace std::chrono_literals;

class KeyboardFlowTest : public GuiTest {
protected:
    ~KeyboardFlowTest() override { vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt); }

    // The tools an uninstall and Protection's list call, answering as a quiet machine does.
    void appTools() {
        tools.add("osascript", "");
        tools.add("launchctl", "");
        tools.add("pkgutil", "com.acme.Foo.pkg\n");
        tools.add("codesign", "", 1, "code object is not signed at all");
    }
    // A user launch agent running an unsigned program, as Protection lists it; its file.
    std::string launchAgent(const std::string& label) {
        vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
        return userLaunchAgent(home, label, home.fileWithText("bin/" + label, "#!/bin/sh\n"));
    }
    // In the Uninstaller's list: Home, then Down until `name` is the current row; its plan loaded.
    bool pickApp(UninstallerScreen* screen, const QString& name) {
        QListView* list = screen->appList();
        if (!tabTo([&](QWidget* w) { return w == list; })) {
            return false;
        }
        press(Qt::Key_Home);
        for (int row = 0; row < list->model()->rowCount() && list->currentIndex().data() != name; ++row) {
            press(Qt::Key_Down);
        }
        return list->currentIndex().data() == name &&
               processUntil([&] { return screen->selectedApp() && !screen->loadingPlan(); });
    }
    // The Uninstaller opened from the sidebar, its apps measured and `name` picked from the list by keys;
    // null when it is not.
    UninstallerScreen* uninstallerWithAppPicked(const QString& name) {
        window();
        drainEvents();
        if (!openFromSidebar(SidebarItem::uninstaller, "Unin")) {
            return nullptr;
        }
        auto* screen = shownScreen<UninstallerScreen>();
        const bool picked = screen != nullptr &&
                            processUntil([&] { return !model().appsModel().appsLoading(); }) &&
                            pickApp(screen, name);
        return picked ? screen : nullptr;
    }
    // `ps` lists these processes of the user's, /bin/<name>, the heaviest first.
    void listProcesses(const std::vector<std::pair<std::int64_t, const char*>>& rows) {
        std::vector<std::string> lines;
        std::int64_t kilobytes = 90000;
        for (const auto& [pid, name] : rows) {
            lines.push_back(psLine(pid, kilobytes -= 1000, login(), std::string("/bin/") + name));
        }
        fakePs(tools, home, lines);
    }
    // A cache folder big enough to be offered and old enough not to be in use.
    std::string cache(const std::string& name, std::int64_t size) {
        const std::string folder = home.folder("Library/Caches/" + name);
        vz::test::TestHome::setAge(home.file("Library/Caches/" + name + "/data.bin", size), 48h);
        vz::test::TestHome::setAge(folder, 48h);
        return folder;
    }

    static QWidget* focused() { return QApplication::focusWidget(); }
    static std::string focusedName() {
        return focused() != nullptr ? focused()->accessibleName().toStdString() : std::string("nothing");
    }
    // The main window's focus, gone back to it from a sheet or another window that closed. (The offscreen
    // platform leaves the window inactive once such a window closed; a desktop gives it back.)
    bool backInTheWindow() {
        return processUntil([&] {
            window().activateWindow();
            return QApplication::activeWindow() == &window();
        });
    }

    // One key pressed on whatever has the focus (an open menu first, the active window when nothing has).
    void press(Qt::Key key) {
        if (QApplication::activePopupWidget() != nullptr) {
            processUntil([] { return activatedPopup() != nullptr; }, std::chrono::seconds(10));
        }
        QWidget* target = QApplication::activePopupWidget();
        if (target == nullptr) {
            target = focused();
        }
        if (target == nullptr) {
            target = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &window();
        }
        QTest::keyClick(target, key);
        drainEvents();
    }

    // Presses Tab until the focus is on a widget `wanted` accepts; false when a whole round never gets there.
    bool tabTo(const std::function<bool(QWidget*)>& wanted) {
        for (int k = 0; k < 120; ++k) {
            if (focused() != nullptr && wanted(focused())) {
                return true;
            }
            press(Qt::Key_Tab);
        }
        return false;
    }
    // From the sidebar: Down to the next section, or the first letters of a section's name to jump there.
    bool openFromSidebar(SidebarItem section, const QString& typed = {}) {
        QListView* sections = window().sidebar()->list();
        if (!tabTo([&](QWidget* w) { return w == sections; })) {
            return false;
        }
        if (typed.isEmpty()) {
            press(Qt::Key_Down);
        }
        // The letters make one word however slowly a loaded machine lets them through: a pause longer
        // than the search's interval would start the search again at the next letter.
        const int interval = QApplication::keyboardInputInterval();
        QApplication::setKeyboardInputInterval(3'600'000);
        for (const QChar letter : typed) {
            QTest::keyClick(sections, letter.toLatin1());
            drainEvents();
        }
        QApplication::setKeyboardInputInterval(interval);
        return model().section() == section;
    }
    static std::function<bool(QWidget*)> button(const QString& text) {
        return [text](QWidget* w) {
            const auto* pressable = qobject_cast<QAbstractButton*>(w);
            return pressable != nullptr && pressable->text() == text;
        };
    }
    // A button on the dialog `sheet`, not the like-named one of the window behind it.
    static std::function<bool(QWidget*)> buttonOn(const QWidget* sheet, const QString& text) {
        return [sheet, text](QWidget* w) {
            return w->window() == sheet && button(text)(w);
        };
    }

    // System Junk opened from the sidebar, its scan stored and shown; null when it is not.
    CleanupScreen* openSystemJunkScanned() {
        window();
        drainEvents();
        if (!openFromSidebar(SidebarItem::systemJunk)) {
            return nullptr;
        }
        auto* screen = qobject_cast<CleanupScreen*>(window().screen());
        const bool shown =
            screen != nullptr && processUntil([&] {
                return model().cleanupModel().results().count(vz::CleanCategory::userCaches) != 0 &&
                       screen->list()->isVisibleTo(screen);
            });
        return shown && waitUntilIdle(model()) ? screen : nullptr;
    }

    // A session of two files in the quarantine, as a clean leaves it; the files' first places.
    std::vector<std::string> quarantinedSession() {
        vz::Quarantine store(home.paths());
        auto session = store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
        std::vector<std::string> originals;
        for (const char* name : {"a.txt", "b.txt"}) {
            originals.push_back(home.fileWithText(std::string("Documents/") + name, name));
            store.add(originals.back(), 16, vz::CleanCategory::oldDownloads, session);
        }
        store.dropIfEmpty(session);
        return originals;
    }
    template <class S>
    S* shownScreen() {
        return qobject_cast<S*>(window().screen());
    }
    // Schedules opened from the sidebar over the stored rules, once it shows `rules` of them; null otherwise.
    SchedulesScreen* schedulesByKeys(std::size_t rules) {
        window();
        drainEvents();
        if (!openFromSidebar(SidebarItem::schedules, "Sched")) {
            return nullptr;
        }
        auto* screen = shownScreen<SchedulesScreen>();
        return screen != nullptr && processUntil([&] { return screen->rows().size() == rules; }) ? screen
                                                                                                 : nullptr;
    }
    // The Updater opened from the sidebar, once its check is in and it lists the update `lastListed`; null
    // when it does not.
    UpdaterScreen* updaterByKeys(const std::string& lastListed) {
        window();
        drainEvents();
        if (!openFromSidebar(SidebarItem::updater, "Upd")) {
            return nullptr;
        }
        auto* screen = shownScreen<UpdaterScreen>();
        const AppsModel& apps = model().appsModel();
        const bool listed = screen != nullptr && processUntil([&] {
                                return !apps.updatesLoading() && screen->row(lastListed) != nullptr;
                            });
        drainEvents();
        return listed ? screen : nullptr;
    }
    // The focused control's menu opened with Shift-F10, and its first entry taken with Down and Return.
    void takeFirstMenuEntry() {
        QTimer chooser;
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(activatedPopup())) {
                chooser.stop();
                QTest::keyClick(menu, Qt::Key_Down);
                QTest::keyClick(menu, Qt::Key_Return);
            }
        });
        chooser.start(5);
        QTest::keyClick(focused(), Qt::Key_F10, Qt::ShiftModifier);
        drainEvents();
    }
    static std::function<bool(QWidget*)> named(const QString& name) {
        return [name](QWidget* w) {
            return w->accessibleName() == name;
        };
    }
    // Homebrew with these outdated formulae, each 1.0 to 2.0 (2.1 where "newer-<name>" is marked); one
    // upgraded is no longer listed. A check waits while "checks-held" is marked, an upgrade until
    // "upgrade-may-finish-<name>" is, and it fails where "upgrade-fails" is. The fake is let go at the end
    // of the test, whatever fails before.
    [[nodiscard]] std::shared_ptr<void> heldBrew(const std::vector<std::string>& formulae) {
        std::string names;
        for (const std::string& name : formulae) {
            names += " " + name;
        }
        tools.addScript("brew", "at='" + tools.folder() + "/'\n" + R"(case "$1" in
outdated)
  while [ -e "${at}checks-held" ]; do sleep 0.02; done
  printf '{"formulae":['; sep=''
  for name in)" + names + R"(; do
    [ -e "${at}upgraded-$name" ] && continue
    version=2.0; [ -e "${at}newer-$name" ] && version=2.1
    printf '%s{"name":"%s","installed_versions":["1.0"],"current_version":"%s"}' "$sep" "$name" "$version"
    sep=','
  done
  printf '],"casks":[]}' ;;
upgrade)
  while [ ! -e "${at}upgrade-may-finish-$2" ] && [ ! -e "${at}upgrades-may-finish" ]; do sleep 0.02; done
  if [ -e "${at}upgrade-fails" ]; then echo "Error: $2 is locked" >&2; exit 1; fi
  : > "${at}upgraded-$2" ;;
esac
)");
        return {nullptr, [this](void*) {
                    markBrew("checks-held", false);
                    markBrew("upgrades-may-finish", true);
                }};
    }
    void markBrew(const std::string& name, bool on) {
        const std::string mark = tools.folder() + "/" + name;
        if (on) {
            std::ofstream(mark) << "1";
        } else {
            std::filesystem::remove(mark);
        }
    }

    // Whether a menu that runs its own loop was open when Escape was pressed in it.
    std::vector<bool> menusSeen;

    static int onDisk(const std::vector<std::string>& paths) {
        return static_cast<int>(std::count_if(paths.begin(), paths.end(),
                                              [](const std::string& p) { return vz::FS::exists(p); }));
    }
};

TEST_F(KeyboardFlowTest, ScanPickAndAskToCleanACategoryWithKeysAlone) {
    const std::string big = cache("com.example.big", 400'000);
    const std::string small = cache("com.example.small", 100'000);
    window();
    drainEvents();
    ASSERT_EQ(model().section(), SidebarItem::smartCare);

    // From the sidebar: Down opens System Junk.
    ASSERT_TRUE(openFromSidebar(SidebarItem::systemJunk));
    auto* screen = qobject_cast<CleanupScreen*>(window().screen());
    ASSERT_TRUE(screen);

    // Opening the section starts its scan.
    ASSERT_TRUE(processUntil([&] {
        return model().cleanupModel().results().count(vz::CleanCategory::userCaches) != 0 &&
               screen->list()->isVisibleTo(screen);
    }));
    ASSERT_TRUE(waitUntilIdle(model()));
    ASSERT_EQ(model().cleanupModel().selected().size(), 2u);

    // In the list: the first category is current; Right opens it, Down reaches its first item, Space
    // unticks it, Left goes back up to the category and closes it.
    QTreeView* list = screen->list();
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == list; }));
    ASSERT_TRUE(list->currentIndex().isValid());
    const QModelIndex category = screen->results()->categoryIndex(vz::CleanCategory::userCaches);
    ASSERT_EQ(list->currentIndex(), category);
    press(Qt::Key_Right);
    ASSERT_TRUE(list->isExpanded(category));
    press(Qt::Key_Down);
    const QModelIndex first = list->currentIndex();
    ASSERT_EQ(first.parent(), category);
    const std::string unticked = *screen->results()->item(first)->anyPath();
    const std::string ticked = unticked == big ? small : big;
    press(Qt::Key_Space);
    EXPECT_EQ(model().cleanupModel().selected().size(), 1u);
    press(Qt::Key_Left);
    EXPECT_EQ(list->currentIndex(), category);
    press(Qt::Key_Left);
    EXPECT_FALSE(list->isExpanded(category));

    // The footer's Clean asks first; the caches are deleted for good, so Return answers Cancel.
    ASSERT_TRUE(tabTo(button("Clean")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return screen->confirmation() != nullptr; }));
    press(Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return closed(screen->confirmation()); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_TRUE(vz::FS::exists(ticked));
}

TEST_F(KeyboardFlowTest, RestoreAnEntryWithKeysAlone) {
    const std::vector<std::string> originals = quarantinedSession();
    const auto back = [&] {
        return onDisk(originals);
    };
    ASSERT_EQ(back(), 0);
    window();
    drainEvents();
    ASSERT_TRUE(openFromSidebar(SidebarItem::quarantine, "Undo"));
    auto* screen = qobject_cast<UndoHistoryScreen*>(window().screen());
    ASSERT_TRUE(screen);
    QTreeView* list = screen->sessionsList();
    ASSERT_TRUE(processUntil([&] { return screen->sessionModel()->rowCount() == 1; }));

    // The session row is current; Right opens it, Down reaches an entry and Return restores that one.
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == list; }));
    const QModelIndex group = screen->sessionModel()->index(0, 0);
    ASSERT_EQ(list->currentIndex(), group);
    press(Qt::Key_Right);
    ASSERT_TRUE(list->isExpanded(group));
    press(Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().parent(), group);
    press(Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return back() == 1; }));
    ASSERT_TRUE(waitUntilIdle(model()));
}

TEST_F(KeyboardFlowTest, UninstallAnAppAndAllButOneOfItsLeftoversWithKeysAlone) {
    appTools();
    AppsFixture apps{home};
    // The app picked from the list, then in its plan Down to the support folder and Space unticks it.
    UninstallerScreen* screen = uninstallerWithAppPicked("Foo");
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->selectedApp()->url, apps.foo);
    QListView* plan = screen->planList();
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == plan; }));
    const auto current = [&] {
        return plan->currentIndex().data(pathRole).toString().toStdString();
    };
    for (int row = 0; row < plan->model()->rowCount() && current() != apps.fooSupport; ++row) {
        press(Qt::Key_Down);
    }
    ASSERT_EQ(current(), apps.fooSupport);
    press(Qt::Key_Space);
    ASSERT_EQ(screen->planSelection().size() + 1, screen->plan().size());

    // Uninstall asks nothing (it can be undone); its result sheet goes with Return.
    ASSERT_TRUE(tabTo(button("Uninstall")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return screen->resultSheet() != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(model()));
    ASSERT_TRUE(processUntil([&] { return screen->resultSheet()->isVisible(); }));
    // The sheet's list takes the focus, and the arrows move through it, so a long one reads and scrolls.
    QListWidget* outcomes = screen->resultSheet()->list();
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == outcomes; }));
    press(Qt::Key_End);
    EXPECT_EQ(outcomes->currentRow(), outcomes->count() - 1);
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    EXPECT_GT(outcomes->currentRow(), 0);
    press(Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return closed(screen->resultSheet()); }));
    EXPECT_FALSE(vz::FS::exists(apps.foo));
    EXPECT_FALSE(vz::FS::exists(apps.fooPrefs));
    EXPECT_TRUE(vz::FS::exists(apps.fooSupport));
    EXPECT_TRUE(vz::FS::exists(apps.bar));
}

TEST_F(KeyboardFlowTest, CleanACategoryThroughItsConfirmationWithKeysAlone) {
    const std::string big = cache("com.example.big", 400'000);
    const std::string small = cache("com.example.small", 100'000);
    CleanupScreen* screen = openSystemJunkScanned();
    ASSERT_TRUE(screen);

    // Open the category, untick its first item, so one cache stays and one goes.
    QTreeView* list = screen->list();
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == list; }));
    const QModelIndex category = screen->results()->categoryIndex(vz::CleanCategory::userCaches);
    ASSERT_EQ(list->currentIndex(), category);
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().parent(), category);
    const std::string kept = *screen->results()->item(list->currentIndex())->anyPath();
    const std::string cleaned = kept == big ? small : big;
    press(Qt::Key_Space);
    ASSERT_EQ(model().cleanupModel().selected().size(), 1u);

    // Clean, then in the question Tab from Cancel (the default: caches go for good) to its Clean.
    ASSERT_TRUE(tabTo(button("Clean")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return screen->confirmation() != nullptr; }));
    QWidget* sheet = screen->confirmation();
    ASSERT_TRUE(tabTo(buttonOn(sheet, "Clean")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return closed(screen->confirmation()); }));
    ASSERT_TRUE(processUntil([&] { return !vz::FS::exists(cleaned); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    drainEvents();
    EXPECT_TRUE(vz::FS::exists(kept));

    // The list shows what is on disk: the kept cache, not the cleaned one.
    QStringList listed;
    const QModelIndex shown = screen->results()->categoryIndex(vz::CleanCategory::userCaches);
    for (int row = 0; shown.isValid() && row < screen->results()->rowCount(shown); ++row) {
        if (const auto* item = screen->results()->item(screen->results()->index(row, 0, shown))) {
            listed << QString::fromStdString(item->anyPath().value_or(""));
        }
    }
    EXPECT_EQ(listed, QStringList{QString::fromStdString(kept)});
    // Clean has nothing left to clean: the focus it had went on to the list.
    // (The offscreen platform leaves the window inactive once the sheet closed; a desktop gives it back.)
    ASSERT_TRUE(processUntil([&] {
        window().activateWindow();
        return QApplication::activeWindow() == &window();
    }));
    EXPECT_EQ(focused(), list);
}

TEST_F(KeyboardFlowTest, RestoreAllOfASessionWithKeysAlone) {
    // Return presses the session row's main button, "Restore all"; the row's menu offers it first too.
    struct Case {
        const char* how;
        std::vector<Qt::Key> keys;
    };
    const Case cases[] = {
        {"Return on the session row", {Qt::Key_Return}},
        {"the session row's menu", {Qt::Key_Menu, Qt::Key_Return}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::vector<std::string> originals = quarantinedSession();
        ASSERT_EQ(onDisk(originals), 0);
        // A fresh visit shows what the quarantine holds now.
        window();
        ASSERT_TRUE(await(model().open(SidebarItem::smartCare)));
        ASSERT_TRUE(await(model().open(SidebarItem::quarantine)));
        drainEvents();
        auto* screen = qobject_cast<UndoHistoryScreen*>(window().screen());
        ASSERT_TRUE(screen);
        ASSERT_TRUE(processUntil([&] { return screen->sessionModel()->rowCount() == 1; }));
        QTreeView* list = screen->sessionsList();
        ASSERT_TRUE(tabTo([&](QWidget* w) { return w == list; }));
        ASSERT_EQ(list->currentIndex(), screen->sessionModel()->index(0, 0));
        for (const Qt::Key key : c.keys) {
            press(key);
        }
        ASSERT_TRUE(processUntil([&] { return onDisk(originals) == 2; }));
        ASSERT_TRUE(waitUntilIdle(model()));
        // Everything is back, so the session ends once its restore has written its lines and records: the
        // next way starts from a quarantine as empty as this one's was.
        vz::Quarantine store(home.paths());
        ASSERT_TRUE(processUntil([&] { return store.sessions().empty(); }));
        for (const auto& path : originals) {
            std::filesystem::remove(path);
        }
    }
}

TEST_F(KeyboardFlowTest, ClickingIntoAScreenTakesTheArrowsFromTheSidebar) {
    cache("com.example.big", 400'000);
    cache("com.example.small", 100'000);
    CleanupScreen* screen = openSystemJunkScanned();
    ASSERT_TRUE(screen);
    QTreeView* list = screen->list();
    QListView* sections = window().sidebar()->list();

    // Where the user clicks in the screen, and whether the list's current row answers Down afterwards.
    struct Case {
        const char* where;
        std::function<void()> click;
        bool listMoves;
    };
    const Case cases[] = {
        {"a category header",
         [&] { clickRow(list, screen->results()->categoryIndex(vz::CleanCategory::userCaches)); }, true},
        {"the screen's ground beside its title",
         [&] { QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(screen->width() - 4, 4)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(tabTo([&](QWidget* w) { return w == sections; }));
        c.click();
        drainEvents();
        EXPECT_NE(focused(), sections);
        const QModelIndex before = list->currentIndex();
        press(Qt::Key_Down);
        EXPECT_EQ(model().section(), SidebarItem::systemJunk);
        EXPECT_EQ(window().screen(), screen);
        if (c.listMoves) {
            EXPECT_NE(list->currentIndex(), before);
        }
    }
}

TEST_F(KeyboardFlowTest, TheSidebarAnswersTheArrowsAndReturnTakesTheKeysIntoTheSection) {
    window();
    drainEvents();
    ASSERT_EQ(model().section(), SidebarItem::smartCare);
    QListView* sections = window().sidebar()->list();
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == sections; }));
    // Down and Up move between sections, over the group headers.
    press(Qt::Key_Down);
    EXPECT_EQ(model().section(), SidebarItem::systemJunk);
    press(Qt::Key_Down);
    EXPECT_EQ(model().section(), SidebarItem::developer);
    press(Qt::Key_Up);
    EXPECT_EQ(model().section(), SidebarItem::systemJunk);
    // Return goes into the section: its first control has the keys, and Down no longer changes section.
    press(Qt::Key_Return);
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(window().screen()->isAncestorOf(focused()));
    press(Qt::Key_Down);
    EXPECT_EQ(model().section(), SidebarItem::systemJunk);
}

TEST_F(KeyboardFlowTest, EscapeClosesEverySheetAndMenuAndChangesNothing) {
    const std::string junk = cache("com.example.big", 400'000);
    const std::vector<std::string> originals = quarantinedSession();
    vz::RuleStore(home.paths()).save({vz::ScheduleRule("Daily", vz::ScheduleTrigger::daily(4, 10), {})});
    appTools();
    AppsFixture apps{home};
    const std::string agent = launchAgent("com.example.updater");
    // Each sheet or menu as a user opens it from the keyboard, and how to find it open.
    struct Case {
        const char* what;
        SidebarItem section;
        std::function<bool()> ready;     // the screen has what the opening keys need
        std::function<void()> open;      // the keys that open it
        std::function<QWidget*()> shown; // the open sheet or menu
    };
    const auto popup = [] {
        return QApplication::activePopupWidget();
    };
    const Case cases[] = {
        {"the clean confirmation", SidebarItem::systemJunk,
         [&] { return !model().cleanupModel().selected().empty(); },
         [&] {
             ASSERT_TRUE(tabTo(button("Clean")));
             press(Qt::Key_Space);
         },
         [&]() -> QWidget* {
             return shownScreen<CleanupScreen>()->confirmation();
         }},
        {"the rule editor", SidebarItem::schedules,
         [&] { return shownScreen<SchedulesScreen>()->rows().size() == 1u; },
         [&] {
             ASSERT_TRUE(tabTo(button("Edit")));
             press(Qt::Key_Space);
         },
         [&]() -> QWidget* {
             return shownScreen<SchedulesScreen>()->editor();
         }},
        {"a rule's menu", SidebarItem::schedules,
         [&] { return shownScreen<SchedulesScreen>()->rows().size() == 1u; },
         [&] {
             ASSERT_TRUE(tabTo(button("Edit")));
             // The rule's menu runs its own loop: Escape is pressed from inside it.
             QTimer::singleShot(0, [&] {
                 if (QWidget* menu = popup()) {
                     menusSeen.push_back(menu->isVisible());
                     QTest::keyClick(menu, Qt::Key_Escape);
                 }
             });
             QTest::keyClick(focused(), Qt::Key_F10, Qt::ShiftModifier);
             drainEvents();
         },
         popup},
        {"a session's menu", SidebarItem::quarantine,
         [&] { return shownScreen<UndoHistoryScreen>()->sessionModel()->rowCount() == 1; },
         [&] {
             QTreeView* list = shownScreen<UndoHistoryScreen>()->sessionsList();
             ASSERT_TRUE(tabTo([&](QWidget* w) { return w == list; }));
             press(Qt::Key_Menu);
         },
         popup},
        {"the question before Delete now", SidebarItem::quarantine,
         [&] { return shownScreen<UndoHistoryScreen>()->sessionModel()->rowCount() == 1; },
         [&] {
             QTreeView* list = shownScreen<UndoHistoryScreen>()->sessionsList();
             ASSERT_TRUE(tabTo([&](QWidget* w) { return w == list; }));
             press(Qt::Key_Menu);
             press(Qt::Key_Down);
             press(Qt::Key_Return);
         },
         [&]() -> QWidget* {
             return shownScreen<UndoHistoryScreen>()->purgeConfirmation();
         }},
        {"the Exterminate question", SidebarItem::uninstaller,
         [&] { return !model().appsModel().appsLoading(); },
         [&] {
             ASSERT_TRUE(pickApp(shownScreen<UninstallerScreen>(), "Foo"));
             ASSERT_TRUE(tabTo(button("Exterminate")));
             press(Qt::Key_Space);
         },
         [&]() -> QWidget* {
             return shownScreen<UninstallerScreen>()->exterminateConfirmation();
         }},
        // Bar's uninstall is the one change made here: Escape on its result sheet undoes or retries nothing.
        {"the uninstall result sheet", SidebarItem::uninstaller,
         [&] { return !model().appsModel().appsLoading(); },
         [&] {
             ASSERT_TRUE(pickApp(shownScreen<UninstallerScreen>(), "Bar"));
             ASSERT_TRUE(tabTo(button("Uninstall")));
             press(Qt::Key_Space);
             ASSERT_TRUE(waitUntilIdle(model()));
         },
         [&]() -> QWidget* {
             return shownScreen<UninstallerScreen>()->resultSheet();
         }},
        {"Protection's removal question", SidebarItem::security,
         [&] { return !model().protectionModel().persistence().empty(); },
         [&] {
             ASSERT_TRUE(tabTo(button("Remove")));
             press(Qt::Key_Space);
         },
         [&]() -> QWidget* {
             return shownScreen<ProtectionScreen>()->confirmation();
         }},
    };
    window();
    drainEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menusSeen.clear();
        ASSERT_TRUE(await(model().open(c.section)));
        drainEvents();
        ASSERT_TRUE(processUntil([&] { return c.ready(); }, 20s));
        ASSERT_TRUE(waitUntilIdle(model()));
        c.open();
        // A menu with its own loop was seen open and already met its Escape.
        if (menusSeen.empty()) {
            ASSERT_TRUE(processUntil([&] { return c.shown() != nullptr && c.shown()->isVisible(); }));
            press(Qt::Key_Escape);
        }
        EXPECT_TRUE(processUntil([&] { return closed(c.shown()); }));
        ASSERT_TRUE(waitUntilIdle(model()));
        // The window is active again once its sheet is gone, as the window manager makes it.
        QApplication::setActiveWindow(&window());
        drainEvents();
    }
    // Nothing was cleaned, restored, deleted or changed.
    EXPECT_TRUE(vz::FS::exists(junk));
    EXPECT_EQ(onDisk(originals), 0);
    EXPECT_TRUE(vz::FS::exists(apps.foo));
    EXPECT_TRUE(vz::FS::exists(apps.fooSupport));
    EXPECT_TRUE(vz::FS::exists(agent));
    // The session put there first, and Bar's uninstall: nothing restored or purged.
    EXPECT_EQ(vz::Quarantine(home.paths()).sessions().size(), 2u);
    EXPECT_FALSE(vz::FS::exists(apps.bar));
    ASSERT_EQ(model().automationModel().rules().size(), 1u);
    EXPECT_EQ(model().automationModel().rules()[0].trigger, vz::ScheduleTrigger::daily(4, 10));
}

TEST_F(KeyboardFlowTest, ReachARulesStepperWithKeysAloneAndEscapeDiscardsTheEdit) {
    vz::RuleStore(home.paths()).save({vz::ScheduleRule("Daily", vz::ScheduleTrigger::daily(4, 10), {})});
    window();
    drainEvents();
    ASSERT_TRUE(openFromSidebar(SidebarItem::schedules, "Sche"));
    auto* screen = qobject_cast<SchedulesScreen*>(window().screen());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(processUntil([&] { return screen->rows().size() == 1u; }));

    ASSERT_TRUE(tabTo(button("Edit")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return screen->editor() != nullptr && screen->editor()->isVisible(); }));
    RuleEditor* editor = screen->editor();
    // The sheet opens on its first field, the rule's name, ready to type.
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->window(), editor);
    EXPECT_EQ(focused()->accessibleName(), "Name");
    // Tab reaches the minute's stepper inside the sheet.
    ASSERT_TRUE(tabTo([&](QWidget* w) {
        return qobject_cast<Stepper*>(w) != nullptr && w->accessibleName().startsWith("Minute");
    }));
    ASSERT_EQ(focused()->window(), editor);
    auto* minute = qobject_cast<Stepper*>(focused());
    // Up steps the focused minute by its five; the sheet shows the new time.
    press(Qt::Key_Up);
    EXPECT_EQ(minute->value(), 15);
    EXPECT_EQ(minute->text(), "Minute 15");
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(minute->value(), 5);
    // Escape closes the sheet and keeps the rule as it was.
    press(Qt::Key_Escape);
    ASSERT_TRUE(processUntil([&] { return closed(screen->editor()); }, 10s));
    ASSERT_EQ(model().automationModel().rules().size(), 1u);
    EXPECT_EQ(model().automationModel().rules()[0].trigger, vz::ScheduleTrigger::daily(4, 10));
}

TEST_F(KeyboardFlowTest, OpenAndArmTheShredderWithKeysAlone) {
    tools.add("launchctl", "");
    window();
    drainEvents();
    // Ctrl-Shift-K opens the Shredder from wherever the focus is.
    QTest::keyClick(&window(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    drainEvents();
    ASSERT_EQ(model().section(), SidebarItem::shredder);
    ASSERT_TRUE(processUntil([&] { return qobject_cast<ShredderScreen*>(window().screen()) != nullptr; }));
    drainEvents();
    ASSERT_TRUE(tabTo(button("Arm the Shredder")));
    press(Qt::Key_Space);
    workPool().waitForDone();
    drainEvents();
    const vz::ShredderSettings stored = vz::ShredderStore(home.paths()).load();
    EXPECT_TRUE(stored.approved);
    EXPECT_TRUE(stored.enabled);
    workPool().waitForDone();
}

TEST_F(KeyboardFlowTest, QuitAndForceOfEveryProcessAreReachedByTabAndPressedBySpace) {
    Sleeper sleeper;
    fakePs(tools, home, {psLine(sleeper.pid(), 90000, login(), "/bin/sleep")});
    window();
    drainEvents();
    ASSERT_TRUE(openFromSidebar(SidebarItem::performance, "Perf"));
    ASSERT_TRUE(processUntil([&] {
        auto* table = window().screen()->findChild<QAbstractItemView*>(QStringLiteral("processTable"));
        return table != nullptr && table->model()->rowCount() == 1;
    }));
    drainEvents();
    ASSERT_TRUE(tabTo(named("Force quit sleep")));
    ASSERT_TRUE(tabTo(named("Quit sleep")));
    press(Qt::Key_Space);
    EXPECT_TRUE(processUntil([&] { return sleeper.ended(); }));
}

TEST_F(KeyboardFlowTest, ARefreshThatReSortsKeepsTheFocusOnTheSameProcessTheArrowsMoveAndTabLeavesTheTable) {
    listProcesses({{4101, "alpha"}, {4102, "beta"}, {4103, "gamma"}});
    window();
    drainEvents();
    ASSERT_TRUE(openFromSidebar(SidebarItem::performance, "Perf"));
    auto* table = window().screen()->findChild<QAbstractItemView*>(QStringLiteral("processTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(processUntil([&] { return table->model()->rowCount() == 3; }));
    drainEvents();
    const auto focusName = [] {
        return focused() != nullptr ? focused()->accessibleName() : QStringLiteral("nothing");
    };
    // Tab enters at the first row; Right goes to its Force button, Down to the next row's.
    ASSERT_TRUE(tabTo(named("Quit alpha")));
    press(Qt::Key_Right);
    ASSERT_EQ(focusName(), "Force quit alpha");
    press(Qt::Key_Down);
    ASSERT_EQ(focusName(), "Force quit beta");

    // Each sample the table is shown anew, in the order of the new figures.
    struct Case {
        const char* sample;
        std::vector<std::pair<std::int64_t, const char*>> rows;
        QString focus, below;
    };
    const Case cases[] = {
        {"beta first now, alpha gone",
         {{4102, "beta"}, {4103, "gamma"}, {4104, "delta"}},
         "Force quit beta",
         "Force quit gamma"},
        {"the same again",
         {{4102, "beta"}, {4103, "gamma"}, {4104, "delta"}},
         "Force quit beta",
         "Force quit gamma"},
        {"beta sorted last",
         {{4103, "gamma"}, {4104, "delta"}, {4102, "beta"}},
         "Force quit beta",
         "Force quit beta"},
        {"beta gone: the row in its place",
         {{4103, "gamma"}, {4104, "delta"}},
         "Force quit delta",
         "Force quit delta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        listProcesses(c.rows);
        ASSERT_TRUE(await(model().protectionModel().loadPerformance()));
        drainEvents();
        ASSERT_EQ(table->model()->rowCount(), static_cast<int>(c.rows.size()));
        EXPECT_EQ(focusName(), c.focus);
        press(Qt::Key_Down);
        EXPECT_EQ(focusName(), c.below);
        if (c.below != c.focus) {
            press(Qt::Key_Up);
            EXPECT_EQ(focusName(), c.focus);
        }
        // However the rows moved, Tab leaves the table and Shift-Tab comes back to the same button.
        press(Qt::Key_Tab);
        ASSERT_NE(focused(), nullptr);
        EXPECT_FALSE(table->isAncestorOf(focused())) << focusName().toStdString();
        press(Qt::Key_Backtab);
        EXPECT_EQ(focusName(), c.focus);
    }
}

TEST_F(KeyboardFlowTest, ASchedulesChangeKeepsTheFocusOnItsRuleAndADeletedRuleHandsItToTheNext) {
    tools.add("launchctl", "");
    const vz::ScheduleRule alpha("Alpha", vz::ScheduleTrigger::daily(4, 10), {});
    const vz::ScheduleRule beta("Beta", vz::ScheduleTrigger::daily(5, 10), {});
    const vz::ScheduleRule gamma("Gamma", vz::ScheduleTrigger::daily(6, 10), {});
    vz::RuleStore(home.paths()).save({alpha, beta, gamma});
    SchedulesScreen* screen = schedulesByKeys(3);
    ASSERT_NE(screen, nullptr);
    // Tab reaches the first rule's controls, Down the same control of the next rule.
    ASSERT_TRUE(tabTo(named("Edit: Alpha")));
    press(Qt::Key_Down);
    ASSERT_NE(focused(), nullptr);
    ASSERT_EQ(focused()->accessibleName(), "Edit: Beta");

    // Another rule goes (the list changes under the focus).
    ASSERT_TRUE(await(model().automationModel().removeRule(alpha.id)));
    drainEvents();
    ASSERT_EQ(screen->rows().size(), 2u);
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->accessibleName(), "Edit: Beta");

    // Beta deleted from its own menu, with keys: the focus goes to the row now in its place.
    takeFirstMenuEntry();
    ASSERT_TRUE(processUntil([&] { return screen->rows().size() == 1; }));
    drainEvents();
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->accessibleName(), "Edit: Gamma");
}

// The focus events a reader hears, by the name of what each one names (a menu's own are left out: they tell
// of its entries while it is open).
std::string focusNames(const HeardEvents& heard) {
    QStringList names;
    for (const HeardEvent& event : heard.of(QAccessible::Focus)) {
        if (event.kind != QStringLiteral("QMenu")) {
            names << event.name + (event.visibleWidget ? QString() : QStringLiteral(" (out of sight)"));
        }
    }
    return names.join(QStringLiteral(" | ")).toStdString();
}

// "Rule number 00" to "Rule number 05", stored in that order.
std::vector<vz::ScheduleRule> numberedRules(int count) {
    std::vector<vz::ScheduleRule> rules;
    for (int k = 0; k < count; ++k) {
        rules.emplace_back(QStringLiteral("Rule number %1").arg(k, 2, 10, QLatin1Char('0')).toStdString(),
                           vz::ScheduleTrigger::daily(4, 10), std::vector<vz::CleanCategory>{});
    }
    return rules;
}

// Run now greys out while its rule runs and keeps the focus, dimmed, where it stands: nothing is told, and
// once the run is over the same rule's Run now acts again under the keys. Every rule's row has a "Run now"
// and all of them act again at once: none of them takes the focus, and only a key moves it meanwhile. The
// rules put in another order meanwhile (read anew as another program saved them) move its row, never make
// it anew: the same control keeps the focus, still unheard.
TEST_F(KeyboardFlowTest, RunNowByKeysKeepsTheFocusOnTheSameRulesControl) {
    tools.add("launchctl", "");
    std::vector<vz::ScheduleRule> rules = numberedRules(6);
    for (vz::ScheduleRule& rule : rules) {
        rule.categories = {vz::CleanCategory::userCaches};
    }
    vz::RuleStore(home.paths()).save(rules);
    SchedulesScreen* screen = schedulesByKeys(6);
    ASSERT_NE(screen, nullptr);
    const auto focusName = [] {
        return focused() != nullptr ? focused()->accessibleName().toStdString() : std::string("nothing");
    };
    struct Case {
        const char* what;
        int rule;                          // whose Run now Space presses, reached by Down from the first
        std::vector<Qt::Key> whileRunning; // pressed while the rule runs
        std::string after;                 // where the focus is once the run is over
        std::vector<int> order = {};       // the rules (by their first place) put in this order meanwhile
    };
    const Case cases[] = {
        {"rule 03", 3, {}, "Run now: Rule number 03"},
        {"rule 02", 2, {}, "Run now: Rule number 02"},
        {"rule 00", 0, {}, "Run now: Rule number 00"},
        {"rule 03, Down meanwhile", 3, {Qt::Key_Down}, "Edit: Rule number 04"},
        {"rule 03 moved up past another", 3, {}, "Run now: Rule number 03", {0, 2, 3, 4, 5, 1}},
        {"rule 03 moved down past others", 3, {}, "Run now: Rule number 03", {0, 1, 2, 4, 5, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oldCache(home, "com.example.run" + std::to_string(&c - cases)); // each run has a cache to remove
        ASSERT_TRUE(tabTo([](QWidget* w) { return w->accessibleName().startsWith("Run now: "); }));
        press(Qt::Key_Home);
        for (int k = 0; k < c.rule; ++k) {
            press(Qt::Key_Down);
        }
        const std::string pressed =
            QStringLiteral("Run now: Rule number %1").arg(c.rule, 2, 10, QLatin1Char('0')).toStdString();
        ASSERT_EQ(focusName(), pressed);
        Latch held;
        std::atomic<bool> entered = false;
        vz::Cleaner::setRemovalHookForTesting([&](const std::string&, const std::string&) {
            entered = true;
            held.wait();
            return false;
        });
        struct Unhooked {
            ~Unhooked() { vz::Cleaner::setRemovalHookForTesting({}); }
        } unhooked;
        HeardEvents heard;
        press(Qt::Key_Space);
        ASSERT_TRUE(processUntil([&] { return entered.load(); }));
        drainEvents();
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focusName(), pressed);
        EXPECT_FALSE(focused()->isEnabled()) << "busy, Run now keeps the focus dimmed";
        EXPECT_EQ(focusNames(heard), "");
        for (const Qt::Key key : c.whileRunning) {
            press(key);
        }
        const std::vector<vz::ScheduleRule> before = model().automationModel().rules();
        if (!c.order.empty()) {
            const QPointer<QWidget> working = focused();
            std::vector<vz::ScheduleRule> reordered;
            for (const int first : c.order) {
                reordered.push_back(before[static_cast<std::size_t>(first)]);
            }
            model().automationModel().setRules(reordered);
            drainEvents();
            EXPECT_EQ(focused(), working.data()) << "the same control, never one made anew";
            EXPECT_FALSE(focused() != nullptr && focused()->isEnabled());
            EXPECT_EQ(focusNames(heard), "");
        }
        held.release();
        ASSERT_TRUE(processUntil([&] { return !screen->runningRule().has_value(); }));
        drainEvents();
        ASSERT_NE(focused(), nullptr);
        EXPECT_TRUE(focused()->isEnabled());
        EXPECT_EQ(focusName(), c.after);
        // Told only where a key moved it.
        EXPECT_EQ(focusNames(heard), c.whileRunning.empty() ? std::string() : c.after);
        saveGrab(&window(), QStringLiteral("schedules-run-now-by-keys-%1").arg(&c - cases));
        model().automationModel().setRules(before); // the next case finds them in their first order
        drainEvents();
    }
}

// A rule deleted from its menu by keys hands the focus to the same control of the rule now in its place,
// told once: never through the window's other controls, the list, or the row.
TEST_F(KeyboardFlowTest, ARuleDeletedByKeysTellsOnlyTheControlThatTakesItsFocus) {
    tools.add("launchctl", "");
    vz::RuleStore(home.paths()).save(numberedRules(6));
    SchedulesScreen* screen = schedulesByKeys(6);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(tabTo(named("Edit: Rule number 00")));
    for (int k = 0; k < 4; ++k) {
        press(Qt::Key_Down);
    }
    ASSERT_NE(focused(), nullptr);
    ASSERT_EQ(focused()->accessibleName(), "Edit: Rule number 04");

    HeardEvents heard;
    takeFirstMenuEntry();
    ASSERT_TRUE(processUntil([&] { return screen->rows().size() == 5; }));
    drainEvents();
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->accessibleName().toStdString(), "Edit: Rule number 05");
    EXPECT_EQ(focusNames(heard), "Edit: Rule number 05");
}

// The focus events a reader hears, by name as `focusNames` gives them, but for those of the objects
// `elsewhere` holds (another window's: a sheet's).
std::string focusNamesBut(const HeardEvents& heard, const QSet<const QObject*>& elsewhere) {
    QStringList names;
    for (const HeardEvent& event : heard.of(QAccessible::Focus)) {
        if (!elsewhere.contains(event.object) && event.kind != QStringLiteral("QMenu")) {
            names << event.name + (event.visibleWidget ? QString() : QStringLiteral(" (out of sight)"));
        }
    }
    return names.join(QStringLiteral(" | ")).toStdString();
}

// Smart Care's own buttons pressed by keys: whatever the screen makes anew under them, the focus stays on the
// pressed button, dimmed while what it started works. "Scan" is the same button as "Scan again", so a reader
// is told nothing of it, neither as the run starts and ends nor as the forecast and the background items come
// in after it; a card's button made anew in place of the pressed one is told once.
TEST_F(KeyboardFlowTest, SmartCaresButtonsPressedByKeysKeepTheFocusWhileTheScreenIsMadeAnew) {
    makeThreeSafeCaches(home);
    window();
    drainEvents();
    SmartCareModel& smartCare = model().smartCareModel();
    struct Case {
        const char* pressed;
        bool held;         // the run's scanners are held, so the screen is seen while it runs
        const char* after; // where the focus is once it is over
        bool acts;         // and whether that button acts then
        const char* heard; // all a reader is told from the press on
    };
    const Case cases[] = {
        {"Scan", true, "Scan again", true, ""},
        {"Scan again", false, "Scan again", true, ""},
        // Nothing is left to clean: the button made in its place stays dimmed until the next scan.
        {"Clean now: Cleanup", false, "Clean now: Cleanup", false, "Clean now: Cleanup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        ASSERT_TRUE(tabTo(named(c.pressed)));
        std::optional<HeldScanners> held;
        if (c.held) {
            held.emplace();
        }
        QSignalSpy runs(&smartCare, &SmartCareModel::smartCareRunningChanged);
        QSignalSpy summaries(&smartCare, &SmartCareModel::smartCareChanged);
        HeardEvents heard;
        press(Qt::Key_Space);
        if (held) {
            ASSERT_TRUE(processUntil([&] { return smartCare.smartCareRunning(); }));
            drainEvents();
            ASSERT_NE(focused(), nullptr);
            EXPECT_EQ(focusedName(), c.pressed) << focusNames(heard);
            EXPECT_FALSE(focused()->isEnabled()) << "busy, the scan's button keeps the focus dimmed";
            EXPECT_EQ(focusNames(heard), "");
            held->release();
        }
        ASSERT_TRUE(processUntil(
            [&] { return (runs.count() >= 2 || summaries.count() >= 1) && !smartCare.smartCareRunning(); }));
        ASSERT_TRUE(waitUntilIdle(model()));
        // What the model tells after a run, whenever it comes: the forecast and the background items.
        ASSERT_TRUE(await(model().refreshBasics()));
        ASSERT_TRUE(await(model().protectionModel().loadPersistence()));
        drainEvents();
        ASSERT_NE(focused(), nullptr);
        EXPECT_TRUE(window().screen()->isAncestorOf(focused())) << focusedName();
        EXPECT_EQ(focusedName(), c.after);
        EXPECT_EQ(focused()->isEnabled(), c.acts);
        EXPECT_EQ(focusNames(heard), c.heard);
    }
}

// Update pressed by keys greys out while its package updates and keeps the focus, dimmed, where it stands:
// the next package's Update never takes it. The feeds checked again after it tell nothing while the list
// stays in sight; then the same package's Update acts again, or, where it was updated and is no longer
// listed, the Update of the package now in its place takes the focus, told once.
TEST_F(KeyboardFlowTest, UpdateByKeysKeepsTheFocusOnItsPackageThroughTheCheckAfterIt) {
    const std::shared_ptr<void> letGo = heldBrew({"alpha", "beta", "gamma"});
    UpdaterScreen* screen = updaterByKeys("Homebrew:gamma");
    ASSERT_NE(screen, nullptr);
    AppsModel& apps = model().appsModel();
    struct Case {
        const char* what;
        bool fails;
        std::string after; // where the focus is once the check after the update is over
        std::string heard; // all a reader is told from the press on
    };
    const Case cases[] = {
        {"the update fails: beta is still listed", true, "Update beta", ""},
        {"beta updated: the package now in its place", false, "Update gamma", "Update gamma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        markBrew("upgrade-fails", c.fails);
        markBrew("upgrade-may-finish-beta", false);
        markBrew("checks-held", true);
        ASSERT_TRUE(tabTo([](QWidget* w) { return w->accessibleName().startsWith("Update "); }));
        press(Qt::Key_Home);
        press(Qt::Key_Down);
        ASSERT_EQ(focusedName(), "Update beta");
        QWidget* pressed = focused();
        HeardEvents heard;
        press(Qt::Key_Space);
        ASSERT_TRUE(processUntil([&] { return !apps.updatesInProgress().empty(); }));
        drainEvents();
        EXPECT_EQ(focused(), pressed) << focusedName();
        EXPECT_FALSE(pressed->isEnabled()) << "busy, Update keeps the focus dimmed";
        EXPECT_EQ(focusNames(heard), "");
        markBrew("upgrade-may-finish-beta", true);
        ASSERT_TRUE(processUntil([&] { return apps.updatesLoading(); }));
        drainEvents();
        EXPECT_EQ(focused(), pressed) << focusedName();
        EXPECT_TRUE(inSight(pressed)) << "the list stays in sight while the feeds are checked again";
        EXPECT_EQ(focusNames(heard), "");
        markBrew("checks-held", false);
        ASSERT_TRUE(processUntil([&] { return apps.updatesInProgress().empty() && !apps.updatesLoading(); }));
        drainEvents();
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focusedName(), c.after);
        EXPECT_TRUE(focused()->isEnabled());
        EXPECT_EQ(focused() == pressed, c.fails) << "the same package's button, not one made anew";
        EXPECT_EQ(focusNames(heard), c.heard);
    }
}

// Two updates in flight, the second pressed by keys during the check after the first. As that check ends, the
// first package leaves the list and the second, still updating, moves up into its place: its Update keeps the
// focus, dimmed, and nothing is told with no key pressed, also where the check finds a newer version of the
// second package, which its row shows where it stands. Once the second is updated and leaves the list, the
// Update of the package now in its place takes the focus, told once.
TEST_F(KeyboardFlowTest, TwoUpdatesInFlightKeepTheFocusOnThePackageStillUpdating) {
    const std::shared_ptr<void> letGo =
        heldBrew({"formula-00", "formula-01", "formula-02", "formula-03", "formula-04", "formula-05"});
    UpdaterScreen* screen = updaterByKeys("Homebrew:formula-05");
    ASSERT_NE(screen, nullptr);
    AppsModel& apps = model().appsModel();
    const auto id = [](const std::string& name) {
        return "Homebrew:" + name;
    };
    struct Case {
        const char* what;
        std::string first;  // the package updated first, the first listed
        std::string second; // the one after it, pressed during the check after the first
        std::string next;   // the one after that
        bool newer;         // the check after the first finds a newer version of the second
    };
    const Case cases[] = {
        {"the row above it goes", "formula-00", "formula-01", "formula-02", false},
        {"a newer version found, shown in its row", "formula-02", "formula-03", "formula-04", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tabTo([](QWidget* w) { return w->accessibleName().startsWith("Update "); }));
        press(Qt::Key_Home);
        ASSERT_EQ(focusedName(), "Update " + c.first);
        markBrew("checks-held", true);
        markBrew("newer-" + c.second, c.newer);
        HeardEvents heard;
        press(Qt::Key_Space);
        ASSERT_TRUE(processUntil([&] { return apps.updatesInProgress().count(id(c.first)) > 0; }));
        markBrew("upgrade-may-finish-" + c.first, true);
        ASSERT_TRUE(processUntil([&] { return apps.updatesLoading(); }));
        drainEvents();
        EXPECT_EQ(focusNames(heard), "");
        press(Qt::Key_Down);
        ASSERT_EQ(focusedName(), "Update " + c.second);
        QWidget* pressed = focused();
        heard.clear();
        press(Qt::Key_Space);
        ASSERT_TRUE(processUntil([&] { return apps.updatesInProgress().count(id(c.second)) > 0; }));
        drainEvents();
        EXPECT_FALSE(pressed->isEnabled()) << "busy, Update keeps the focus dimmed";
        // The check after the first ends: the first package leaves the list, the second stays at work.
        markBrew("checks-held", false);
        ASSERT_TRUE(processUntil([&] {
            return !apps.updatesLoading() && apps.updatesInProgress() == std::set<std::string>{id(c.second)};
        }));
        drainEvents();
        EXPECT_EQ(screen->row(id(c.first)), nullptr);
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focusedName(), "Update " + c.second);
        EXPECT_FALSE(focused()->isEnabled()) << "still updating, Update keeps the focus dimmed";
        EXPECT_EQ(focused(), pressed) << "the same package's button, not one made anew";
        ASSERT_NE(screen->row(id(c.second)), nullptr);
        EXPECT_EQ(screen->row(id(c.second))->accessibleDescription().toStdString(),
                  std::string(c.newer ? "1.0 → 2.1" : "1.0 → 2.0") + " · Homebrew");
        EXPECT_EQ(focusNames(heard), "") << "told with no key pressed";
        // The second updated: its row goes, and the package now in its place takes the focus.
        markBrew("upgrade-may-finish-" + c.second, true);
        ASSERT_TRUE(processUntil([&] {
            return apps.updatesInProgress().empty() && !apps.updatesLoading() &&
                   screen->row(id(c.second)) == nullptr;
        }));
        drainEvents();
        ASSERT_NE(focused(), nullptr);
        EXPECT_EQ(focusedName(), "Update " + c.next);
        EXPECT_TRUE(focused()->isEnabled());
        EXPECT_EQ(focusNames(heard), "Update " + c.next);
    }
}

// Settings' Remove pressed by keys takes its path off the list: the focus goes to the Remove of the path now
// in its place (the one after it, or the one before where it was the last), told once, and with no path left
// to the list's field; Tab goes on from there, never back to the window's first tab.
TEST_F(KeyboardFlowTest, RemovingAProtectedPathByKeysHandsTheFocusToThePathNowInItsPlace) {
    window();
    drainEvents();
    vz::AppConfig config = model().config();
    config.protectedPaths = {"~/Projects/alpha", "~/Projects/beta", "~/Projects/gamma"};
    ASSERT_TRUE(await(model().setConfig(config)));
    drainEvents();
    QTest::keyClick(focused() != nullptr ? focused() : &window(), Qt::Key_Comma, Qt::ControlModifier);
    drainEvents();
    auto* settings = window().findChild<SettingsWindow*>();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(processUntil([&] { return QApplication::activeWindow() == settings; }));
    auto* tabs = settings->findChild<QTabBar*>();
    ASSERT_TRUE(tabTo([&](QWidget* w) { return w == tabs; }));
    press(Qt::Key_Right);
    ASSERT_EQ(tabs->currentIndex(), 1);
    // What a reader calls the focused control.
    const auto spoken = [] {
        const auto* button = qobject_cast<QAbstractButton*>(focused());
        return focused() == nullptr                     ? std::string("nothing")
               : !focused()->accessibleName().isEmpty() ? focused()->accessibleName().toStdString()
               : button != nullptr                      ? button->text().toStdString()
                                                        : std::string("unnamed");
    };
    struct Case {
        const char* removed;
        std::string lands; // where the focus is once the path is gone
        std::string tab;   // and where Tab goes from there
    };
    const Case cases[] = {
        {"Remove ~/Projects/beta", "Remove ~/Projects/gamma", "~/path/to/folder"},
        {"Remove ~/Projects/gamma", "Remove ~/Projects/alpha", "~/path/to/folder"},
        {"Remove ~/Projects/alpha", "~/path/to/folder", "Add"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        ASSERT_TRUE(tabTo(named(c.removed)));
        const std::size_t before = model().config().protectedPaths.size();
        HeardEvents heard;
        press(Qt::Key_Space);
        ASSERT_TRUE(processUntil([&] { return model().config().protectedPaths.size() + 1 == before; }));
        drainEvents();
        EXPECT_EQ(spoken(), c.lands);
        EXPECT_EQ(focusNames(heard), c.lands);
        press(Qt::Key_Tab);
        EXPECT_EQ(spoken(), c.tab);
    }
}

// Uninstall pressed by keys greys out while it works and keeps the focus, dimmed; its plan then goes, and the
// page in its place ("Pick an app") holds the focus, which the window gives back once the result sheet is
// done with. A reader hears of no control of the window until then, and of that page once.
TEST_F(KeyboardFlowTest, UninstallByKeysKeepsTheFocusInItsScreenWhileItWorksAndAfterTheResultSheet) {
    appTools();
    AppsFixture apps{home};
    UninstallerScreen* screen = uninstallerWithAppPicked("Foo");
    ASSERT_TRUE(screen);
    ASSERT_TRUE(tabTo(button("Uninstall")));
    HeardEvents heard;
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return screen->resultSheet() != nullptr; }));
    ASSERT_TRUE(waitUntilIdle(model()));
    ASSERT_TRUE(processUntil([&] { return screen->resultSheet()->isVisible(); }));
    drainEvents();
    QSet<const QObject*> sheet{screen->resultSheet()};
    for (const QObject* part : screen->resultSheet()->findChildren<QObject*>()) {
        sheet << part;
    }
    EXPECT_EQ(focusNamesBut(heard, sheet), "") << "while the sheet shows";
    press(Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return closed(screen->resultSheet()); }));
    ASSERT_TRUE(backInTheWindow());
    drainEvents();
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(screen->isAncestorOf(focused())) << focusedName();
    EXPECT_EQ(focusedName(), "Pick an app");
    EXPECT_EQ(focusNamesBut(heard, sheet), "Pick an app");
    EXPECT_FALSE(vz::FS::exists(apps.foo));
}

// Restore by Return in Undo & History: the sessions are listed anew, and the row the user was on is current
// again by what it shows, or, where it went, the row now in its place, with the focus ring, told once; the
// arrows go on from there.
TEST_F(KeyboardFlowTest, ARestoreByReturnKeepsTheCurrentSessionRowOrTheOneNowInItsPlace) {
    struct Case {
        const char* what;
        std::vector<Qt::Key> toRow;                          // from the first session
        std::vector<const char*> restored;                   // the files back in Documents
        std::function<bool(const SessionListModel&)> listed; // the sessions listed anew
        std::string current;                                 // the current row after the restore
        std::string up, down; // the current row after Up, then after Down from there
    };
    const Case cases[] = {
        {"Restore all of Beta: Gamma takes its place",
         {Qt::Key_Down},
         {"Beta-1.txt", "Beta-2.txt"},
         [](const SessionListModel& rows) { return rows.rowCount() == 2; },
         "Schedule: Gamma",
         "Schedule: Alpha",
         "Schedule: Gamma"},
        {"one of Beta's two files: the other takes its place",
         {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down},
         {"Beta-1.txt"},
         [](const SessionListModel& rows) {
             return rows.rowCount() == 3 && rows.rowCount(rows.index(1, 0)) == 1;
         },
         "~/Documents/Beta-2.txt",
         "Schedule: Beta",
         "~/Documents/Beta-2.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            vz::Quarantine store(home.paths());
            std::filesystem::remove_all(home.path("Documents"));
            for (const auto& session : store.sessions()) {
                store.purge(session.id);
            }
            const auto now = std::chrono::system_clock::now();
            int age = 0;
            for (const char* rule : {"Alpha", "Beta", "Gamma"}) {
                auto session =
                    store.beginSession(vz::TriggerSource::schedule(rule), 7, now - std::chrono::hours(++age));
                const int files = std::string(rule) == "Beta" ? 2 : 1;
                for (int k = 1; k <= files; ++k) {
                    const std::string name = std::string(rule) + "-" + std::to_string(k) + ".txt";
                    store.add(home.fileWithText("Documents/" + name, name), 16,
                              vz::CleanCategory::oldDownloads, session);
                }
                store.dropIfEmpty(session);
            }
        }
        // A fresh visit shows what the quarantine holds now.
        window();
        model().setSection(SidebarItem::smartCare);
        drainEvents();
        model().setSection(SidebarItem::quarantine);
        ASSERT_TRUE(await(model().open(SidebarItem::quarantine)));
        drainEvents();
        auto* screen = shownScreen<UndoHistoryScreen>();
        ASSERT_TRUE(screen);
        ASSERT_TRUE(processUntil([&] { return screen->sessionModel()->rowCount() == 3; }));
        QTreeView* list = screen->sessionsList();
        ASSERT_TRUE(tabTo([&](QWidget* w) { return w == list; }));
        press(Qt::Key_Home);
        for (const Qt::Key key : c.toRow) {
            press(key);
        }
        HeardEvents heard;
        press(Qt::Key_Return);
        ASSERT_TRUE(processUntil([&] {
            return std::all_of(c.restored.begin(), c.restored.end(), [&](const char* name) {
                return vz::FS::exists(home.path(std::string("Documents/") + name));
            });
        }));
        ASSERT_TRUE(waitUntilIdle(model()));
        ASSERT_TRUE(processUntil([&] { return c.listed(*screen->sessionModel()); }));
        drainEvents();
        const auto current = [&] {
            return list->currentIndex().data().toString().toStdString();
        };
        EXPECT_EQ(focused(), list);
        EXPECT_EQ(current(), c.current);
        EXPECT_EQ(focusNames(heard), c.current);
        press(Qt::Key_Up);
        EXPECT_EQ(current(), c.up);
        press(Qt::Key_Down);
        EXPECT_EQ(current(), c.down);
    }
}

// Maintenance entered from the sidebar by Return: its first Run takes the focus, told once, and keeps it
// while the reading the section's opening started comes in; at the window's usual size and at its smallest.
TEST_F(KeyboardFlowTest, MaintenanceEnteredByReturnKeepsTheFocusOnItsFirstRun) {
    window();
    drainEvents();
    for (const QSize size : {QSize(1280, 800), window().minimumSize()}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        window().resize(size);
        // The section chosen in the sidebar (the letters typed there in one test make one word).
        model().setSection(SidebarItem::maintenance);
        drainEvents();
        ASSERT_TRUE(tabTo([&](QWidget* w) { return w == window().sidebar()->list(); }));
        HeardEvents heard;
        press(Qt::Key_Return);
        ASSERT_TRUE(await(model().protectionModel().loadPerformance()));
        drainEvents();
        EXPECT_EQ(focusedName(), "Run Free up inactive memory");
        EXPECT_EQ(focusNames(heard), "Run Free up inactive memory");
    }
}

// With the keyboard on a process's Quit, the Settings window opened and closed by keys: the main window's
// focus is on that Quit again, or, where the process left the list meanwhile, on the one of the row now in
// its place; told once, as the window is active again.
TEST_F(KeyboardFlowTest, AProcessThatLeavesWhileSettingsIsOpenHandsTheFocusToTheRowNowInItsPlace) {
    struct Case {
        const char* meanwhile;
        std::vector<std::pair<std::int64_t, const char*>> rows;
        const char* back; // the focus once Settings is closed
    };
    const Case cases[] = {
        {"the same processes", {{4101, "alpha"}, {4102, "beta"}, {4103, "gamma"}}, "Quit alpha"},
        {"alpha gone", {{4102, "beta"}, {4103, "gamma"}}, "Quit beta"},
    };
    window();
    drainEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        listProcesses({{4101, "alpha"}, {4102, "beta"}, {4103, "gamma"}});
        model().setSection(SidebarItem::smartCare);
        drainEvents();
        model().setSection(SidebarItem::performance);
        ASSERT_TRUE(await(model().open(SidebarItem::performance)));
        drainEvents();
        auto* table = window().screen()->findChild<QAbstractItemView*>(QStringLiteral("processTable"));
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(processUntil([&] { return table->model()->rowCount() == 3; }));
        drainEvents();
        ASSERT_TRUE(tabTo(named("Quit alpha")));
        QTest::keyClick(focused(), Qt::Key_Comma, Qt::ControlModifier);
        drainEvents();
        ASSERT_NE(QApplication::activeWindow(), &window()) << "Settings is not in front";
        listProcesses(c.rows);
        ASSERT_TRUE(await(model().protectionModel().loadPerformance()));
        drainEvents();
        ASSERT_EQ(table->model()->rowCount(), static_cast<int>(c.rows.size()));
        HeardEvents heard;
        press(Qt::Key_Escape);
        ASSERT_TRUE(backInTheWindow());
        drainEvents();
        EXPECT_EQ(focusedName(), c.back);
        EXPECT_EQ(focusNames(heard), c.back);
    }
}

// Rescan pressed by keys keeps the focus, dimmed, while its scan runs, and nothing is told; then the list of
// what it found takes it, told once: no page that shows for a moment, and no row before its list.
TEST_F(KeyboardFlowTest, RescanByKeysTellsOnlyTheListThatShowsWhatItFound) {
    cache("com.example.big", 400'000);
    CleanupScreen* screen = openSystemJunkScanned();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(tabTo(button("Rescan")));
    QWidget* rescan = focused();
    std::optional<HeldScanners> held(std::in_place);
    HeardEvents heard;
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return !model().cleanupModel().scanningCategories().empty(); }));
    drainEvents();
    EXPECT_EQ(focused(), rescan);
    EXPECT_FALSE(rescan->isEnabled());
    EXPECT_EQ(focusNames(heard), "");
    held.reset();
    ASSERT_TRUE(processUntil([&] { return model().cleanupModel().scanningCategories().empty(); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    drainEvents();
    EXPECT_EQ(focused(), screen->list());
    EXPECT_EQ(focusNames(heard), "Results");
}

} // namespace
} // namespace kelvara::test
