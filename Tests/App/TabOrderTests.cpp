// Tab walks every screen as a reader does: each control a user can work reached once, top to bottom and
// left to right (a list is one stop), and Shift-Tab walks the same round backwards.

#include "App/AppTestApps.hpp"
#include "App/Support/FakeProcesses.hpp"
#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Setup/OnboardingSheet.hpp"
#include "KelvaraApp/Shell/ReadingOrder.hpp"
#include "KelvaraApp/Shell/Sidebar.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <iostream>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvara::test {
namespace {

// The row of `view` whose cell widget holds `widget`; -1 when none does.
int rowHolding(const QAbstractItemView* view, const QWidget* widget) {
    const QAbstractItemModel* rows = view->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        for (int column = 0; column < rows->columnCount(); ++column) {
            const QWidget* cell = view->indexWidget(rows->index(row, column));
            if (cell != nullptr && (cell == widget || cell->isAncestorOf(widget))) {
                return row;
            }
        }
    }
    return -1;
}

// A control in a row of a list other than the one Tab reaches: the arrows reach it from that row's own.
bool inAnotherRow(const QWidget* widget) {
    for (const QWidget* cell = widget; cell != nullptr && cell->parentWidget() != nullptr;
         cell = cell->parentWidget()) {
        const auto* view = qobject_cast<const QAbstractItemView*>(cell->parentWidget()->parentWidget());
        if (view != nullptr && view->viewport() == cell->parentWidget()) {
            return rowHolding(view, widget) != ListFocus::tabRow(view);
        }
    }
    return false;
}

// A control a user works, as opposed to a part of one (a spin box's field, a combo box's list, a header)
// or a container.
bool partOfAnother(const QWidget* widget, const QWidget* window) {
    for (const QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(up) || qobject_cast<const QComboBox*>(up) ||
            qobject_cast<const QTabBar*>(up) || qobject_cast<const QLineEdit*>(up) ||
            qobject_cast<const QMenuBar*>(up)) {
            return true;
        }
    }
    // Of a group that holds one choice (a segmented control), Tab reaches the chosen button and the arrows
    // the others.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
        button != nullptr && button->isCheckable() && !button->isChecked() &&
        (button->autoExclusive() || (button->group() != nullptr && button->group()->exclusive()))) {
        return true;
    }
    return widget->focusProxy() != nullptr || qobject_cast<const QScrollBar*>(widget) ||
           qobject_cast<const QHeaderView*>(widget) || qobject_cast<const QMenuBar*>(widget);
}

bool announcedAsControl(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    if (node == nullptr) {
        return false;
    }
    switch (node->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

bool interactive(QWidget* widget, const QWidget* window) {
    if (!widget->isVisible() || !widget->isEnabled() || widget->window() != window ||
        partOfAnother(widget, window) || inAnotherRow(widget)) {
        return false;
    }
    // A drawing on a control that takes the click itself (a card's chevron) is not a control.
    if (widget->testAttribute(Qt::WA_TransparentForMouseEvents) && widget->focusPolicy() == Qt::NoFocus) {
        return false;
    }
    return (widget->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton*>(widget) ||
           qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget) ||
           qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
           announcedAsControl(widget);
}

QRect placeIn(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

QString describe(const QWidget* widget) {
    QString text;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    }
    if (text.isEmpty()) {
        text = widget->accessibleName();
    }
    return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(widget->metaObject()->className()), text);
}

// The first pair of `round` (taken as a circle starting at `start`) read in the wrong order, or empty.
QString misordered(const QList<QWidget*>& round, int start, const QWidget* window) {
    const int n = static_cast<int>(round.size());
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            QWidget* earlier = round[(start + i) % n];
            QWidget* later = round[(start + j) % n];
            if (readBefore(placeIn(later, window), placeIn(earlier, window))) {
                return describe(later) + " is read before " + describe(earlier) + " but reached after it";
            }
        }
    }
    return {};
}

