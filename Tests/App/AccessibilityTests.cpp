// Every screen as a screen reader meets it: each control a person can use carries a name they would say,
// never a symbol's identifier, and the lists tell their rows and check states.

#include "App/AppTestApps.hpp"
#include "App/Support/FakeProcesses.hpp"
#include "App/Support/GuiHarness.hpp"
#include "App/Support/HeardEvents.hpp"
#include "App/Support/SmartCareFixture.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Screens/Apps/LeftoversPanel.hpp"
#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"
#include "KelvaraApp/Screens/Automation/InsightsScreen.hpp"
#include "KelvaraApp/Screens/Automation/RuleEditor.hpp"
#include "KelvaraApp/Screens/Automation/SchedulesScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Protection/ProtectionScreen.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryCard.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Shell/MenuBarExtra.hpp"
#include "KelvaraApp/Shell/MenuBarView.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/RiskBadge.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QChartView>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

bool interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
        return true;
    default:
        return false;
    }
}

// "shippingbox", "exclamationmark.triangle.fill": a drawing's identifier rather than words.
bool symbolIdentifier(const QString& name) {
    static const QRegularExpression dotted(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)+$"));
    return Symbols::has(name.toStdString()) || dotted.match(name).hasMatch();
}

// Every visible interactive element under `node` without a name a person would say, as "role 'name'".
void collectUnnamed(QAccessibleInterface* node, QStringList& faults, int depth = 0) {
    if (node == nullptr || depth > 60 || node->state().invisible) {
        return;
    }
    const QString name = node->text(QAccessible::Name).trimmed();
    // A control, or anything the focus can land on, says what it is; nothing at all (a decorative picture
    // included) is read out as a symbol's identifier.
    const bool control = interactive(node->role());
    if ((control && (name.isEmpty() || symbolIdentifier(name))) ||
        (node->state().focusable && name.isEmpty()) || Symbols::has(name.toStdString())) {
        QString where;
        if (QObject* object = node->object()) {
            where = QString::fromLatin1(object->metaObject()->className()) + " " + object->objectName();
        }
        faults << QStringLiteral("role %1 '%2' (%3)").arg(int(node->role())).arg(name, where);
    }
    for (int k = 0; k < node->childCount(); ++k) {
        collectUnnamed(node->child(k), faults, depth + 1);
    }
}

// Whether a button (or a switch) named `name` is under `node`; `met` gathers the buttons' names on the way.
bool hasButtonNamed(QAccessibleInterface* node, const QString& name, QStringList& met, int depth = 0) {
    if (node == nullptr || depth > 60) {
        return false;
    }
    if (node->role() == QAccessible::PushButton || node->role() == QAccessible::CheckBox) {
        met << node->text(QAccessible::Name);
        if (met.back() == name) {
            return true;
        }
    }
    for (int k = 0; k < node->childCount(); ++k) {
        if (hasButtonNamed(node->child(k), name, met, depth + 1)) {
            return true;
        }
    }
    return false;
}

// The rows a list shows now, in order: in a tree, the open ones' children too.
QModelIndexList shownRows(QAbstractItemView* view) {
    QModelIndexList rows;
    auto* tree = qobject_cast<QTreeView*>(view);
    QAbstractItemModel* model = view->model();
    if (tree != nullptr) {
        for (QModelIndex at = model->index(0, 0); at.isValid(); at = tree->indexBelow(at)) {
            rows << at;
        }
    } else {
        for (int row = 0; row < model->rowCount(); ++row) {
            rows << model->index(row, 0);
        }
    }
    return rows;
}

// What the rows of every list under `root` tell a screen reader, against what the list shows: each row
// named, never by a symbol, and the ticked and unticked rows announced as such.
void collectRowFaults(QWidget* root, QStringList& faults) {
    for (auto* view : root->findChildren<QAbstractItemView*>()) {
        if (!view->isVisible() || view->model() == nullptr || view->inherits("QHeaderView")) {
            continue;
        }
        QSet<QString> checked, unchecked, shownChecked, shownUnchecked;
        for (const QModelIndex& row : shownRows(view)) {
            const QVariant state = row.data(Qt::CheckStateRole);
            const QString name = row.data(Qt::AccessibleTextRole).toString().isEmpty()
                                     ? row.data(Qt::DisplayRole).toString()
                                     : row.data(Qt::AccessibleTextRole).toString();
            if (state.isValid() && (row.flags() & Qt::ItemIsUserCheckable)) {
                (state.toInt() == Qt::Checked ? shownChecked : shownUnchecked).insert(name);
            }
        }
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        for (int k = 0; list != nullptr && k < list->childCount(); ++k) {
            QAccessibleInterface* cell = list->child(k);
            if (cell == nullptr || cell->object() != nullptr || cell->role() == QAccessible::ColumnHeader ||
                cell->role() == QAccessible::RowHeader) {
                continue; // the view's own scroll bars and (hidden) header
            }
            const QString name = cell->text(QAccessible::Name).trimmed();
            if (name.isEmpty() && !cell->state().selectable && !cell->state().focusable) {
                continue; // a blank spacer row, not a row a user can reach
            }
            // A row may well be named by a bundle identifier ("com.example.browser"), never by a symbol.
            if (name.isEmpty() || Symbols::has(name.toStdString())) {
                faults
                    << QStringLiteral("%1: row %2 named '%3'").arg(view->accessibleName()).arg(k).arg(name);
            }
            if (cell->state().checkable) {
                (cell->state().checked ? checked : unchecked).insert(name);
            }
        }
        if (checked != shownChecked || unchecked != shownUnchecked) {
            faults << QStringLiteral("%1: announces %2 ticked and %3 unticked rows, shows %4 and %5")
                          .arg(view->accessibleName())
                          .arg(checked.size())
                          .arg(unchecked.size())
                          .arg(shownChecked.size())
                          .arg(shownUnchecked.size());
        }
    }
}

