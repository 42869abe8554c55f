// The Schedules screen, the rule editor and Space Insights in the real window, on a fixture home with a
// fake launchctl and the real runner, scan engine and cleaner.

#include "App/Support/AutomationFixtures.hpp"
#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Screens/Automation/InsightsScreen.hpp"
#include "KelvaraApp/Screens/Automation/RuleEditor.hpp"
#include "KelvaraApp/Screens/Automation/SchedulesScreen.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "KelvaraApp/Style/Widgets/Switch.hpp"
#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;

namespace {

using C = vz::CleanCategory;
using Rule = vz::ScheduleRule;
using Trigger = vz::ScheduleTrigger;

class AutomationScreens : public GuiTest {
protected:
    // Dates and numbers are formatted for en_US in UTC while the fixture lives, so expected texts
    // such as "3 days ago" compare exactly; the destructor puts the system locale back.
    AutomationScreens() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        vz::DateFormat::setLocaleForTesting("en_US", "UTC");
    }
    ~AutomationScreens() override {
        vz::DateFormat::setLocaleForTesting(std::nullopt, std::nullopt);
        QLocale::setDefault(QLocale::system());
    }

    // The window is made before the model opens the section. Once the open finishes and posted
    // events have run, the window's screen is cast to the requested type, which gives null if
    // another screen is shown.
    template <class Screen>
    Screen* open(SidebarItem section) {
        window();
        EXPECT_TRUE(await(model().open(section)));
        drainEvents();
        return qobject_cast<Screen*>(window().screen());
    }

    SchedulesScreen* schedules() { return open<SchedulesScreen>(SidebarItem::schedules); }
    InsightsScreen* insights() { return open<InsightsScreen>(SidebarItem::insights); }

    // With a row, the button is looked for inside that row only, so that rule's own Edit is the
    // one clicked; otherwise anywhere on the screen. The result may be null if the editor never
    // became visible within processUntil's guard.
    RuleEditor* openEditor(SchedulesScreen* screen, const QString& button, RuleRow* row = nullptr) {
        click(findByText(row != nullptr ? static_cast<QWidget*>(row) : screen, button));
        EXPECT_TRUE(
            processUntil([&] { return screen->editor() != nullptr && screen->editor()->isVisible(); }));
        return screen->editor();
    }

    // Writes the rules file directly; tests call this before opening Schedules so the screen
    // starts from these rules.
    void storeRules(const std::vector<Rule>& rules) { vz::RuleStore(home.paths()).save(rules); }
};

// The visible control of type W that shows or is named `text` (labels with the same words are passed by).
template <class W>
W* control(QWidget* root, const QString& text) {
    // The first match in visibleWidgets' order wins; a button also matches by its text, other
    // controls only by accessible name.
    for (W* widget : visibleWidgets<W>(root)) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (widget->accessibleName() == text || (button != nullptr && button->text() == text)) {
            return widget;
        }
    }
    // No match records a failure but still returns null, so the calling test goes on.
    ADD_FAILURE() << "no control " << text.toStdString();
    return nullptr;
}

// A click on a check box's own box, where a user ticks it (the row may be wider than its text).
void tick(QCheckBox* box) {
    ASSERT_NE(box, nullptr);
    // x = 8 lands on the indicator at the box's left edge, at half its height.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Ids keep the rules' order, so comparing them checks order as well as membership.
std::vector<std::string> ids(const std::vector<Rule>& rules) {
    std::vector<std::string> out;
    for (const auto& rule : rules) {
        out.push_back(rule.id);
    }
    return out;
}

TEST_F(AutomationScreens, WithoutARulesFileTheFourBuiltInRulesShowAndAreWritten) {
    // The fixture home starts without a rules file, so the screen must fall back to the built-in
    // set and write it.
    ASSERT_FALSE(vz::FS::exists(home.paths().rulesFile()));
    auto* screen = schedules();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->rows().size(), 4u);
    EXPECT_TRUE(vz::FS::exists(home.paths().rulesFile()));
    // The written file and the model hold the same rules in the same order, and each row shows the
    // model's rule at its own index.
    EXPECT_EQ(ids(vz::RuleStore(home.paths()).load()), ids(model().automationModel().rules()));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(screen->rows()[i]->rule(), model().automationModel().rules()[i]);
    }
    for (const char* symbol : {"plus", "bolt.circle.fill", "bolt.slash.circle", "magnifyingglass.circle"}) {
        EXPECT_TRUE(Symbols::has(symbol)) << symbol;
    }
    saveGrab(&window(), "schedules-built-in");
}