// The stops of a Tab round a user could not see or a reader could not name.
QStringList unnamedOrUnseen(const QList<QWidget*>& round) {
    QStringList faults;
    for (QWidget* stop : round) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(stop);
        if (!stop->isVisible() || node == nullptr || node->text(QAccessible::Name).trimmed().isEmpty()) {
            faults << describe(stop) + (stop->isVisible() ? QStringLiteral(" has no name")
                                                          : QStringLiteral(" is not shown"));
        }
    }
    return faults;
}

// Whether the focus is on `view` or on a control in one of its rows.
bool focusWithin(const QAbstractItemView* view) {
    const QWidget* at = QApplication::focusWidget();
    return at != nullptr && (at == view || view->isAncestorOf(at));
}

// Where Tab enters `view`: the list itself, or else the first control in its rows that Tab reaches.
QWidget* entryOf(const QAbstractItemView* view) {
    if (view->focusPolicy() & Qt::TabFocus) {
        return const_cast<QAbstractItemView*>(view);
    }
    const QAbstractItemModel* rows = view->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        for (int column = 0; column < rows->columnCount(); ++column) {
            QWidget* cell = view->indexWidget(rows->index(row, column));
            for (QWidget* control : cell != nullptr ? cell->findChildren<QWidget*>() : QList<QWidget*>()) {
                if ((control->focusPolicy() & Qt::TabFocus) && control->isVisibleTo(cell)) {
                    return control;
                }
            }
        }
    }
    return nullptr;
}

// Whether `widget` is a list or a control in one of its rows.
bool inList(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (qobject_cast<const QAbstractItemView*>(at) != nullptr) {
            return true;
        }
    }
    return false;
}

// Homebrew's answer of what is out of date: `formulae` formulae and `casks` casks, formula-01 on and cask-01
// on.
std::string outdated(int formulae, int casks) {
    const auto records = [](const char* kind, int count) {
        std::string list;
        for (int k = 1; k <= count; ++k) {
            list += (k > 1 ? "," : "") + std::string("{\"name\":\"") + kind + "-" + (k < 10 ? "0" : "") +
                    std::to_string(k) + "\",\"installed_versions\":[\"1.0\"],\"current_version\":\"2.0\"}";
        }
        return list;
    };
    return "{\"formulae\":[" + records("formula", formulae) + "],\"casks\":[" + records("cask", casks) + "]}";
}

class TabOrderTest : public GuiTest {
protected:
    ~TabOrderTest() override { vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt); }

    // Presses `key` on the focused widget until the focus is back on `start`; every widget it passed.
    QList<QWidget*> walk(QWidget* start, Qt::Key key, int limit) {
        QList<QWidget*> round{start};
        for (int k = 0; k < limit; ++k) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at != nullptr ? at : &window(), key);
            drainEvents();
            at = QApplication::focusWidget();
            if (at == start || at == nullptr) {
                break;
            }
            round << at;
        }
        return round;
    }
};

TEST_F(TabOrderTest, TabReachesEveryControlOfEveryScreenOnceInReadingOrderAndShiftTabWalksBack) {
    window();
    for (const SidebarItem section : allSidebarItems) {
        SCOPED_TRACE(rawValue(section));
        model().setSection(section);
        drainEvents();
        ASSERT_TRUE(waitUntilIdle(model()));
        drainEvents();
        QList<QWidget*> controls;
        for (QWidget* widget : window().findChildren<QWidget*>()) {
            if (interactive(widget, &window())) {
                controls << widget;
            }
        }
        QWidget* start = window().sidebar()->list();
        start->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), start);
        const int limit = 3 * static_cast<int>(controls.size()) + 10;
        const QList<QWidget*> forward = walk(start, Qt::Key_Tab, limit);

        // Each control once; nothing left out.
        QStringList faults;
        for (QWidget* control : controls) {
            const auto times = std::count(forward.begin(), forward.end(), control);
            if (times != 1) {
                faults << describe(control) + QStringLiteral(" reached %1 times").arg(times);
            }
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
        EXPECT_TRUE(unnamedOrUnseen(forward).isEmpty()) << unnamedOrUnseen(forward).join("\n").toStdString();
        // In reading order, once the round is cut where it wraps.
        QString order;
        for (int cut = 0; cut < forward.size(); ++cut) {
            order = misordered(forward, cut, &window());
            if (order.isEmpty()) {
                break;
            }
        }
        EXPECT_TRUE(order.isEmpty()) << order.toStdString();
        // Shift-Tab: the same round the other way.
        QList<QWidget*> backward = walk(start, Qt::Key_Backtab, limit);
        std::reverse(backward.begin() + 1, backward.end());
        EXPECT_EQ(backward, forward);
    }
}