// What a reader cannot reach or tell apart under `root`: a control the focus can land on that is missing from
// its parent's children (the reader hears nothing when it is focused), a list without a name, buttons of
// one name, and a mark ("·") read out on its own.
void collectUnreachable(QWidget* root, QStringList& faults) {
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(root);
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus) ||
            widget->focusProxy() != nullptr) {
            continue;
        }
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        for (int depth = 0; node != nullptr && node != top && node->object() != root && depth < 60; ++depth) {
            QAccessibleInterface* up = node->parent();
            if (up == nullptr || up->indexOfChild(node) < 0) {
                faults << QStringLiteral("'%1' (%2) is not among the children of its parent")
                              .arg(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name),
                                   QString::fromLatin1(widget->metaObject()->className()));
                break;
            }
            node = up;
        }
    }
    for (auto* view : root->findChildren<QAbstractItemView*>()) {
        if (view->isVisible() && !view->inherits("QHeaderView") && view->accessibleName().isEmpty()) {
            faults << QStringLiteral("a %1 has no name")
                          .arg(QString::fromLatin1(view->metaObject()->className()));
        }
    }
}

void collectButtonNames(QAccessibleInterface* node, QStringList& names, QStringList& marks, int depth = 0) {
    if (node == nullptr || depth > 60 || node->state().invisible) {
        return;
    }
    const QString name = node->text(QAccessible::Name).trimmed();
    if (node->role() == QAccessible::PushButton) {
        names << name;
    }
    if (name == QStringLiteral("\u00B7") || name == QStringLiteral("\u2022")) {
        marks << name;
    }
    for (int k = 0; k < node->childCount(); ++k) {
        collectButtonNames(node->child(k), names, marks, depth + 1);
    }
}

void collectRepeats(QWidget* root, QStringList& faults) {
    QStringList names, marks;
    collectButtonNames(QAccessible::queryAccessibleInterface(root), names, marks);
    QSet<QString> told;
    for (const QString& name : names) {
        if (names.count(name) > 1 && !told.contains(name)) {
            told.insert(name);
            faults << QStringLiteral("%1 buttons named '%2'").arg(names.count(name)).arg(name);
        }
    }
    if (!marks.isEmpty()) {
        faults << QStringLiteral("%1 marks read out alone ('%2')").arg(marks.size()).arg(marks.first());
    }
}

