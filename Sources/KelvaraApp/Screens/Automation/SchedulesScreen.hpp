#pragma once

#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvara {

class AutomationModel;
class RuleEditor;
class RuleRow;
class Switch;

// The Schedules section: the background agent's switch and the schedule rules, each switched on and off,
// run at once, edited in the rule editor or deleted. It reads no file: at every visit the model reads the
// rules afresh from their file and the agent's state from its definition on disk, and the rows follow.
class SchedulesScreen : public QWidget {
    Q_OBJECT
public:
    SchedulesScreen(const ScreenContext& context, AutomationModel& automation, QWidget* parent = nullptr);

    // " · on power, idle 10m, not while 1 app runs, up to safe items": the conditions after a row's
    // trigger summary.
    static std::string conditionText(const vz::ScheduleRule& rule);

    const std::vector<RuleRow*>& rows() const { return rows_; }
    // The editor while it is open.
    RuleEditor* editor() const { return editor_; }
    const std::optional<std::string>& runningRule() const { return running_; }

    // The row actions, as its buttons and menu call them.
    void runNow(const vz::ScheduleRule& rule);
    void edit(const vz::ScheduleRule& rule);
    // `focused`: the row's control its menu took the keys' focus from, whose place the focus keeps.
    void remove(const std::string& id, QWidget* focused = nullptr);
    void setEnabled(const std::string& id, bool enabled);
    void save(const vz::ScheduleRule& rule);

    // The list of rules: one row widget a rule, in the rules' order.
    QListWidget* list() const { return list_; }

private:
    QWidget* agentCard();
    void showAgent();
    void showRules();

    AutomationModel& model_;
    std::optional<std::string> running_;
    QPointer<RuleEditor> editor_;
    // While a rule is deleted from its row's menu: the control the menu took the keys' focus from.
    QPointer<QWidget> menuFocus_;

    QLabel* agentIcon_ = nullptr;
    QLabel* agentText_ = nullptr;
    Switch* agentSwitch_ = nullptr;
    QListWidget* list_ = nullptr;
    QPointer<QWidget> newRule_;
    std::vector<RuleRow*> rows_;
};

// One rule in the list: switch, name and texts, spinner, "Run now" and "Edit", and "Delete" on its menu.
class RuleRow : public QWidget {
    Q_OBJECT
public:
    RuleRow(SchedulesScreen& screen, QWidget* parent = nullptr);

    void showRule(const vz::ScheduleRule& rule, bool running, bool anyRunning);
    const vz::ScheduleRule& rule() const { return rule_; }
    QPushButton* runButton() const { return run_; }
    Switch* enabledSwitch() const { return switch_; }
    bool spinnerShown() const;
    // The texts of the second to fourth lines, as shown.
    QString summaryText() const;
    QString categoriesText() const;
    QString lastRunText() const;
    bool previewShown() const;

private:
    SchedulesScreen& screen_;
    vz::ScheduleRule rule_;
    Switch* switch_;
    QLabel* name_;
    QLabel* preview_;
    QLabel* summary_;
    QLabel* categories_;
    QLabel* lastRun_;
    QWidget* spinner_;
    QPushButton* run_;
    QPushButton* edit_;
};

} // namespace kelvara