TEST_F(TabOrderTest, TabAndCtrlTabLeaveEveryListAndTableHoldingRowsBothWaysAndTheArrowsMoveWithin) {
    // Rows in the lists: results to clean, quarantined sessions, the activity log, apps, updates, and a busy
    // machine's processes.
    const std::string cache = home.folder("Library/Caches/com.example.browser");
    vz::test::TestHome::setAge(home.file("Library/Caches/com.example.browser/data.bin", 400'000),
                               std::chrono::hours(48));
    vz::test::TestHome::setAge(cache, std::chrono::hours(48));
    {
        vz::Quarantine store(home.paths());
        for (const char* name : {"Documents/notes.txt", "Documents/older.txt"}) {
            auto session =
                store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
            store.add(home.fileWithText(name, "notes"), 5, vz::CleanCategory::oldDownloads, session);
            store.dropIfEmpty(session);
        }
    }
    std::vector<vz::AuditEntry> entries;
    for (int k = 0; k < 12; ++k) {
        entries.push_back(
            vz::AuditEntry::make("delete", home.path("Downloads/old-" + std::to_string(k) + ".dmg"), 5,
                                 vz::CleanCategory::oldDownloads, vz::TriggerSource::manual(), true));
    }
    vz::AuditLog(home.paths()).append(entries);
    tools.addScript("brew", "case \"$1\" in\n"
                            "outdated) printf '%s' '{\"formulae\":[{\"name\":\"wget\",\"installed_versions\":"
                            "[\"1.4.2\"],\"current_version\":\"1.5.0\"},{\"name\":\"jq\",\"installed_"
                            "versions\":[\"1.6\"],\"current_version\":\"1.7\"}],\"casks\":[]}' ;;\n"
                            "esac\n");
    std::vector<std::string> processes;
    for (int k = 0; k < 61; ++k) {
        processes.push_back(psLine(5000 + k, 90000 - k, login(), "/bin/process-" + std::to_string(k)));
    }
    fakePs(tools, home, processes);
    for (const char* tool : {"osascript", "launchctl", "pkgutil"}) {
        tools.add(tool, "");
    }
    tools.add("codesign", "", 1, "code object is not signed at all");
    AppsFixture apps{home};
    window();

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
    };
    const Key keys[] = {{Qt::Key_Tab, Qt::NoModifier, "Tab"},
                        {Qt::Key_Backtab, Qt::ShiftModifier, "Shift+Tab"},
                        {Qt::Key_Tab, Qt::ControlModifier, "Ctrl+Tab"},
                        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Tab"}};
    QStringList met;
    for (const SidebarItem section : allSidebarItems) {
        SCOPED_TRACE(rawValue(section));
        ASSERT_TRUE(await(model().open(section)));
        ASSERT_TRUE(waitUntilIdle(model()));
        drainEvents();
        // A screen that keeps a list on a page of its own (the activity log) is walked on each page.
        QList<QWidget*> pages{nullptr};
        if (QWidget* log = findByText(window().screen(), "Activity log")) {
            pages << log;
        }
        for (QWidget* page : pages) {
            if (page != nullptr) {
                click(page);
                drainEvents();
            }
            for (QAbstractItemView* view : visibleWidgets<QAbstractItemView>(&window())) {
                if (view == window().sidebar()->list() || qobject_cast<QHeaderView*>(view) != nullptr ||
                    view->model() == nullptr || view->model()->rowCount() == 0) {
                    continue;
                }
                const QString name = view->accessibleName();
                SCOPED_TRACE(name.toStdString());
                met << name;
                QWidget* entry = entryOf(view);
                ASSERT_NE(entry, nullptr);
                for (const Key& key : keys) {
                    entry->setFocus(Qt::TabFocusReason);
                    ASSERT_TRUE(focusWithin(view));
                    int presses = 0;
                    for (; presses < 4 && focusWithin(view); ++presses) {
                        QTest::keyClick(QApplication::focusWidget(), key.key, key.modifiers);
                        drainEvents();
                    }
                    EXPECT_FALSE(focusWithin(view)) << key.name << " still in the list after " << presses;
                }
                // Down moves within: to the next row, or the same control of the next row.
                if (view->model()->rowCount() < 2) {
                    continue;
                }
                entry->setFocus(Qt::TabFocusReason);
                const QModelIndex current = view->currentIndex();
                QTest::keyClick(entry, Qt::Key_Down);
                drainEvents();
                ASSERT_TRUE(focusWithin(view)) << "Down left the list";
                if (entry == view) {
                    EXPECT_NE(view->currentIndex(), current);
                } else {
                    EXPECT_EQ(QApplication::focusWidget()->objectName(), entry->objectName());
                    EXPECT_EQ(rowHolding(view, QApplication::focusWidget()), rowHolding(view, entry) + 1);
                }
            }
        }
    }
    for (const char* name : {"Quarantine sessions", "Activity log", "Processes", "Updates", "Apps"}) {
        EXPECT_TRUE(met.contains(name)) << name << " was not met with rows: " << met.join(", ").toStdString();
    }
}

TEST_F(TabOrderTest, EverySectionIsAShortTabRoundAtEverySizeHoweverManyRowsItsListsHold) {
    // Rows enough to fill every list well past the window: rules, processes and updates; and a Smart Care
    // summary, whose cards at the smallest size go on below the window.
    std::vector<vz::ScheduleRule> rules;
    for (int k = 0; k < 24; ++k) {
        rules.emplace_back(QStringLiteral("Rule number %1").arg(k, 2, 10, QLatin1Char('0')).toStdString(),
                           vz::ScheduleTrigger::daily(3, 0), std::vector<vz::CleanCategory>{});
    }
    vz::RuleStore(home.paths()).save(rules);
    std::vector<std::string> processes;
    for (int k = 0; k < 61; ++k) {
        processes.push_back(psLine(5000 + k, 90000 - k, login(), "/bin/process-" + std::to_string(k)));
    }
    fakePs(tools, home, processes);
    tools.addScript("brew", "case \"$1\" in\noutdated) printf '%s' '" + outdated(20, 10) + "' ;;\nesac\n");
    for (const char* tool : {"osascript", "launchctl", "pkgutil"}) {
        tools.add(tool, "");
    }
    tools.add("codesign", "", 1, "code object is not signed at all");
    vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
    for (int k = 0; k < 20; ++k) {
        const std::string label = "com.example.agent-" + std::to_string(k);
        userLaunchAgent(home, label, home.fileWithText("bin/" + label, "#!/bin/sh\n"));
    }
    window();
    ASSERT_TRUE(await(model().smartCareModel().runSmartCare()));
    ASSERT_TRUE(waitUntilIdle(model()));

    // However many stops a screen has, a round of Tab from the sidebar comes back to it within this many
    // presses: a list is one place in the round, whatever it holds.
    constexpr int bound = 25;
    struct Walk {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool controlInLists; // Ctrl held wherever the focus is in a list, which it leaves as without it
    };
    const Walk walks[] = {{"Tab", Qt::Key_Tab, Qt::NoModifier, false},
                          {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, false},
                          {"Ctrl+Tab in lists", Qt::Key_Tab, Qt::NoModifier, true},
                          {"Ctrl+Shift+Tab in lists", Qt::Key_Backtab, Qt::ShiftModifier, true}};
    QWidget* sidebar = window().sidebar()->list();
    for (const QSize size : {QSize(1280, 800), window().minimumSize()}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        window().resize(size);
        drainEvents();
        ASSERT_EQ(window().size(), size);
        for (const SidebarItem section : allSidebarItems) {
            SCOPED_TRACE(rawValue(section));
            model().setSection(section);
            ASSERT_TRUE(await(model().open(section)));
            ASSERT_TRUE(waitUntilIdle(model()));
            drainEvents();
            for (const Walk& walk : walks) {
                SCOPED_TRACE(walk.name);
                sidebar->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), sidebar);
                QStringList passed;
                QStringList unseen;
                int presses = 0;
                while (presses < bound) {
                    QWidget* at = QApplication::focusWidget();
                    ASSERT_NE(at, nullptr)
                        << "the focus went nowhere after " << passed.join(", ").toStdString();
                    const bool control = walk.controlInLists && inList(at);
                    QTest::keyClick(at, walk.key,
                                    walk.modifiers | (control ? Qt::ControlModifier : Qt::NoModifier));
                    drainEvents();
                    ++presses;
                    at = QApplication::focusWidget();
                    if (at == sidebar) {
                        break;
                    }
                    if (at != nullptr) {
                        passed << describe(at);
                        if (!inSight(at)) {
                            unseen << describe(at);
                        }
                    }
                }
                EXPECT_EQ(QApplication::focusWidget(), sidebar)
                    << "not back at the sidebar after " << presses
                    << " presses: " << passed.join(", ").toStdString();
                EXPECT_TRUE(unseen.isEmpty()) << "out of sight: " << unseen.join(", ").toStdString();
            }
        }
    }
}