class AccessibilityTest : public GuiTest {
protected:
    AccessibilityTest() {
        tools.add("osascript", "");
        tools.add("launchctl", "");
        tools.add("pkgutil", "com.acme.Foo.pkg\n");
        tools.add("codesign", "", 1, "code object is not signed at all");
        vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
    }
    ~AccessibilityTest() override { vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt); }
    template <class S>
    S* shownScreen() {
        return qobject_cast<S*>(window().screen());
    }
    QAbstractButton* button(QWidget* root, const QString& text) {
        return findByText<QAbstractButton>(root, text);
    }

    // The shown cleanup screen's list with User Caches open, and its first row (invalid when not listed).
    QModelIndex firstCacheRow() {
        auto* screen = shownScreen<CleanupScreen>();
        if (screen == nullptr || !processUntil([&] { return screen->list()->isVisible(); })) {
            return {};
        }
        const QModelIndex category = screen->results()->categoryIndex(vz::CleanCategory::userCaches);
        screen->list()->expand(category);
        drainEvents();
        return screen->results()->index(0, 0, category);
    }
    // What a reader hears after the name of the list's row that `index` shows.
    static QString described(QAbstractItemView* list, const QModelIndex& index) {
        QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
        for (int k = 0; rows != nullptr && k < rows->childCount(); ++k) {
            QAccessibleInterface* at = rows->child(k);
            if (at != nullptr && at->text(QAccessible::Name) == index.data().toString()) {
                return at->text(QAccessible::Description);
            }
        }
        return {};
    }

    // A cache folder of two days' age in the user's Caches, which System Junk lists.
    void agedCache(const std::string& name) {
        const std::string folder = "Library/Caches/" + name;
        vz::test::TestHome::setAge(home.file(folder + "/data.bin", 400'000), std::chrono::hours(48));
        vz::test::TestHome::setAge(home.folder(folder), std::chrono::hours(48));
    }
    // The support folder of an application that is gone, which the leftovers list.
    void leftover(const std::string& name) {
        const std::string folder = "Library/Application Support/" + name;
        vz::test::TestHome::setAge(home.file(folder + "/state.db", 8192), std::chrono::hours(24 * 20));
        vz::test::TestHome::setAge(home.folder(folder), std::chrono::hours(24 * 20));
    }
    // Performance shown over the fake `ps` listing, once its table holds `rows` processes; null otherwise.
    QAbstractItemView* processTable(int rows) {
        addMemoryTools(tools, home.path("vm_stat-called"), 1000, 1000);
        window();
        EXPECT_TRUE(await(model().open(SidebarItem::performance)));
        auto* table = window().screen()->findChild<QAbstractItemView*>(QStringLiteral("processTable"));
        const bool listed =
            table != nullptr && processUntil([&] { return table->model()->rowCount() == rows; });
        drainEvents();
        return listed ? table : nullptr;
    }
    // Shows `section` afresh, once its loads are over.
    void reopen(SidebarItem section) {
        model().setSection(SidebarItem::smartCare);
        drainEvents();
        EXPECT_TRUE(await(model().open(section)));
        EXPECT_TRUE(waitUntilIdle(model()));
        drainEvents();
    }

    // The Uninstaller with Foo chosen, once Foo's plan is listed.
    UninstallerScreen* foosPlan() {
        reopen(SidebarItem::uninstaller);
        auto* screen = shownScreen<UninstallerScreen>();
        clickRow(screen->appList(), findRow(screen->appList(), "Foo"));
        EXPECT_TRUE(processUntil([&] { return screen->selectedApp() && !screen->loadingPlan(); }));
        return screen;
    }

    AppsFixture apps{home};
};

TEST_F(AccessibilityTest, EveryInteractiveElementOfEveryScreenHasANameAPersonWouldSay) {
    window();
    for (const SidebarItem section : allSidebarItems) {
        model().setSection(section);
        drainEvents();
        QStringList faults;
        collectUnnamed(QAccessible::queryAccessibleInterface(&window()), faults);
        collectUnreachable(&window(), faults);
        collectRepeats(&window(), faults);
        EXPECT_TRUE(faults.isEmpty()) << rawValue(section) << ":\n  " << faults.join("\n  ").toStdString();
    }
}

TEST_F(AccessibilityTest, ListsAfterALoadAndEverySheetNameEachControlAndRowAPersonWouldSay) {
    const std::string cache = home.folder("Library/Caches/com.example.browser");
    vz::test::TestHome::setAge(home.file("Library/Caches/com.example.browser/data.bin", 400'000),
                               std::chrono::hours(48));
    vz::test::TestHome::setAge(cache, std::chrono::hours(48));
    const auto newest = std::chrono::system_clock::now();
    {
        vz::Quarantine store(home.paths());
        // Three sessions of one trigger, as three cleans by hand leave them.
        const char* names[] = {"Documents/notes.txt", "Documents/older.txt", "Documents/oldest.txt"};
        for (int k = 0; k < 3; ++k) {
            auto session =
                store.beginSession(vz::TriggerSource::manual(), 7, newest - std::chrono::hours(3 * k));
            store.add(home.fileWithText(names[k], "notes"), 5, vz::CleanCategory::oldDownloads, session);
            store.dropIfEmpty(session);
        }
    }
    tools.addScript("brew", "case \"$1\" in\n"
                            "outdated) printf '%s' '{\"formulae\":[{\"name\":\"wget\",\"installed_versions\":"
                            "[\"1.4.2\"],\"current_version\":\"1.5.0\"}],\"casks\":[]}' ;;\n"
                            "esac\n");
    vz::RuleStore(home.paths()).save({vz::ScheduleRule("Daily", vz::ScheduleTrigger::daily(4, 10), {})});
    vz::ShredderSettings shredder;
    shredder.approved = true;
    shredder.enabled = true;
    vz::ShredderStore(home.paths()).save(shredder);
    vz::ShredEvent shred;
    shred.id = "E";
    shred.date = std::chrono::system_clock::now() - std::chrono::hours(1);
    shred.path = home.path("Downloads/setup (1).dmg");
    shred.rule = "Duplicate download";
    shred.reason = "Identical to setup.dmg";
    shred.size = 4000;
    shred.restorable = true;
    shred.quarantineSession = "S";
    vz::ShredHistory(home.paths()).append(shred);
    fakePs(tools, home, {psLine(4242, 90000, login(), "/bin/sleep")});
    // A user launch agent with an unsigned program, which Protection offers to remove.
    userLaunchAgent(home, "com.example.updater", home.fileWithText("bin/com.example.updater", "#!/bin/sh\n"));

    // Each place as a user reaches it; what to walk there (the window, or the sheet on it).
    struct Case {
        const char* where;
        std::function<QWidget*()> reach;
        QStringList buttons = {}; // painted row buttons a reader must meet by these names
    };
    const auto openAll = [](QTreeView* tree) {
        for (int row = 0; row < tree->model()->rowCount(); ++row) {
            tree->expand(tree->model()->index(row, 0));
        }
    };
    const Case cases[] = {
        {"System Junk after a scan",
         [&]() -> QWidget* {
             reopen(SidebarItem::systemJunk);
             auto* screen = shownScreen<CleanupScreen>();
             EXPECT_TRUE(processUntil([&] { return screen->list()->isVisible(); }));
             openAll(screen->list());
             return &window();
         },
         {"Reveal com.example.browser in Finder"}},
        {"the clean confirmation",
         [&]() -> QWidget* {
             click(button(window().screen(), "Clean"));
             auto* screen = shownScreen<CleanupScreen>();
             EXPECT_TRUE(processUntil([&] { return screen->confirmation() != nullptr; }));
             return screen->confirmation();
         }},
        {"Undo & History with an open session",
         [&]() -> QWidget* {
             reopen(SidebarItem::quarantine);
             auto* screen = shownScreen<UndoHistoryScreen>();
             EXPECT_TRUE(processUntil([&] { return screen->sessionModel()->rowCount() == 3; }));
             openAll(screen->sessionsList());
             return &window();
         },
         {"Restore ~/Documents/notes.txt",
          QStringLiteral("Restore all of Manual, ") +
              QString::fromStdString(vz::DateFormat::abbreviatedDateTime(newest))}},
        {"the Shredder with its history",
         [&]() -> QWidget* {
             reopen(SidebarItem::shredder);
             auto* history = window().screen()->findChild<ShredderHistoryCard*>();
             EXPECT_TRUE(history != nullptr && processUntil([&] { return history->rowCount() == 1; }, 20s));
             return &window();
         },
         {"Restore setup (1).dmg"}},
        {"Schedules with a rule",
         [&]() -> QWidget* {
             reopen(SidebarItem::schedules);
             return &window();
         },
         {"Enabled: Daily", "Run now: Daily", "Edit: Daily"}},
        {"the rule editor",
         [&]() -> QWidget* {
             reopen(SidebarItem::schedules);
             click(button(window().screen(), "Edit"));
             auto* screen = shownScreen<SchedulesScreen>();
             EXPECT_TRUE(processUntil([&] { return screen->editor() != nullptr; }));
             return screen->editor();
         }},
        {"the Uninstaller with a plan",
         [&]() -> QWidget* {
             foosPlan();
             return &window();
         },
         {"Reveal Foo.app in Finder", "Reveal ~/Library/Application Support/Foo in Finder",
          "Reveal ~/Library/Preferences/com.acme.Foo.plist in Finder"}},
        {"the Exterminate dialog",
         [&]() -> QWidget* {
             click(button(window().screen(), "Exterminate"));
             return shownScreen<UninstallerScreen>()->exterminateConfirmation();
         }},
        {"the uninstall result sheet",
         [&]() -> QWidget* {
             auto* screen = shownScreen<UninstallerScreen>();
             click(button(screen, "Uninstall"));
             EXPECT_TRUE(processUntil([&] { return screen->resultSheet() != nullptr; }));
             return screen->resultSheet();
         }},
        {"Performance with a process",
         [&]() -> QWidget* {
             reopen(SidebarItem::performance);
             auto* table = window().screen()->findChild<QAbstractItemView*>(QStringLiteral("processTable"));
             EXPECT_TRUE(table != nullptr && processUntil([&] { return table->model()->rowCount() == 1; }));
             drainEvents();
             return &window();
         },
         {"Quit sleep", "Force quit sleep"}},
        {"the Updater with an update",
         [&]() -> QWidget* {
             reopen(SidebarItem::updater);
             EXPECT_TRUE(processUntil([&] { return !model().appsModel().updates().empty(); }));
             drainEvents();
             return &window();
         },
         {"Update wget"}},
        {"Setup & Permissions",
         [&]() -> QWidget* {
             reopen(SidebarItem::permissions);
             return &window();
         },
         {"Grant: Full Disk Access"}},
        {"Protection's removal question",
         [&]() -> QWidget* {
             reopen(SidebarItem::security);
             EXPECT_TRUE(processUntil([&] { return !model().protectionModel().persistence().empty(); }));
             drainEvents();
             auto* screen = shownScreen<ProtectionScreen>();
             click(button(screen, "Remove"));
             EXPECT_TRUE(processUntil([&] { return screen->confirmation() != nullptr; }));
             return screen->confirmation();
         },
         {"Remove", "Cancel"}},
    };
    window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QWidget* root = c.reach();
        ASSERT_NE(root, nullptr);
        drainEvents();
        QStringList faults;
        collectUnnamed(QAccessible::queryAccessibleInterface(root), faults);
        collectRowFaults(root, faults);
        collectUnreachable(root, faults);
        collectRepeats(root, faults);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n  ").toStdString();
        for (const QString& name : c.buttons) {
            QStringList met;
            EXPECT_TRUE(hasButtonNamed(QAccessible::queryAccessibleInterface(root), name, met))
                << name.toStdString() << " among " << met.join(", ").toStdString();
        }
        if (auto* dialog = qobject_cast<QDialog*>(root)) {
            dialog->reject();
            drainEvents();
        }
    }
}

TEST_F(AccessibilityTest, CleanupRowsAndPerformanceTilesSayWhatTheyShow) {
    agedCache("com.example.browser");
    fakePs(tools, home, {psLine(4242, 90000, login(), "/bin/sleep")});
    addMemoryTools(tools, home.path("vm_stat-called"), 1000, 1000);
    window();
    ASSERT_TRUE(await(model().open(SidebarItem::systemJunk)));
    ASSERT_TRUE(waitUntilIdle(model()));
    drainEvents();
    const QModelIndex row = firstCacheRow();
    ASSERT_TRUE(row.isValid());
    const QModelIndex category = row.parent();
    const vz::ScanItem* item = shownScreen<CleanupScreen>()->results()->item(row);
    ASSERT_NE(item, nullptr);

    // What the rows say to a reader, beside their names: the caption and size of the header; the badge,
    // reason and size of the item.
    QTreeView* list = shownScreen<CleanupScreen>()->list();
    const QString header = described(list, category);
    const QString line = described(list, row);
    const auto size = [](std::int64_t bytes) {
        return QString::fromStdString(vz::ByteFormat::string(bytes));
    };
    EXPECT_EQ(header, category.data(ResultListModel::CaptionRole).toString() + ", " +
                          size(category.data(ResultListModel::SizeRole).toLongLong()));
    EXPECT_TRUE(header.contains(QString::fromUtf8(" selected \u00B7 "))) << header.toStdString();
    QStringList shown{RiskBadge::word(item->risk)};
    if (!item->reason.empty()) {
        shown << QString::fromStdString(item->reason.str());
    }
    if (item->lastUsed) {
        shown << "last used " + QString::fromStdString(vz::DateFormat::relative(
                                    *item->lastUsed, std::chrono::system_clock::now()));
    }
    shown << size(item->size);
    EXPECT_EQ(line, shown.join(", "));
    EXPECT_GE(shown.size(), 3);

    // The tiles speak their figures, each once, after their captions.
    ASSERT_TRUE(await(model().open(SidebarItem::performance)));
    ASSERT_TRUE(processUntil([&] { return model().protectionModel().memory().has_value(); }));
    drainEvents();
    for (const char* caption : {"Memory used", "Compressed", "Swap", "Pressure"}) {
        SCOPED_TRACE(caption);
        auto* value = window().screen()->findChild<QLabel*>(caption);
        ASSERT_NE(value, nullptr);
        EXPECT_FALSE(value->text().isEmpty());
        EXPECT_EQ(QAccessible::queryAccessibleInterface(value)->text(QAccessible::Name), value->text());
    }
}

// An outcome that appears on its own is announced as it appears, whole: also a text that replaces
// another still showing. The events are heard as the toast sends them (Qt delivers them to no one here).
TEST_F(AccessibilityTest, EveryToastIsAnnouncedAsAnAlertWithItsWholeText) {
    window();
    drainEvents();
    std::vector<QString> alerts, shows;
    Toast::setAnnouncementListenerForTesting([&](QAccessibleEvent* event) {
        QAccessibleInterface* face = event->accessibleInterface();
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::AlertMessage);
        if (event->type() == QAccessible::Alert) {
            alerts.push_back(face->text(QAccessible::Name));
        }
        if (event->type() == QAccessible::ObjectShow) {
            shows.push_back(face->text(QAccessible::Name));
        }
    });
    const std::string texts[] = {"Freed 7.6 MB, 3 failed; 3 items left: Operation not permitted",
                                 "10 items already gone"};
    for (const auto& text : texts) {
        model().flash(text);
        drainEvents();
    }
    Toast::setAnnouncementListenerForTesting({});
    EXPECT_EQ(alerts,
              (std::vector<QString>{QString::fromStdString(texts[0]), QString::fromStdString(texts[1])}));
    // The second came while the first was in sight: it appears anew to a reader that reads alerts as
    // they appear (the first one's appearance is the window system's own).
    EXPECT_EQ(shows, std::vector<QString>{QString::fromStdString(texts[1])});
}