TEST_F(AutomationScreens, BuildingTheSchedulesScreenReadsNoFile) {
    // The four built-in rules are in the model before the rules file is replaced by a folder.
    AppModel& core = model();
    ASSERT_EQ(core.automationModel().rules().size(), 4u);
    // A folder where the rules file belongs: a screen that read it would find no rules at all.
    std::filesystem::create_directories(home.paths().rulesFile());
    // The screen is built directly, not through the window, so only its own construction could
    // touch the file; afterwards the rule count, the row count and the folder are all unchanged.
    const ScreenContext context{core, workspace, SidebarItem::schedules};
    SchedulesScreen screen(context, core.automationModel());
    drainEvents();
    EXPECT_EQ(core.automationModel().rules().size(), 4u);
    EXPECT_EQ(screen.rows().size(), 4u);
    EXPECT_TRUE(vz::FS::isDirectory(home.paths().rulesFile()));
}

TEST_F(AutomationScreens, RowsTellTriggerConditionsCategoriesAndLastRun) {
    const auto now = std::chrono::system_clock::now();
    // Full keeps the default power and risk settings, which the first expected text shows as "on
    // power" and "safe"; it has no last run, so its last-run text is empty.
    Rule full("Full", Trigger::daily(3, 0), {C::userCaches, C::logs});
    full.conditions.minIdleMinutes = 10;
    full.conditions.skipIfAppsRunning = {"com.example.editor"};
    Rule bare("Bare", Trigger::everyHours(6), {C::trash});
    bare.conditions.requireACPower = false;
    bare.maxRisk = vz::Risk::caution;
    bare.dryRun = true;
    bare.lastRun = now - 3 * 24h;
    Rule ran("Ran", Trigger::weekly(1, 3, 0), {C::logs});
    ran.conditions.requireACPower = false;
    ran.maxRisk = vz::Risk::review;
    ran.lastRun = now - 2h;
    ran.lastResult = "Freed 2 MB";
    storeRules({full, bare, ran});

    struct Case {
        std::string condition, categories, lastRun;
        bool preview;
    };
    // Each condition text starts with the " · " separator, because a row's summary is the trigger
    // summary followed by it. Bare turned power off, so only its risk shows; its dry run shows the
    // preview mark, and a last run with no result ends the text at the colon.
    const Case cases[] = {
        {" \u00b7 on power, idle 10m, not while 1 app runs, up to safe items", "User Caches, Logs", "",
         false},
        {" \u00b7 up to caution items", "Trash", "Last run 3 days ago: ", true},
        {" \u00b7 up to review items", "Logs", "Last run 2 hr. ago: Freed 2 MB", false},
    };
    auto* screen = schedules();
    ASSERT_EQ(screen->rows().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RuleRow* row = screen->rows()[i];
        const Rule& rule = row->rule();
        EXPECT_EQ(SchedulesScreen::conditionText(rule), cases[i].condition);
        EXPECT_EQ(row->summaryText().toStdString(), rule.trigger.summary() + cases[i].condition);
        EXPECT_EQ(row->categoriesText().toStdString(), cases[i].categories);
        EXPECT_EQ(row->lastRunText().toStdString(), cases[i].lastRun);
        EXPECT_EQ(row->previewShown(), cases[i].preview);
        EXPECT_FALSE(row->spinnerShown());
        EXPECT_TRUE(row->runButton()->isEnabled());
    }

    // The row switch writes its rule's flag; "Delete" removes the rule without asking.
    click(screen->rows()[0]->enabledSwitch());
    processUntil([&] { return !vz::RuleStore(home.paths()).load()[0].enabled; }); // saved off the main thread
    // Checked again because the result of the wait above is ignored.
    EXPECT_FALSE(vz::RuleStore(home.paths()).load()[0].enabled);
    EXPECT_EQ(screen->rows().size(), 3u);
    // The row's menu: "Delete", chosen as a user would, while the menu is open.
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(activatedPopup())) {
            chooser.stop();
            for (QAction* action : menu->actions()) {
                if (action->text() == "Delete") {
                    menu->setActiveAction(action);
                }
            }
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    chooser.start(5);
    QWidget* row = screen->rows()[1];
    // A mouse-reason request at (10, 10) inside the second row, which is Bare, with the matching
    // global position.
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(10, 10), row->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(row, &request);
    drainEvents();
    processUntil([&] { return vz::RuleStore(home.paths()).load().size() == 2; });
    // Bare, the second rule, is the one gone, and Full and Ran keep their order.
    EXPECT_EQ(ids(vz::RuleStore(home.paths()).load()), (std::vector<std::string>{full.id, ran.id}));
    EXPECT_EQ(screen->rows().size(), 2u);
}

