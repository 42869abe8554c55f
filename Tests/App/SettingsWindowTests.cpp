// The settings window, opened from the File menu of the real window: every control writes the settings
// file at once.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Screens/Cleanup/SettingsWindow.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "VoradezEdad/Core/FS.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace kelvara::test {
namespace {

using C = vz::CleanCategory;
using namespace std::chrono_literals;

// Each test reaches the settings window as a user does, through the real main window's menu.
class SettingsWindowTest : public GuiTest {
protected:
    // Searches the File menu (its mnemonic ampersand removed) for "Settings…", expects that
    // command to have a shortcut, and triggers it. The window it opens is found as a child of the
    // main window, so the command must parent it there, and it must be visible.
    SettingsWindow& settingsWindow() {
        QAction* command = nullptr;
        for (QAction* menu : window().menuBar()->actions()) {
            for (QAction* action : menu->menu() ? menu->menu()->actions() : QList<QAction*>{}) {
                if (action->text() == "Settings\u2026" && menu->text().remove('&') == "File") {
                    command = action;
                }
            }
        }
        EXPECT_TRUE(command);
        if (command) {
            EXPECT_FALSE(command->shortcut().isEmpty());
            command->trigger();
        }
        auto* settings = window().findChild<SettingsWindow*>();
        EXPECT_TRUE(settings && settings->isVisible());
        return *settings;
    }
    // The visible push buttons showing `text`, in layout order (two lists have "Add" and "Choose…").
    static QList<QPushButton*> buttons(QWidget* root, const QString& text) {
        QList<QPushButton*> found;
        for (auto* button : visibleWidgets<QPushButton>(root)) {
            if (button->text() == text) {
                found << button;
            }
        }
        return found;
    }
    // The settings as stored, once the saves under way (on the pool) are over.
    vz::AppConfig saved() {
        settle();
        return vz::ConfigStore(home.paths()).load();
    }
    // The shown stepper whose sentence starts with `name` ("Keep quarantined files 7 days").
    static Stepper* stepperNamed(SettingsWindow& settings, const QString& name) {
        for (auto* stepper : settings.findChildren<Stepper*>()) {
            if (stepper->isVisibleTo(&settings) && stepper->accessibleName().startsWith(name)) {
                return stepper;
            }
        }
        return nullptr;
    }
    // The picker named after the category (its row's label carries the same text).
    static QComboBox* picker(SettingsWindow& settings, C category) {
        for (auto* combo : settings.findChildren<QComboBox*>()) {
            if (combo->accessibleName() == QString::fromStdString(vz::displayName(category))) {
                return combo;
            }
        }
        return nullptr;
    }
    // The User Caches picker with the focus, in the active settings window; null when it cannot be.
    QComboBox* focusedPicker(SettingsWindow& settings) {
        const bool active = processUntil([&] {
            settings.activateWindow();
            return QApplication::activeWindow() == &settings;
        });
        QComboBox* combo = picker(settings, C::userCaches);
        if (!active || combo == nullptr) {
            return nullptr;
        }
        combo->setFocus(Qt::TabFocusReason);
        return combo;
    }
    // Keyboard choices in a closed list are the user's own picks, as one from the open list is.
    static void choose(QComboBox* combo, const QString& text) {
        ASSERT_TRUE(combo);
        const int wanted = combo->findText(text);
        ASSERT_GE(wanted, 0) << text.toStdString();
        while (combo->currentIndex() != wanted) {
            QTest::keyClick(combo, combo->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
        }
    }
};

TEST_F(SettingsWindowTest, SteppersStopAtTheirEndsAndMoveByTheirSteps) {
    SettingsWindow& settings = settingsWindow();
    // The window opens at a fixed 560 × 520.
    EXPECT_EQ(settings.size(), QSize(560, 520));
    struct Case {
        const char* name;
        // A pointer to the AppConfig member the stepper stores into, so one table drives every
        // stepper.
        std::int64_t vz::AppConfig::*field;
        int presses;
        bool up;
        std::int64_t expected;
    };
    // Each row gives presses in one direction and the stored value after them. Sixty presses up
    // stop quarantine retention at 60, and sixty-one presses down from there stop it at 1; two
    // presses down take the minimum age to 0.
    const Case cases[] = {
        {"Keep quarantined files", &vz::AppConfig::quarantineRetentionDays, 60, true, 60},
        {"Keep quarantined files", &vz::AppConfig::quarantineRetentionDays, 61, false, 1},
        {"Ignore items modified in the last", &vz::AppConfig::minItemAgeHours, 2, false, 0},
        {"Large file: over", &vz::AppConfig::largeFileMinMB, 2, true, 600},
        {"Old download: not opened for", &vz::AppConfig::oldDownloadsDays, 1, true, 187},
        {"\u2026and unopened for", &vz::AppConfig::largeFileAgeDays, 1, false, 113},
        {"Xcode archives older than", &vz::AppConfig::xcodeArchiveAgeDays, 1, true, 210},
        {"Logs untouched for", &vz::AppConfig::logAgeDays, 4, false, 0},
        {"Project is stale after", &vz::AppConfig::staleProjectDays, 1, true, 31},
    };
    for (const auto& c : cases) {
        // Quarantine retention and minimum item age live on the first tab; every other stepper is
        // on the second, and steppers on the hidden tab cannot be found.
        settings.tabs()->setCurrentIndex(c.field == &vz::AppConfig::quarantineRetentionDays ||
                                                 c.field == &vz::AppConfig::minItemAgeHours
                                             ? 0
                                             : 1);
        const int direction = c.up ? +1 : -1;
        for (int i = 0; i < c.presses; ++i) {
            // The stepper is looked up again before each press rather than kept.
            Stepper* stepper = stepperNamed(settings, c.name);
            ASSERT_TRUE(stepper) << c.name;
            clickStep(stepper, direction);
            drainEvents();
        }
        EXPECT_EQ(saved().*c.field, c.expected) << c.name;
        // Only where the expected value is 60 or 0 must the stepper refuse to step further the
        // same way.
        EXPECT_FALSE(stepperNamed(settings, c.name)->canStep(direction) &&
                     (c.expected == 60 || c.expected == 0))
            << c.name;
    }
    settings.tabs()->setCurrentIndex(0);
    // The sentences now show the stored results: retention at its lower end of 1, the large-file
    // size at 600.
    EXPECT_TRUE(findByText(&settings, "Keep quarantined files 1 days"));
    settings.tabs()->setCurrentIndex(1);
    EXPECT_TRUE(findByText(&settings, "Large file: over 600 MB"));
}

TEST_F(SettingsWindowTest, ASaveThatFailsShowsWhyAndTheStoredValue) {
    SettingsWindow& settings = settingsWindow();
    settings.tabs()->setCurrentIndex(0);
    Stepper* days = stepperNamed(settings, "Keep quarantined files");
    ASSERT_TRUE(days);
    ASSERT_EQ(days->value(), 7);
    {
        // The block lasts only for this scope; the save started by the press fails while it holds.
        BlockedSupportFolder full(home.paths().supportDir());
        clickStep(days, +1);
        settle(); // the save runs on the pool, while the folder is blocked
    }
    // The stepper falls back to the value on disk, 7, and the model keeps 7 too.
    EXPECT_EQ(days->value(), 7) << "the stored value, not the refused one";
    EXPECT_EQ(model().config().quarantineRetentionDays, 7);
    // rfind from position 0 tests that the toast begins with the failure sentence; the reason
    // follows it.
    EXPECT_EQ(model().toast().value_or("").rfind("Your settings couldn\u2019t be saved. ", 0), 0u)
        << model().toast().value_or("no toast");
    // With the folder free again, the next press counts from the stored 7, not the refused value,
    // and its 8 reaches disk.
    clickStep(days, +1);
    drainEvents();
    EXPECT_EQ(days->value(), 8);
    EXPECT_EQ(saved().quarantineRetentionDays, 8);
}

TEST_F(SettingsWindowTest, PickersShowTheEffectiveDisposalAndPinAnOverride) {
    SettingsWindow& settings = settingsWindow();
    // Twenty-one categories get pickers; docker and cloud local copies get none.
    EXPECT_EQ(SettingsWindow::pickerCategories().size(), 21u);
    EXPECT_FALSE(picker(settings, C::docker));
    EXPECT_FALSE(picker(settings, C::cloudLocalCopies));
    ASSERT_TRUE(picker(settings, C::logs));
    // Logs start on their default disposal, shown without any override stored.
    EXPECT_EQ(picker(settings, C::logs)->currentText(), "Delete immediately");
    saveGrab(&settings, "settings-safety");

    choose(picker(settings, C::logs), "Move to Trash");
    // A choice is stored as an override keyed by the category's name.
    EXPECT_EQ(saved().disposalOverrides.at("logs"), vz::Disposal::trash);
    // Choosing what is already the default still pins it.
    choose(picker(settings, C::userCaches), "Quarantine (undo)");
    choose(picker(settings, C::userCaches), "Delete immediately");
    EXPECT_EQ(saved().disposalOverrides.at("userCaches"), vz::Disposal::deleteNow);

    // Quarantining everything changes what a picker without an override shows, and the wait allows
    // for the redraw after the save.
    click(findByText(&settings, "Quarantine everything, even caches (uses more space until purged)"));
    ASSERT_TRUE(processUntil(
        [&] { return picker(settings, C::crashReports)->currentText() == "Quarantine (undo)"; }, 5s));
    EXPECT_TRUE(saved().quarantineEverything);
    // The effective choice shown is not written as an override; the pinned logs and user-caches
    // choices stay as they were.
    EXPECT_EQ(saved().disposalOverrides.count("crashReports"), 0u);
    EXPECT_EQ(picker(settings, C::logs)->currentText(), "Move to Trash");
    EXPECT_EQ(picker(settings, C::userCaches)->currentText(), "Delete immediately");
}

TEST_F(SettingsWindowTest, EveryCategoryNameShowsWholeAndKeepsClearOfItsPicker) {
    SettingsWindow& settings = settingsWindow();
    drainEvents();
    for (auto category : SettingsWindow::pickerCategories()) {
        const QString name = QString::fromStdString(vz::displayName(category));
        QComboBox* combo = picker(settings, category);
        ASSERT_TRUE(combo) << name.toStdString();
        QLabel* label = nullptr;
        // The last label in the picker's row whose text equals the category name is taken.
        for (QLabel* found : combo->parentWidget()->findChildren<QLabel*>()) {
            label = found->text() == name ? found : label;
        }
        ASSERT_TRUE(label) << name.toStdString();
        const QRect words(label->mapTo(&settings, QPoint(0, 0)), label->size());
        const QRect box(combo->mapTo(&settings, QPoint(0, 0)), combo->size());
        // A label narrower than its size hint would be cut short.
        EXPECT_GE(label->width(), label->sizeHint().width()) << name.toStdString() << ": cut";
        // At least 12 px must lie between the end of the drawn name and the picker's left edge,
        // both mapped into the window's coordinates.
        EXPECT_GE(box.left() - (words.left() + label->fontMetrics().horizontalAdvance(name)), 12)
            << name.toStdString();
    }
}

TEST_F(SettingsWindowTest, PathsAreStoredAsTypedAndRemovedEverywhere) {
    // The queued answer is what the next folder chooser returns; with none left, a chooser comes
    // back cancelled.
    workspace.answers.push_back(QString::fromStdString(home.path("Projects")));
    SettingsWindow& settings = settingsWindow();
    settings.tabs()->setCurrentIndex(1);
    saveGrab(&settings, "settings-rules");
    auto* field = findByText<QLineEdit>(&settings, "~/path/to/folder");
    ASSERT_TRUE(field);
    QTest::keyClicks(field, "~/Secret");
    QTest::keyClick(field, Qt::Key_Return);
    // Return in the field neither adds the path nor creates the settings file.
    EXPECT_FALSE(vz::FS::exists(home.paths().configFile())) << "Return adds nothing";
    const auto adds = buttons(&settings, "Add");
    // The first "Add" belongs to the protected paths, the second to another list on this tab.
    ASSERT_EQ(adds.size(), 2);
    QSignalSpy writes(&model(), &AppModel::configChanged);
    click(adds[0]);
    // A single click produces exactly one configChanged, and the field empties for the next path.
    EXPECT_EQ(writes.count(), 1) << "one settings write per change";
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClicks(field, "~/Secret");
    click(adds[0]);
    QTest::keyClicks(field, "~/Secret ");
    click(adds[0]);
    click(adds[0]); // an empty field adds nothing
    // Paths are kept as typed: duplicates are not merged and the trailing space stays, so
    // "~/Secret" appears twice beside "~/Secret ".
    EXPECT_EQ(saved().protectedPaths, (std::vector<std::string>{"~/Secret", "~/Secret", "~/Secret "}));

    const auto choosers = buttons(&settings, "Choose\u2026");
    ASSERT_EQ(choosers.size(), 2);
    // The second chooser fills developer roots from the queued answer, asking for folders as well.
    click(choosers[1]);
    EXPECT_EQ(saved().developerRoots, std::vector<std::string>{home.path("Projects")});
    ASSERT_EQ(workspace.requests.size(), 1u);
    EXPECT_TRUE(workspace.requests[0].foldersToo);
    // The first chooser finds no answer left, so protected paths keep their three entries.
    click(choosers[0]); // cancelled: nothing changes
    EXPECT_EQ(saved().protectedPaths.size(), 3u);

    // Removing "~/Secret" takes out both copies and leaves only the one with a trailing space.
    ASSERT_TRUE(processUntil([&] { return findByText(&settings, "Remove ~/Secret") != nullptr; }, 5s));
    click(findByText(&settings, "Remove ~/Secret"));
    EXPECT_EQ(saved().protectedPaths, std::vector<std::string>{"~/Secret "});
}

TEST_F(SettingsWindowTest, AProtectedPathKeepsItsItemsOutOfTheNextScan) {
    // A big file nobody opened for months, in a folder the user then protects.
    const std::string big = home.file("Secret/archive.bin", 600LL * 1024 * 1024, true);
    vz::test::TestHome::setAge(big, 200 * 24h);
    ASSERT_TRUE(await(model().cleanupModel().scan({C::largeOldFiles}, false)));
    ASSERT_EQ(model().cleanupModel().items({C::largeOldFiles}).size(), 1u);

    SettingsWindow& settings = settingsWindow();
    settings.tabs()->setCurrentIndex(1);
    QTest::keyClicks(findByText<QLineEdit>(&settings, "~/path/to/folder"), "~/Secret");
    // The path is typed with "~", so the scan must resolve it against the home to exclude the
    // file.
    click(buttons(&settings, "Add").value(0));
    EXPECT_EQ(saved().protectedPaths, std::vector<std::string>{"~/Secret"});
    ASSERT_TRUE(await(model().cleanupModel().scan({C::largeOldFiles}, false)));
    EXPECT_TRUE(model().cleanupModel().items({C::largeOldFiles}).empty());
}

} // namespace
} // namespace kelvara::test