// A toast comes into sight only with something to say: neither the window's start nor a toast without
// text shows an alert or announces one, which a reader would say as "alert" and nothing else.
TEST_F(AccessibilityTest, NoAlertWithoutTextShowsOrIsAnnouncedFromTheStartOn) {
    // As the app runs: the toast fades, so it is still in its window, unhidden, until a fade ends.
    Motion::setEnabled(true);
    std::vector<QString> shown, announced;
    struct ToastShows : QObject {
        std::vector<QString>* seen;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (auto* toast = qobject_cast<Toast*>(watched);
                toast != nullptr && event->type() == QEvent::Show) {
                seen->push_back(toast->text());
            }
            return false;
        }
    } shows;
    shows.seen = &shown;
    qApp->installEventFilter(&shows);
    Toast::setAnnouncementListenerForTesting([&](QAccessibleEvent* event) {
        if (event->type() == QAccessible::Alert) {
            announced.push_back(event->accessibleInterface()->text(QAccessible::Name));
        }
    });
    window();
    drainEvents();
    model().flash("");
    drainEvents();
    model().flash("Saved");
    drainEvents();
    Toast::setAnnouncementListenerForTesting({});
    qApp->removeEventFilter(&shows);
    Motion::setEnabled(false);
    EXPECT_EQ(shown, std::vector<QString>{"Saved"});
    EXPECT_EQ(announced, std::vector<QString>{"Saved"});
}