TEST_F(AutomationScreens, TheAgentSwitchInstallsAndAFailedLoadGoesBackToOff) {
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> toast;
    };
    // Status 0 is a load that succeeds and gives no toast. Status 5 comes with an output line that
    // the toast quotes; status 113 has none, so the toast names the status instead.
    const Case cases[] = {
        {"loaded", 0, std::nullopt},
        {"refused", 5,
         "Couldn't start the background agent: launchctl said \u201CBootstrap failed: 5: Input/output "
         "error\u201D"},
        {"silent", 113, "Couldn't start the background agent: launchctl gave no reason (status 113)"},
    };
    const QString offText =
        QStringLiteral("Off. Schedules, forecasts and new-background-item alerts need it.");
    const QString onText =
        QStringLiteral("Runs every 15 minutes, at login and after wake. Uses low CPU and I/O priority.");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case removes the agent plist and the launchctl log left by the case before it.
        std::remove(home.paths().launchAgentPlist().c_str());
        std::remove((tools.folder() + "/launchctl.log").c_str());
        // The fake launchctl exits with the case's status; only status 5 gets the refusal text as
        // its output.
        tools.add("launchctl", "", c.status,
                  c.status == 5 ? "Bootstrap failed: 5: Input/output error\n" : "");
        auto* screen = schedules();
        auto* agent = control<Switch>(screen, "Background agent");
        ASSERT_NE(agent, nullptr);
        EXPECT_FALSE(agent->isChecked());
        EXPECT_NE(findByText(screen, offText), nullptr);

        click(agent);
        // The switch shows on as soon as it is clicked, before launchctl has answered.
        EXPECT_TRUE(agent->isChecked());
        const auto calls = [&] {
            return tools.calls("launchctl");
        };
        // launchctl answers off the window's thread.
        if (c.status != 0) {
            // The switch goes back to off and the card says what is true; nothing is left to load at login.
            ASSERT_TRUE(processUntil([&] { return model().toast().has_value() && !agent->isChecked(); }));
            EXPECT_EQ(model().toast(), c.toast);
            EXPECT_FALSE(model().automationModel().agentInstalled());
            EXPECT_FALSE(vz::FS::exists(home.paths().launchAgentPlist()));
            EXPECT_NE(findByText(screen, offText), nullptr);
            EXPECT_EQ(findByText(screen, onText), nullptr);
            // A failed load makes three launchctl calls, the second being the bootstrap; rfind
            // from position 0 returning 0 is a prefix test.
            ASSERT_EQ(calls().size(), 3u);
            EXPECT_EQ(calls()[1].rfind("bootstrap ", 0), 0u) << calls()[1];
            if (c.status == 5) {
                saveGrab(&window(), "schedules-agent-refused");
            }
            // Leaving Schedules makes the next case open the screen again.
            model().open(SidebarItem::smartCare);
            drainEvents();
            continue;
        }
        // On success the card changes to the on text and the last launchctl call is the bootstrap;
        // clicking again turns the agent off and removes the plist.
        EXPECT_TRUE(processUntil([&] { return model().automationModel().agentInstalled(); }));
        EXPECT_EQ(model().toast(), c.toast);
        ASSERT_FALSE(calls().empty());
        EXPECT_EQ(calls().back().rfind("bootstrap ", 0), 0u) << calls().back();
        EXPECT_NE(findByText(screen, onText), nullptr);
        saveGrab(&window(), "schedules-agent-on");
        click(agent);
        EXPECT_FALSE(agent->isChecked());
        EXPECT_TRUE(processUntil([&] { return !model().automationModel().agentInstalled(); }));
        EXPECT_FALSE(vz::FS::exists(home.paths().launchAgentPlist()));
        model().open(SidebarItem::smartCare);
        drainEvents();
    }
}

TEST_F(AutomationScreens, RunNowSpinsItsRowDisablesEveryRunAndToastsTheResult) {
    // oldCache makes a cache that the run removes, so the run has a removal to stop at.
    const std::string cache = oldCache(home, "com.example.one");
    Rule caches("Caches now", Trigger::everyHours(24), {C::userCaches});
    Rule other("Other", Trigger::monthly(1, 4, 0), {C::logs});
    // Other is disabled, yet during another rule's run its Run now button is still disabled while
    // its switch stays usable.
    other.enabled = false;
    storeRules({caches, other});
    auto* screen = schedules();
    ASSERT_EQ(screen->rows().size(), 2u);

    std::atomic<bool> entered = false;
    std::atomic<bool> release = false;
    // The hook spins until the test sets release, holding the run open while the rows are checked.
    // It must run off the main thread, or the wait below would never see entered, so both flags
    // are atomic.
    vz::Cleaner::setRemovalHookForTesting([&](const std::string&, const std::string&) {
        entered = true;
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        return false;
    });
    click(findByText(screen->rows()[0], "Run now"));
    // entered turns true once the first removal is reached, so the checks below see the run in
    // progress.
    ASSERT_TRUE(processUntil([&] { return entered.load(); }));
    EXPECT_TRUE(screen->rows()[0]->spinnerShown());
    EXPECT_FALSE(screen->rows()[1]->spinnerShown());
    EXPECT_FALSE(screen->rows()[0]->runButton()->isEnabled());
    EXPECT_FALSE(screen->rows()[1]->runButton()->isEnabled());
    EXPECT_TRUE(screen->rows()[1]->enabledSwitch()->isEnabled());
    release = true;
    ASSERT_TRUE(processUntil([&] { return !screen->runningRule().has_value(); }));
    // The hook is removed once the run is over, so it holds no later removal.
    vz::Cleaner::setRemovalHookForTesting({});

    EXPECT_FALSE(vz::FS::exists(cache));
    const auto stored = vz::RuleStore(home.paths()).load();
    ASSERT_TRUE(stored[0].lastRun.has_value());
    ASSERT_TRUE(stored[0].lastResult.has_value());
    // The toast is the rule name, a colon and the result stored for the rule.
    EXPECT_EQ(model().toast(), "Caches now: " + *stored[0].lastResult);
    EXPECT_FALSE(screen->rows()[0]->spinnerShown());
    EXPECT_TRUE(screen->rows()[1]->runButton()->isEnabled());
    // The run that just ended is told as such, never as one still to come ("in 0 sec.").
    EXPECT_EQ(screen->rows()[0]->lastRunText(),
              QString::fromStdString("Last run just now: " + *stored[0].lastResult));
}