TEST_F(TabOrderTest, TheUpdatersRowButtonInTheTabRoundIsTheCurrentRowsAndTakesTheFocusInSight) {
    tools.addScript("brew", "case \"$1\" in\noutdated) printf '%s' '" + outdated(20, 10) + "' ;;\nesac\n");
    window();
    model().setSection(SidebarItem::updater);
    ASSERT_TRUE(await(model().open(SidebarItem::updater)));
    ASSERT_TRUE(waitUntilIdle(model()));
    drainEvents();
    auto* list = window().screen()->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(processUntil([&] { return list->model()->rowCount() == 30; }));
    drainEvents();
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        drainEvents();
    };
    const auto currentName = [&] {
        return list->currentIndex().data(Qt::AccessibleTextRole).toString().toStdString();
    };
    const auto focusName = [] {
        return QApplication::focusWidget() != nullptr
                   ? QApplication::focusWidget()->accessibleName().toStdString()
                   : std::string("nothing");
    };
    // The arrows on the list make the 15th formula current, far below the rows first in sight; Tab then
    // goes to its button, in sight, not to the button of a row scrolled away.
    list->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Home);
    ASSERT_EQ(currentName(), "cask-01");
    for (int k = 0; k < 24; ++k) {
        press(Qt::Key_Down);
    }
    ASSERT_EQ(currentName(), "formula-15");
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), "Update formula-15");
    EXPECT_TRUE(inSight(QApplication::focusWidget()));
    // Down on the button goes to the next row's; Shift-Tab back to the list finds that row current, and Tab
    // the same button again.
    press(Qt::Key_Down);
    EXPECT_EQ(focusName(), "Update formula-16");
    EXPECT_TRUE(inSight(QApplication::focusWidget()));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(currentName(), "formula-16");
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), "Update formula-16");
    // Up to the top and Tab: the first row's button, the list scrolled back to show it.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    press(Qt::Key_Home);
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), "Update cask-01");
    EXPECT_TRUE(inSight(QApplication::focusWidget()));
    // Page Down on the button goes a page of rows further, to a button in sight; Page Up comes back.
    press(Qt::Key_PageDown);
    EXPECT_GT(list->currentIndex().row(), 1);
    EXPECT_EQ(focusName(), "Update " + currentName());
    EXPECT_TRUE(inSight(QApplication::focusWidget()));
    press(Qt::Key_PageUp);
    EXPECT_EQ(focusName(), "Update cask-01");
}