// A row a clean left on disk says why, first, in what a reader hears; its menu copies the whole reason.
TEST_F(AccessibilityTest, ACleanupRowAFailedCleanLeftSaysWhyAndItsReasonIsReachedByKeys) {
    agedCache("com.example.stuck");
    window();
    ASSERT_TRUE(await(model().open(SidebarItem::systemJunk)));
    ASSERT_TRUE(waitUntilIdle(model()));
    const auto caches = model().cleanupModel().items({vz::CleanCategory::userCaches});
    ASSERT_EQ(caches.size(), 1u);
    vz::Cleaner::setRemovalHookForTesting(
        [](const std::string&, const std::string&) -> bool { throw vz::Error("Input/output error", EIO); });
    const bool cleaned = await(model().cleanupModel().clean(caches, vz::TriggerSource::manual()));
    vz::Cleaner::setRemovalHookForTesting({});
    ASSERT_TRUE(cleaned);
    drainEvents();
    const QModelIndex row = firstCacheRow();
    ASSERT_TRUE(row.isValid());
    QTreeView* list = shownScreen<CleanupScreen>()->list();
    const QString reason = row.data(ResultListModel::LeftReasonRole).toString();
    EXPECT_TRUE(reason.startsWith("Failed: ") && reason.contains("Input/output error"))
        << reason.toStdString();
    EXPECT_EQ(row.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked)
        << "still there, still ticked";
    saveGrab(&window(), "cleanup-failed-row");

    const QString line = described(list, row);
    EXPECT_TRUE(line.startsWith(reason + ", ")) << line.toStdString();

    // The row's menu, from the keys: Reveal first, then Copy Reason.
    QGuiApplication::clipboard()->clear();
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(row);
    QTest::keyClick(list, Qt::Key_Menu);
    ASSERT_TRUE(processUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    QWidget* menu = QApplication::activePopupWidget();
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), reason);
}

TEST_F(AccessibilityTest, TheTrayPanelIsInTheTreeWithEveryControlNamed) {
    MenuBarExtra extra(model(), window());
    extra.showPanel();
    drainEvents();
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    QAccessibleInterface* panel = nullptr;
    for (int k = 0; k < application->childCount(); ++k) {
        if (QAccessibleInterface* top = application->child(k);
            top != nullptr && top->object() == extra.panel()) {
            panel = top;
        }
    }
    ASSERT_NE(panel, nullptr) << "the panel is not among the application's windows";
    QStringList faults;
    collectUnnamed(panel, faults);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n  ").toStdString();
    QStringList met;
    EXPECT_TRUE(hasButtonNamed(panel, "Quit", met)) << met.join(", ").toStdString();
    QTest::keyClick(extra.panel(), Qt::Key_Escape);
    drainEvents();
    EXPECT_FALSE(extra.panel()->isVisible());
}