TEST_F(AutomationScreens, StoredRuleNamesShowTheirControlCharactersAsVisibleMarks) {
    struct Case {
        std::string stored;
        QString field; // what the rule editor's Name field shows
    };
    // Each stored name carries one kind of control character: bidirectional marks show as U+FFFD
    // in the Name field, and a line break shows as U+23CE.
    const Case cases[] = {
        {"Nightly \u202Efdp.exe\u202C clean", QString::fromUtf8("Nightly \uFFFDfdp.exe\uFFFD clean")},
        {"two\nlines", QString::fromUtf8("two\u23CElines")},
        {"left \u2067right", QString::fromUtf8("left \uFFFDright")},
    };
    oldCache(home, "com.example.one");
    for (const Case& c : cases) {
        storeRules({Rule(c.stored, Trigger::everyHours(24), {C::userCaches})});
        // Switching away first makes schedules() open the screen anew on this case's stored rule.
        model().setSection(SidebarItem::smartCare);
        auto* screen = schedules();
        ASSERT_EQ(screen->rows().size(), 1u) << c.stored;
        const QString shown = shownName(c.stored);
        EXPECT_NE(findByText(screen->rows()[0], shown), nullptr) << c.stored;

        // A run is made for each name, so the toast, which uses the display form of the name, is
        // checked too.
        click(findByText(screen->rows()[0], "Run now"));
        ASSERT_TRUE(processUntil([&] { return !screen->runningRule().has_value(); })) << c.stored;
        const auto stored = vz::RuleStore(home.paths()).load();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(model().toast(),
                  vz::Text::nameForDisplay(c.stored) + ": " + stored[0].lastResult.value_or(""))
            << c.stored;

        RuleEditor* editor = openEditor(screen, "Edit", screen->rows()[0]);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(control<QLineEdit>(editor, "Name")->text(), c.field) << c.stored;
        // Screenshots are taken for the first case only.
        if (&c == &cases[0]) {
            saveGrab(&window(), "schedules-visible-names");
            saveGrab(editor, "rule-editor-visible-names");
        }
        // Saved untouched, the name stays as stored; the marks only show it.
        editor->saveButton()->click();
        ASSERT_TRUE(processUntil([&] { return screen->editor() == nullptr; }));
        ASSERT_EQ(model().automationModel().rules().size(), 1u);
        EXPECT_EQ(model().automationModel().rules()[0].name, c.stored);
        // Saves reach the file on the rules' own thread, in order: a load queued behind them ends after the
        // last, so the next case's rules are stored after every write of this one.
        ASSERT_TRUE(await(model().automationModel().loadSchedules())) << c.stored;
    }
}