TEST_F(TabOrderTest, TheArmedShredderIsWalkedLineByLineFromItsHeaderDown) {
    tools.add("launchctl", "");
    vz::ShredderSettings armed;
    armed.approved = true;
    armed.enabled = true;
    vz::ShredderStore(home.paths()).save(armed);
    window();
    model().setSection(SidebarItem::shredder);
    drainEvents();
    ASSERT_TRUE(waitUntilIdle(model()));
    drainEvents();
    QWidget* screen = window().screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(findByText(screen, "Armed"), nullptr);
    QWidget* start = window().sidebar()->list();
    start->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> round = walk(start, Qt::Key_Tab, 200);
    // The screen's stops as Tab reaches them: none on a line above one reached before it (one column of
    // cards under the header, read top to bottom, each line left to right).
    QList<QWidget*> stops;
    for (QWidget* stop : round) {
        if (screen->isAncestorOf(stop)) {
            stops << stop;
        }
    }
    ASSERT_GE(stops.size(), 10);
    QStringList faults;
    for (int i = 0; i < stops.size(); ++i) {
        for (int j = i + 1; j < stops.size(); ++j) {
            const QRect earlier = placeIn(stops[i], &window());
            const QRect later = placeIn(stops[j], &window());
            if (later.bottom() < earlier.top() || readBefore(later, earlier)) {
                faults << describe(stops[j]) + " is reached after " + describe(stops[i]);
            }
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

TEST_F(TabOrderTest, EveryTabStopOfTheOnboardingSheetIsShownAndNamedOnBothPages) {
    presentsOnboarding = true;
    window();
    drainEvents();
    auto* sheet = window().findChild<OnboardingSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(processUntil([&] { return sheet->isVisible(); }));
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    for (const int page : {0, 1}) {
        SCOPED_TRACE(page);
        if (page == 1) {
            click(sheet->mainButton());
            drainEvents();
            ASSERT_EQ(sheet->page(), 1);
        }
        QWidget* start = sheet->mainButton();
        start->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), start);
        const QList<QWidget*> round = walk(start, Qt::Key_Tab, 40);
        EXPECT_TRUE(unnamedOrUnseen(round).isEmpty()) << unnamedOrUnseen(round).join("\n").toStdString();
        if (page == 1) {
            EXPECT_TRUE(std::any_of(round.begin(), round.end(), [](QWidget* w) {
                return w->accessibleName() == "Back" || (qobject_cast<QAbstractButton*>(w) &&
                                                         qobject_cast<QAbstractButton*>(w)->text() == "Back");
            }));
        }
    }
}

TEST(ReadingOrder, TellsWhatIsReadFirst) {
    struct Case {
        QRect b, a;
        bool before;
    };
    const Case cases[] = {
        {{0, 0, 100, 20}, {0, 40, 100, 20}, true},    // above, same column
        {{0, 40, 100, 20}, {0, 0, 100, 20}, false},   // below
        {{0, 0, 50, 20}, {80, 0, 50, 20}, true},      // left, same line
        {{80, 0, 50, 20}, {0, 0, 50, 20}, false},     // right
        {{0, 0, 50, 20}, {80, 40, 50, 20}, false},    // another column and row: no order
        {{0, 0, 200, 600}, {250, 100, 80, 20}, true}, // a column on the left comes first
        {{250, 0, 80, 20}, {0, 40, 200, 600}, false}, // a top-right chip is not ordered against it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readBefore(c.b, c.a), c.before) << c.b.x() << "," << c.b.y() << " vs " << c.a.x();
    }
}

} // namespace
} // namespace kelvara::test