TEST(SymbolIdentifier, TellsAnIdentifierFromWords) {
    struct Case {
        const char* name;
        bool identifier;
    };
    const Case cases[] = {
        {"shippingbox", true},       {"exclamationmark.triangle.fill", true}, {"Restore", false},
        {"Quit Safari", false},      {"Restore com.example.browser", false},  {"trash.circle", true},
        {"Reveal in Finder", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(symbolIdentifier(c.name), c.identifier) << c.name;
    }
}

// ---- What a reader is told as the focus moves ----------------------------------------------------------

// The name a reader hears for a row of a list: its accessible text, else what it shows.
QString rowName(const QModelIndex& index) {
    const QString spoken = index.data(Qt::AccessibleTextRole).toString();
    return spoken.isEmpty() ? index.data(Qt::DisplayRole).toString() : spoken;
}

// Every focus event that names a row of a list names the row that is now current, as a reader would
// resolve it; `faults` gathers the others.
void checkRowFocus(const HeardEvents& heard, QAbstractItemView* view, const QString& step,
                   QStringList& faults) {
    const QString current = rowName(view->currentIndex());
    int named = 0;
    for (const HeardEvent& event : heard.of(QAccessible::Focus)) {
        if (event.object != view || event.child < 0) {
            continue;
        }
        ++named;
        if (!event.toChild || event.name != current) {
            faults << QStringLiteral("%1: told '%2' (child %3) on '%4'")
                          .arg(step, event.name)
                          .arg(event.child)
                          .arg(current);
        }
    }
    if (named == 0) {
        faults << QStringLiteral("%1: no row named for '%2'").arg(step, current);
    }
}

// Down in each list of painted rows is told as the row it lands on, down to the last, as Qt's own views
// tell it: never as the row below, nor as the list itself.
TEST_F(AccessibilityTest, EachDownInAListOfRowsIsToldAsTheRowItLandsOnDownToTheLast) {
    agedCache("com.example.browser");
    home.file(".Trash/old.bin", 500'000);
    for (const char* gone : {"com.gone.one", "com.gone.two", "com.gone.three"}) {
        leftover(gone);
    }
    {
        vz::Quarantine store(home.paths());
        for (int k = 0; k < 2; ++k) {
            auto session = store.beginSession(vz::TriggerSource::manual(), 7,
                                              std::chrono::system_clock::now() - std::chrono::hours(3 * k));
            store.add(home.fileWithText("Documents/notes" + std::to_string(k) + ".txt", "notes"), 5,
                      vz::CleanCategory::oldDownloads, session);
            store.dropIfEmpty(session);
        }
    }
    struct Case {
        const char* where;
        std::function<QAbstractItemView*()> reach;
    };
    const Case cases[] = {
        {"System Junk's results",
         [&]() -> QAbstractItemView* {
             reopen(SidebarItem::systemJunk);
             QTreeView* list = shownScreen<CleanupScreen>()->list();
             EXPECT_TRUE(processUntil([&] { return list->isVisible(); }));
             list->expand(list->model()->index(0, 0));
             return list;
         }},
        {"the quarantine's sessions",
         [&]() -> QAbstractItemView* {
             reopen(SidebarItem::quarantine);
             auto* screen = shownScreen<UndoHistoryScreen>();
             EXPECT_TRUE(processUntil([&] { return screen->sessionModel()->rowCount() == 2; }));
             screen->sessionsList()->expand(screen->sessionModel()->index(0, 0));
             return screen->sessionsList();
         }},
        {"the leftovers",
         [&]() -> QAbstractItemView* {
             reopen(SidebarItem::uninstaller);
             click(button(window().screen(), "Leftovers of deleted apps"));
             EXPECT_TRUE(clickAndAwaitScan(button(window().screen(), "Scan"), model().appsModel().leftovers(),
                                           model()));
             auto* panel = window().screen()->findChild<LeftoversPanel*>();
             return panel != nullptr ? panel->list() : nullptr;
         }},
        {"an app's files to remove",
         [&]() -> QAbstractItemView* {
             return foosPlan()->planList();
         }},
    };
    window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QAbstractItemView* view = c.reach();
        ASSERT_NE(view, nullptr);
        drainEvents();
        const QModelIndexList rows = shownRows(view);
        ASSERT_GE(rows.size(), 3);
        view->setFocus(Qt::TabFocusReason);
        view->setCurrentIndex(rows[0]);
        drainEvents();
        QStringList faults;
        HeardEvents heard;
        for (int k = 1; k < rows.size(); ++k) {
            heard.clear();
            QTest::keyClick(view, Qt::Key_Down);
            drainEvents();
            EXPECT_EQ(view->currentIndex(), rows[k]);
            checkRowFocus(heard, view, QStringLiteral("Down to row %1 of %2").arg(k + 1).arg(rows.size()),
                          faults);
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n  ").toStdString();
    }
}

// A control that goes with its page (Scan, Remove selected) hands the focus straight to what takes its place,
// in sight and named: never through the window's other stops, nor to a page a reader cannot name.
TEST_F(AccessibilityTest, AControlThatGoesWithItsPageHandsTheFocusOnlyToWhatIsInSightAndNamed) {
    for (const char* gone : {"com.gone.one", "com.gone.two"}) {
        leftover(gone);
    }
    ScanResults& leftovers = model().appsModel().leftovers();
    const auto leftoversShown = [&] {
        model().setSection(SidebarItem::uninstaller);
        drainEvents();
        click(button(window().screen(), "Leftovers of deleted apps"));
        drainEvents();
        return window().screen()->findChild<LeftoversPanel*>();
    };
    struct Case {
        const char* where;
        std::function<QWidget*()> control; // shown, and the one with the focus before the press
        std::function<bool()> done;
        QString landsOn; // the name of what has the focus at the end
    };
    const Case cases[] = {
        {"the leftovers' Scan",
         [&]() -> QWidget* {
             leftoversShown();
             return button(window().screen(), "Scan");
         },
         [&] { return !leftovers.results().empty() && waitUntilIdle(model()); }, "Leftovers"},
        {"the leftovers' Remove selected",
         [&]() -> QWidget* {
             LeftoversPanel* panel = leftoversShown();
             IdentifierSet all;
             for (const vz::ScanItem& item : leftovers.items({vz::CleanCategory::orphanedLeftovers})) {
                 all.insert(item.id);
             }
             leftovers.setSelected(all);
             drainEvents();
             return panel != nullptr ? button(panel, "Remove selected") : nullptr;
         },
         [&] {
             return leftovers.items({vz::CleanCategory::orphanedLeftovers}).empty() && waitUntilIdle(model());
         },
         "All clean"},
        {"System Junk's Scan now",
         [&]() -> QWidget* {
             model().setSection(SidebarItem::systemJunk);
             drainEvents();
             return button(window().screen(), "Scan now");
         },
         [&] { return !model().cleanupModel().results().empty() && waitUntilIdle(model()); }, "All clean"},
        {"System Junk's Rescan",
         [&]() -> QWidget* {
             reopen(SidebarItem::systemJunk);
             return button(window().screen(), "Rescan");
         },
         [&] { return waitUntilIdle(model()); }, "All clean"},
    };
    window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QWidget* control = c.control();
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isEnabled());
        control->setFocus(Qt::TabFocusReason);
        drainEvents();
        ASSERT_TRUE(control->hasFocus());
        HeardEvents heard;
        QTest::keyClick(control, Qt::Key_Space);
        ASSERT_TRUE(processUntil(c.done));
        drainEvents();
        QStringList faults;
        for (const HeardEvent& event : heard.of(QAccessible::Focus)) {
            if (!event.resolved || event.name.trimmed().isEmpty() || event.invisible ||
                !event.visibleWidget) {
                faults << QStringLiteral("%1 '%2'%3")
                              .arg(event.kind, event.name, event.visibleWidget ? "" : " out of sight");
            }
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n  ").toStdString();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->accessibleName(), c.landsOn);
        saveGrab(&window(), QStringLiteral("focus-after-%1").arg(&c - cases));
        EXPECT_FALSE(heard.of(QAccessible::Focus).empty());
    }
}

// The forecast chart is a picture to read, not a stop: Tab passes it by, and a reader that comes upon it
// hears what it shows.
TEST_F(AccessibilityTest, TheForecastChartIsNoStopAndSaysWhatItShows) {
    std::vector<vz::SpaceSample> samples;
    const auto last = std::chrono::system_clock::now() - std::chrono::minutes(20);
    for (int day = 0; day < 5; ++day) {
        samples.push_back(
            {std::chrono::time_point_cast<std::chrono::seconds>(last - std::chrono::hours(24 * (4 - day))),
             static_cast<std::int64_t>(120e9 - 2e9 * day), static_cast<std::int64_t>(500e9)});
    }
    home.paths().ensureSupportDirs();
    vz::JSONStore::saveJson(nlohmann::json(samples), vz::SpaceHistory(home.paths()).url());
    window();
    ASSERT_TRUE(await(model().open(SidebarItem::insights)));
    drainEvents();
    auto* screen = shownScreen<InsightsScreen>();
    ASSERT_NE(screen, nullptr);
    QWidget* chart = screen->chart();
    ASSERT_NE(chart, nullptr);
    QList<QWidget*> parts = chart->findChildren<QWidget*>();
    parts << chart;
    for (QWidget* part : parts) {
        EXPECT_EQ(part->focusPolicy(), Qt::NoFocus) << part->metaObject()->className() << " takes the focus";
    }
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chart);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "Free space over time");
    const QString figures = face->text(QAccessible::Description);
    EXPECT_TRUE(
        figures.startsWith("From " + QString::fromStdString(vz::ByteFormat::string(samples.front().free))))
        << figures.toStdString();
    EXPECT_TRUE(figures.contains(QString::fromStdString(vz::ByteFormat::string(samples.back().free))))
        << figures.toStdString();
}