TEST_F(AutomationScreens, NewRuleOpensWeeklySundayAtThreeAndEscapeDiscardsIt) {
    auto* screen = schedules();
    const auto before = model().automationModel().rules();
    // The editor opens at a fixed 540 by 640, modal to the window, with a weekly trigger on Sunday
    // at 3:00.
    RuleEditor* editor = openEditor(screen, "New rule");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->size(), QSize(540, 640));
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    EXPECT_EQ(control<QComboBox>(editor, "Trigger")->currentText(), "Weekly");
    EXPECT_EQ(control<QComboBox>(editor, "Day")->currentText(), "Sunday");
    EXPECT_NE(findByText(editor, "Hour 3"), nullptr);
    EXPECT_NE(findByText(editor, "Minute 00"), nullptr);
    auto* idle = control<QCheckBox>(editor, "Mac has been idle");
    EXPECT_FALSE(idle->isChecked());
    // The idle-minutes line stays hidden until the idle box is ticked, and then shows the default
    // of 10.
    EXPECT_EQ(findByText(editor, "for at least 10 minutes"), nullptr);
    tick(idle);
    EXPECT_NE(findByText(editor, "for at least 10 minutes"), nullptr);
    QStringList on;
    for (QCheckBox* box : visibleWidgets<QCheckBox>(editor)) {
        if (box->isChecked()) {
            on << box->text();
        }
    }
    // Checked boxes in their visible order: power, idle, the User Caches category and
    // notification.
    EXPECT_EQ(on, (QStringList{"Plugged into power (ignored for low-space emergencies)", "Mac has been idle",
                               "User Caches", "Notify me when done"}));
    for (const char* heading : {"System Junk", "Developer", "Personal Files", "Clutter", "Cloud"}) {
        EXPECT_NE(findByText(editor, heading), nullptr) << heading;
    }
    // Only the categories a rule may clean are offered; security and app categories get no
    // heading.
    for (const char* absent : {"Security", "Apps", "Suspicious Background Items", "Applications"}) {
        EXPECT_EQ(findByText(editor, absent), nullptr) << absent;
    }
    // The save button is the default, so Return in the editor saves.
    EXPECT_TRUE(editor->saveButton()->isDefault());
    saveGrab(editor, "rule-editor");

    // Save follows the categories: none chosen, none saved.
    auto* caches = control<QCheckBox>(editor, "User Caches");
    tick(caches);
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    tick(caches);
    EXPECT_TRUE(editor->saveButton()->isEnabled());

    // Escape closes the editor without saving, leaving the model's rules as they were.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(processUntil([&] { return screen->editor() == nullptr; }));
    EXPECT_EQ(model().automationModel().rules(), before);
}

TEST_F(AutomationScreens, SavingAppendsANewRuleAndReplacesAnEditedOneInPlace) {
    const auto now = std::chrono::system_clock::now();
    // Logs appears twice, and createdAt, lastRun and lastResult are all set, so the save shows
    // which of them survive a trigger change.
    Rule daily("Daily", Trigger::daily(4, 10), {C::logs, C::trash, C::logs});
    daily.createdAt = now - 48h;
    daily.lastRun = now - 24h;
    daily.lastResult = "Freed 1 MB";
    Rule second("Second", Trigger::everyHours(6), {C::trash});
    storeRules({daily, second});
    auto* screen = schedules();

    RuleEditor* editor = openEditor(screen, "Edit", screen->rows()[0]);
    // Skip-app text is split at commas, trimmed, and empty entries are dropped: " a, ,b ," gives a
    // and b.
    control<QLineEdit>(editor, "Skip while these apps run (bundle IDs, comma-separated)")
        ->setText(" a, ,b ,");
    tick(control<QCheckBox>(editor, "Logs")); // off: every occurrence goes
    EXPECT_EQ(editor->rule().categories, (std::vector<C>{C::trash}));
    tick(control<QCheckBox>(editor, "Logs")); // on again: at the end
    EXPECT_EQ(editor->rule().categories, (std::vector<C>{C::trash, C::logs}));
    // One step up takes the minute from 10 to 15, so the trigger becomes daily at 4:15.
    clickStep(control<Stepper>(editor, "Minute 10"), +1);
    EXPECT_NE(findByText(editor, "Minute 15"), nullptr);
    click(editor->saveButton());
    ASSERT_TRUE(processUntil([&] { return screen->editor() == nullptr; }));
    ASSERT_EQ(model().automationModel().rules().size(), 2u);
    const Rule& saved = model().automationModel().rules()[0];
    EXPECT_EQ(saved.id, daily.id);
    EXPECT_EQ(saved.trigger, Trigger::daily(4, 15));
    EXPECT_EQ(saved.conditions.skipIfAppsRunning, (std::vector<std::string>{"a", "b"}));
    // A changed trigger restarts the rule: createdAt moves to the save time and lastRun is
    // cleared, while lastResult is kept.
    EXPECT_GT(saved.createdAt, daily.createdAt);
    EXPECT_EQ(saved.lastRun, std::nullopt);
    EXPECT_EQ(saved.lastResult, daily.lastResult);
    processUntil([&] { return vz::RuleStore(home.paths()).load()[0].trigger == saved.trigger; });
    const auto written = vz::RuleStore(home.paths()).load(); // dates in whole seconds
    EXPECT_EQ(ids(written), ids(model().automationModel().rules()));
    // Only ids, trigger and conditions are compared with the file, not the dates.
    EXPECT_EQ(written[0].trigger, saved.trigger);
    EXPECT_EQ(written[0].conditions, saved.conditions);

    // A new rule saved with its defaults is appended at the end as "New rule", weekly on day 1 at
    // 3:00.
    editor = openEditor(screen, "New rule");
    click(editor->saveButton());
    ASSERT_TRUE(processUntil([&] { return screen->editor() == nullptr; }));
    ASSERT_EQ(model().automationModel().rules().size(), 3u);
    EXPECT_EQ(model().automationModel().rules()[2].name, "New rule");
    EXPECT_EQ(model().automationModel().rules()[2].trigger, Trigger::weekly(1, 3, 0));
    EXPECT_EQ(screen->rows().size(), 3u);
    // The rows on screen and the screen's own list agree, so no stale row stays visible.
    EXPECT_EQ(visibleWidgets<RuleRow>(screen).size(), 3u);
}