namespace kelvara::test {
namespace {

// For every picker, the accessible role is combo box, the name is the category, and the value is
// the current choice.
TEST_F(SettingsWindowTest, EveryPickerIsSpokenByTheCategoryItSetsWithItsChoiceAsItsValue) {
    SettingsWindow& settings = settingsWindow();
    for (const C category : SettingsWindow::pickerCategories()) {
        const QString name = QString::fromStdString(vz::displayName(category));
        QComboBox* combo = picker(settings, category);
        ASSERT_NE(combo, nullptr) << name.toStdString();
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(combo);
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->role(), QAccessible::ComboBox);
        EXPECT_EQ(spoken->text(QAccessible::Name), name);
        EXPECT_EQ(spoken->text(QAccessible::Value), combo->currentText()) << name.toStdString();
    }
}

TEST_F(SettingsWindowTest, EscapeAndTheCloseKeyCloseTheWindow) {
    // Escape and Ctrl+W each get a freshly opened window, since the first key closes it.
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
        SettingsWindow& settings = settingsWindow();
        // QPointer becomes null if closing deletes the window, so either a deleted or a hidden
        // window passes.
        QPointer<SettingsWindow> shown(&settings);
        // From a control deep in the window, as a user who has tabbed there.
        QComboBox* combo = focusedPicker(settings);
        ASSERT_NE(combo, nullptr);
        QTest::keyClick(combo, key.key(), key.keyboardModifiers());
        drainEvents();
        EXPECT_TRUE(shown.isNull() || !shown->isVisible()) << QKeySequence(key).toString().toStdString();
    }
}

TEST_F(SettingsWindowTest, EscapeInAnOpenPickerClosesOnlyItsListAndTheNextOneTheWindow) {
    SettingsWindow& settings = settingsWindow();
    QPointer<SettingsWindow> shown(&settings);
    QComboBox* combo = focusedPicker(settings);
    ASSERT_NE(combo, nullptr);
    const QString before = combo->currentText();
    // Alt-Down opens the list, as a user opens it from the keyboard.
    QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(processUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(QApplication::activePopupWidget()->focusWidget() != nullptr
                        ? QApplication::activePopupWidget()->focusWidget()
                        : QApplication::activePopupWidget(),
                    Qt::Key_Escape);
    drainEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown->isVisible());
    // Closing the list leaves the window open and the choice unchanged.
    EXPECT_EQ(combo->currentText(), before);
    // Focus returns inside the window, and the second Escape, sent there, closes it.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : combo,
                    Qt::Key_Escape);
    drainEvents();
    EXPECT_TRUE(shown.isNull() || !shown->isVisible());
}

} // namespace
} // namespace kelvara::test