// A refresh that finds the same processes leaves the focused Quit button as it was: a reader is not told of
// it again at every tick.
TEST_F(AccessibilityTest, ARefreshWithTheFocusOnAProcessButtonTellsAReaderNothingNew) {
    fakePs(tools, home,
           {psLine(4242, 90000, login(), "/bin/sleep"), psLine(4243, 80000, login(), "/bin/cat")});
    ASSERT_NE(processTable(2), nullptr);
    for (const char* name : {"Quit sleep", "Force quit cat"}) {
        SCOPED_TRACE(name);
        auto* focused = findByText<QPushButton>(window().screen(), name);
        ASSERT_NE(focused, nullptr);
        focused->setFocus(Qt::TabFocusReason);
        drainEvents();
        HeardEvents heard;
        for (int tick = 0; tick < 3; ++tick) {
            ASSERT_TRUE(await(model().protectionModel().loadPerformance()));
            drainEvents();
        }
        EXPECT_EQ(heard.of(QAccessible::Focus).size(), 0u);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->accessibleName(), name);
    }
}

// The toast of the start (rules that could not be read) shows as the window comes into sight: its alert is
// sent then, while it shows, once.
TEST_F(AccessibilityTest, TheStartsToastIsAnnouncedWhileItShows) {
    home.paths().ensureSupportDirs();
    std::ofstream(home.paths().rulesFile()) << "[ 1, ";
    Motion::setEnabled(true); // as the app runs: the toast fades in
    HeardEvents heard;
    const std::string said = model().toast().value_or("");
    ASSERT_FALSE(said.empty());
    window();
    ASSERT_TRUE(processUntil([&] { return !heard.of(QAccessible::Alert).empty(); }));
    drainEvents();
    const auto alerts = heard.of(QAccessible::Alert);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].name, QString::fromStdString(said));
    EXPECT_TRUE(alerts[0].visibleWidget) << "sent while the toast was out of sight";
    EXPECT_FALSE(alerts[0].invisible);
    EXPECT_EQ(model().toast(), said) << "still showing";
    Motion::setEnabled(false);
}