TEST(RuleForm, LoadAndBuiltCarryWhatTheFormEdits) {
    const auto created = std::chrono::system_clock::now() - 100h;
    const auto later = created + 100h;
    // Each case's rule was created 100 hours before later and last ran an hour after creation, so
    // a reset shows as createdAt equal to later and no last run.
    auto base = [&](Trigger trigger) {
        Rule rule("R", trigger, {C::logs});
        rule.createdAt = created;
        rule.lastRun = created + 1h;
        return rule;
    };
    using Kind = RuleForm::Kind;
    struct Case {
        const char* name;
        Trigger trigger;
        std::function<void(RuleForm&)> change;
        Trigger expected;
        bool reset;
    };
    // reset is true exactly for the cases whose built trigger differs from the original. Switching
    // kinds keeps the number as it stands, even 200 as a percent, and forecast days keep the whole
    // part: 12.7 gives 12.
    const Case cases[] = {
        {"unchanged", Trigger::daily(4, 10), [](RuleForm&) {}, Trigger::daily(4, 10), false},
        {"minute alone", Trigger::daily(4, 10), [](RuleForm& f) { f.minute = 15; }, Trigger::daily(4, 15),
         true},
        {"percent to GB keeps the number", Trigger::diskFreeBelowPercent(10),
         [](RuleForm& f) { f.kind = Kind::gb; }, Trigger::diskFreeBelowGB(10), true},
        {"out of range kept", Trigger::diskFreeBelowGB(200), [](RuleForm& f) { f.kind = Kind::percent; },
         Trigger::diskFreeBelowPercent(200), true},
        {"forecast days cut", Trigger::diskFreeBelowPercent(12.7),
         [](RuleForm& f) { f.kind = Kind::forecast; }, Trigger::forecastFullWithinDays(12), true},
        {"weekly fields", Trigger::weekly(7, 23, 55), [](RuleForm&) {}, Trigger::weekly(7, 23, 55), false},
        {"monthly", Trigger::monthly(28, 1, 5), [](RuleForm& f) { f.day = 27; }, Trigger::monthly(27, 1, 5),
         true},
        {"hours", Trigger::everyHours(168), [](RuleForm&) {}, Trigger::everyHours(168), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rule original = base(c.trigger);
        RuleForm form = RuleForm::load(original);
        c.change(form);
        const Rule built = RuleForm::built(original, original, form, later);
        EXPECT_EQ(built.trigger, c.expected);
        EXPECT_EQ(built.createdAt, c.reset ? later : created);
        EXPECT_EQ(built.lastRun, c.reset ? std::nullopt : original.lastRun);
    }

    // Loading joins the skip apps with ", " and turns a set idle count into idleOn with that
    // count; building from the unchanged form gives back the same conditions.
    Rule apps = base(Trigger::daily(1, 0));
    apps.conditions.skipIfAppsRunning = {"com.a", "com.b"};
    apps.conditions.minIdleMinutes = 25;
    RuleForm form = RuleForm::load(apps);
    EXPECT_EQ(form.skipApps, "com.a, com.b");
    EXPECT_TRUE(form.idleOn);
    EXPECT_EQ(form.idle, 25);
    EXPECT_EQ(RuleForm::built(apps, apps, form, later).conditions, apps.conditions);
    // With idleOn off, minIdleMinutes is dropped whatever idle holds; skip-app entries lose spaces
    // and tabs, empty ones are dropped and duplicates are kept.
    form.idleOn = false;
    for (const auto& [text, list] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {" a, ,b ,", {"a", "b"}}, {" , ,", {}}, {"x,\tx", {"x", "x"}}, {"", {}}}) {
        form.skipApps = text;
        const Rule built = RuleForm::built(apps, apps, form, later);
        EXPECT_EQ(built.conditions.skipIfAppsRunning, list) << text;
        EXPECT_EQ(built.conditions.minIdleMinutes, std::nullopt);
    }
    // A rule with no idle condition loads with idleOn off and the default of 10 minutes.
    const RuleForm fresh = RuleForm::load(Rule("New rule", Trigger::weekly(1, 3, 0), {C::userCaches}));
    EXPECT_EQ(fresh.kind, Kind::weekly);
    EXPECT_FALSE(fresh.idleOn);
    EXPECT_EQ(fresh.idle, 10);
    // Labels map to kinds only by their exact text; the same words in another case give nothing.
    EXPECT_EQ(RuleForm::kindFromLabel("Every N hours"), Kind::hours);
    EXPECT_EQ(RuleForm::kindFromLabel("every n hours"), std::nullopt);
}

