// The main flows worked from the keyboard alone: every step is a key press on whatever has the focus, as a
// user who never touches the pointer would work them.

#include "App/AppTestApps.hpp"
#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Screens/Apps/AppsLists.hpp"
#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"
#include "KelvaraApp/Screens/Automation/RuleEditor.hpp"
#include "KelvaraApp/Screens/Automation/SchedulesScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderScreen.hpp"
#include "KelvaraApp/Shell/Sidebar.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace kelvara::test {
namespace {

// A dialog closed: gone, or hidden until its deferred deletion.
bool closed(const QWidget* dialog) {
    return dialog == nullptr || !dialog->isVisible();
}

using namespace std::chrono_literals;

class KeyboardFlowTest : public GuiTest {
protected:
    // A cache folder big enough to be offered and old enough not to be in use.
    std::string cache(const std::string& name, std::int64_t size) {
        const std::string folder = home.folder("Library/Caches/" + name);
        vz::test::TestHome::setAge(home.file("Library/Caches/" + name + "/data.bin", size), 48h);
        vz::test::TestHome::setAge(folder, 48h);
        return folder;
    }

    static QWidget* focused() { return QApplication::focusWidget(); }

    // One key pressed on whatever has the focus (the active window when nothing has).
    void press(Qt::Key key) {
        QWidget* target = focused();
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
        for (const QChar letter : typed) {
            QTest::keyClick(sections, letter.toLatin1());
            drainEvents();
        }
        return model().section() == section;
    }
    static std::function<bool(QWidget*)> button(const QString& text) {
        return [text](QWidget* w) {
            const auto* pressable = qobject_cast<QAbstractButton*>(w);
            return pressable != nullptr && pressable->text() == text;
        };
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
    vz::Quarantine store(home.paths());
    auto session = store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
    std::vector<std::string> originals;
    for (const char* name : {"a.txt", "b.txt"}) {
        originals.push_back(home.fileWithText(std::string("Documents/") + name, name));
        store.add(originals.back(), 16, vz::CleanCategory::oldDownloads, session);
    }
    store.dropIfEmpty(session);
    const auto back = [&] {
        int count = 0;
        for (const auto& path : originals) {
            count += vz::FS::exists(path) ? 1 : 0;
        }
        return count;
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

} // namespace
} // namespace kelvara::test