// The wheel takes the processes away from the row the keyboard is on. Refreshes that re-sort them leave the
// table where the wheel put it, keep the focus on the same process's button and tell a reader of no other
// control: at most that button, once.
TEST_F(AccessibilityTest, RefreshesThatReSortTheProcessesLeaveTheViewAndTellOnlyTheFocusedButton) {
    // Each sample lists the processes by their numbers, the heaviest first.
    const auto sample = [this](const std::vector<int>& order) {
        std::vector<std::string> lines;
        std::int64_t kilobytes = 900000;
        for (const int number : order) {
            lines.push_back(
                psLine(5000 + number, kilobytes -= 1000, login(),
                       QStringLiteral("/bin/proc-%1").arg(number, 2, 10, QLatin1Char('0')).toStdString()));
        }
        fakePs(tools, home, lines);
    };
    std::vector<int> order;
    for (int number = 0; number < 30; ++number) {
        order.push_back(number);
    }
    sample(order);
    QAbstractItemView* table = processTable(30);
    ASSERT_NE(table, nullptr);
    auto* quit = findByText<QPushButton>(window().screen(), "Quit proc-00");
    ASSERT_NE(quit, nullptr);
    quit->setFocus(Qt::TabFocusReason);
    drainEvents();

    const QPoint middle = table->viewport()->rect().center();
    QWheelEvent wheel(middle, table->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(table->viewport(), &wheel);
    drainEvents();
    const int scrolled = table->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    struct Case {
        const char* sample;
        int place; // where proc-00 is sorted now
    };
    const Case cases[] = {{"proc-00 sorted sixth", 5}, {"proc-00 sorted thirteenth", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        std::vector<int> now(order.begin() + 1, order.end());
        now.insert(now.begin() + c.place, 0);
        sample(now);
        HeardEvents heard;
        ASSERT_TRUE(await(model().protectionModel().loadPerformance()));
        drainEvents();
        ASSERT_EQ(findRow(table, "proc-00").row(), c.place);
        EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->accessibleName().toStdString(), "Quit proc-00");
        QStringList told;
        for (const HeardEvent& event : heard.of(QAccessible::Focus)) {
            told << event.name;
        }
        const std::string said = told.join(", ").toStdString();
        EXPECT_TRUE(said.empty() || said == "Quit proc-00") << said;
    }
}

// What a reader is told of the toast while it is in sight: each event's type and the name it reads.
std::string toldOfToast(const HeardEvents& heard, const QObject* toast) {
    QStringList told;
    for (const HeardEvent& event : heard.all()) {
        if (event.object == toast && event.visibleWidget) {
            told << QStringLiteral("%1 '%2'").arg(static_cast<int>(event.type)).arg(event.name);
        }
    }
    return told.join(QStringLiteral(" | ")).toStdString();
}

// Calls `then` when a main window shows, as it does: before the event loop has run again.
class WhenAWindowShows : public QObject {
public:
    explicit WhenAWindowShows(std::function<void()> then) : then_(std::move(then)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<MainWindow*>(watched) != nullptr && then_) {
            std::exchange(then_, {})();
        }
        return false;
    }

private:
    std::function<void()> then_;
};

// A reader that comes in as the window shows (the desktop's bridge answers once the program runs) is told of
// the start's toast (rules that could not be read) what it is told of any later toast, in the same order:
// that it shows, its words, the alert.
TEST_F(AccessibilityTest, TheStartsToastTellsWhatAnyLaterToastTells) {
    home.paths().ensureSupportDirs();
    std::ofstream(home.paths().rulesFile()) << "[ 1, ";
    Motion::setEnabled(true); // as the app runs: the toast fades in
    const std::string said = model().toast().value_or("");
    ASSERT_FALSE(said.empty());
    std::optional<HeardEvents> heard;
    WhenAWindowShows comesIn([&] { heard.emplace(); });
    window();
    ASSERT_TRUE(heard.has_value());
    ASSERT_TRUE(processUntil([&] { return !heard->of(QAccessible::Alert).empty(); }));
    drainEvents();
    const std::string start = toldOfToast(*heard, window().toast());

    model().setToast(std::nullopt);
    ASSERT_TRUE(processUntil([&] { return window().toast()->isHidden(); }));
    heard->clear();
    model().flash(said);
    ASSERT_TRUE(processUntil([&] { return !heard->of(QAccessible::Alert).empty(); }));
    drainEvents();
    EXPECT_EQ(start, toldOfToast(*heard, window().toast()));
    EXPECT_NE(start.find(std::to_string(QAccessible::ObjectShow) + " '"), std::string::npos) << start;
    Motion::setEnabled(false);
}

} // namespace
} // namespace kelvara::test