// ---- Space Insights ----

void storeSamples(const vz::Paths& paths, int count, double lossPerDay) {
    // Samples are one day apart, oldest first, the newest 20 minutes old; free space starts at 120
    // GB and drops by lossPerDay each day, on a 500 GB disk. With count 10 and lossPerDay 2e9,
    // free goes from 120e9 down to 102e9.
    std::vector<vz::SpaceSample> samples;
    const auto last = std::chrono::system_clock::now() - 20min; // the model adds none within the hour
    for (int i = 0; i < count; ++i) {
        const auto date = last - std::chrono::hours(24 * (count - 1 - i));
        samples.push_back({std::chrono::time_point_cast<std::chrono::seconds>(date),
                           static_cast<std::int64_t>(120e9 - lossPerDay * i),
                           static_cast<std::int64_t>(500e9)});
    }
    vz::JSONStore::saveJson(nlohmann::json(samples), vz::SpaceHistory(paths).url());
}

// Counts pixels whose red, green and blue each lie within 29 of the colour; alpha is not compared.
int pixelsNear(const QImage& image, QColor color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 30 && std::abs(c.green() - color.green()) < 30 &&
                std::abs(c.blue() - color.blue()) < 30) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(AutomationScreens, TenDaysLosingTwoGigabytesADayShowTheForecastAndItsLine) {
    vz::Paths paths = home.paths();
    paths.ensureSupportDirs();
    // Ten daily samples losing 2 GB a day give a forecast, shown as a date with a day count.
    storeSamples(paths, 10, 2e9);
    auto* screen = insights();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(model().spaceSamples().size(), 10u);
    ASSERT_TRUE(model().forecast().has_value());
    const QString status = screen->statusLabel()->text();
    EXPECT_TRUE(status.startsWith("Full around ")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(" days)")) << status.toStdString();
    ASSERT_NE(screen->chart(), nullptr);
    EXPECT_EQ(screen->chart()->height(), 220);
    const QImage chart = screen->chart()->grab().toImage();
    // More than 100 pixels near the sky colour show that the chart drew its line.
    EXPECT_GT(pixelsNear(chart, Chalk::sky()), 100);
    EXPECT_NE(findByText(screen,
                         "Rules can trigger on this forecast: \u201cclean when the disk will be full within "
                         "N days\u201d."),
              nullptr);
    saveGrab(&window(), "insights-forecast");
}

TEST_F(AutomationScreens, OneSampleShowsTheCollectingTextAndTwoAChart) {
    vz::Paths paths = home.paths();
    paths.ensureSupportDirs();
    // A single sample is too few for a chart, so the collecting text shows instead.
    storeSamples(paths, 1, 0);
    auto* screen = insights();
    EXPECT_EQ(screen->chart(), nullptr);
    EXPECT_NE(findByText(screen,
                         "Collecting data. Turn on the background agent in Schedules and check back in a "
                         "couple of days."),
              nullptr);
    auto samples = model().spaceSamples();
    ASSERT_EQ(samples.size(), 1u);
    // A sample one day earlier with 1 GB more free is put in front, keeping the history oldest
    // first; after refreshBasics the chart appears.
    samples.insert(samples.begin(),
                   {samples[0].date - 24h, samples[0].free + 1'000'000'000, samples[0].total});
    vz::JSONStore::saveJson(nlohmann::json(samples), vz::SpaceHistory(paths).url());
    ASSERT_TRUE(await(model().refreshBasics()));
    ASSERT_NE(screen->chart(), nullptr);
    EXPECT_TRUE(screen->chart()->isVisibleTo(screen));
    // Rows added to a shown card appear in the event loop's next turn.
    EXPECT_TRUE(processUntil([&] {
        return findByText(screen,
                          "Needs two snapshots to compare. The agent takes one a day while your Mac is "
                          "idle, or take one now.") != nullptr;
    }));
}

TEST(InsightsStatus, TheForecastTextFollowsWhatIsKnown) {
    vz::DateFormat::setLocaleForTesting("en_US", "UTC");
    const auto date = vz::Date(std::chrono::seconds(1'800'000'000)); // Jan 15, 2027
    struct Case {
        std::optional<vz::SpaceForecast> forecast;
        std::string text;
        bool red;
    };
    // Without a forecast the text is empty, and a rate is truncated, so -1500.9 shows as -1500. A
    // rate with no date reads as not filling up, even when positive. With a date, 29.9 days shows
    // as 29 and is red, while 30.0 is not red.
    const Case cases[] = {
        {std::nullopt, "", false},
        {vz::SpaceForecast{-1500.9, std::nullopt, 10, std::nullopt},
         "Not filling up (" + vz::ByteFormat::string(-1500) + "/day)", false},
        {vz::SpaceForecast{2e9, 29.9, 10, std::nullopt},
         "Not filling up (" + vz::ByteFormat::string(2'000'000'000) + "/day)", false},
        {vz::SpaceForecast{2e9, 29.9, 10, date}, "Full around Jan 15, 2027 (29 days)", true},
        {vz::SpaceForecast{2e9, 30.0, 10, date}, "Full around Jan 15, 2027 (30 days)", false},
    };
    for (const auto& c : cases) {
        const auto status = InsightsScreen::forecastStatus(c.forecast);
        EXPECT_EQ(status.text.toStdString(), c.text);
        EXPECT_EQ(status.color == SystemColors::red(), c.red) << c.text;
    }
    vz::DateFormat::setLocaleForTesting(std::nullopt, std::nullopt);
    // A bar as large as the maximum fills all 300 pixels; a negative or zero value still gets 2.
    EXPECT_EQ(GrowthBar::barWidth(300, 5, 5), 300);
    EXPECT_EQ(GrowthBar::barWidth(300, -1, 1'000'000'000), 2);
    EXPECT_EQ(GrowthBar::barWidth(300, 0, 1), 2);
    // Zero counts as a decrease: its change text begins with the minus sign U+2212, while 1 begins
    // with a plus.
    EXPECT_EQ(InsightsScreen::changeText(0).left(1), QString("\u2212"));
    EXPECT_EQ(InsightsScreen::changeText(1).left(1), QString("+"));
}

TEST_F(AutomationScreens, TwoSnapshotsGiveOrangeGrowthAndGreenShrinkingAndTheButtonTakesANewOne) {
    vz::Paths paths = home.paths();
    paths.ensureSupportDirs();
    const std::string grew = home.folder("Downloads/Grew");
    const std::string shrank = home.folder("Projects/Shrank");
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // Between the two snapshots Grew goes from 10 MB to 60 MB (+50 MB) and Shrank from 80 MB to 40
    // MB (−40 MB).
    const std::vector<vz::FolderSnapshot> snapshots{
        {now - 7 * 24h, {{grew, 10'000'000}, {shrank, 80'000'000}}},
        {now - 1h, {{grew, 60'000'000}, {shrank, 40'000'000}}},
    };
    vz::JSONStore::saveJson(nlohmann::json(snapshots), vz::GrowthTracker(paths).url());
    auto* screen = insights();
    auto rows = visibleWidgets<GrowthBar>(screen);
    ASSERT_EQ(rows.size(), 2u);
    // The growing folder is listed first and in orange, the shrinking one second and in green.
    EXPECT_EQ(rows[0]->color(), SystemColors::orange());
    EXPECT_EQ(rows[1]->color(), SystemColors::green());
    EXPECT_NE(findByText(screen, "+" + QString::fromStdString(vz::ByteFormat::string(50'000'000))), nullptr);
    EXPECT_NE(findByText(screen, "\u2212" + QString::fromStdString(vz::ByteFormat::string(40'000'000))),
              nullptr);
    EXPECT_NE(findByText(screen, "~/Downloads/Grew"), nullptr);
    for (GrowthBar* bar : rows) { // each bar keeps clear of its path
        const auto* path = bar->parentWidget()->findChild<ElidedLabel*>();
        ASSERT_NE(path, nullptr);
        EXPECT_GT(bar->x(), path->geometry().right()) << path->text().toStdString();
    }
    const QImage bars = rows[0]->grab().toImage();
    EXPECT_GT(pixelsNear(bars, SystemColors::orange()), 20);
    saveGrab(&window(), "insights-growth");

    click(findByText(screen, "Show ~/Downloads/Grew"));
    // The reveal goes through the workspace, recorded here as one call with the folder's full
    // path.
    EXPECT_EQ(workspace.calls, (QStringList{"reveal " + QString::fromStdString(grew)}));

    // Now the folder holds nothing: the new snapshot against the one a week ago.
    click(screen->snapshotButton());
    // The snapshot starts at once and its button stays disabled until it ends.
    EXPECT_TRUE(model().automationModel().growthRunning());
    EXPECT_FALSE(screen->snapshotButton()->isEnabled());
    ASSERT_TRUE(processUntil([&] { return !model().automationModel().growthRunning(); }));
    drainEvents();
    EXPECT_TRUE(screen->snapshotButton()->isEnabled());
    ASSERT_TRUE(model().automationModel().growth().has_value());
    // The new snapshot is the third in the store and ends at or after the test's start time, and
    // each growth entry gets one bar.
    EXPECT_EQ(vz::GrowthTracker(paths).snapshots().size(), 3u);
    EXPECT_GE(model().automationModel().growth()->to, now);
    EXPECT_EQ(visibleWidgets<GrowthBar>(screen).size(), model().automationModel().growth()->entries.size());
}

} // namespace
