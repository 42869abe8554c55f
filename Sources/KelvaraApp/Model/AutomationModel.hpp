#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "KelvaraApp/Model/ReadOrder.hpp"
#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"

#include <QFuture>
#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelvara {

class AppModel;

// The automation area: the background agent, the schedule rules and the growth insights. It reads the
// paths and the agent of the shared core and reports there (toast, the quarantine list, free space).
// Every read and write of rules.json runs on the rules' own thread.
class AutomationModel : public QObject {
    Q_OBJECT

    // Every assignment saves, also of an unchanged value.
    Q_PROPERTY(std::vector<vz::ScheduleRule> rules READ rules NOTIFY rulesChanged)
    Q_PROPERTY(bool agentInstalled READ agentInstalled WRITE setAgentInstalled NOTIFY agentInstalledChanged)
    Q_PROPERTY(std::optional<vz::GrowthReport> growth READ growth NOTIFY growthChanged)
    Q_PROPERTY(bool growthRunning READ growthRunning NOTIFY growthRunningChanged)

public:
    // Holds no rules until `loadStoredRules` publishes them.
    explicit AutomationModel(AppModel& core, QObject* parent = nullptr);
    ~AutomationModel() override;

    const std::vector<vz::ScheduleRule>& rules() const noexcept { return rules_; }
    // Publishes and saves, as every edit below does; the screens change the rules through those edits.
    QFuture<void> setRules(std::vector<vz::ScheduleRule> rules);
    // The start-up read of the rules (the built-in ones when there is no file), published unless the rules
    // were set meanwhile; saves nothing. The future gives what the read found unreadable, as a sentence
    // for the user ("" when all read).
    QFuture<std::string> loadStoredRules();
    bool agentInstalled() const noexcept { return agentInstalled_; }
    void setAgentInstalled(bool installed);
    const std::optional<vz::GrowthReport>& growth() const noexcept { return growth_; }
    bool growthRunning() const noexcept { return growthRunning_; }

    // The growth report, whether the agent is installed, and its repoint after the app moved, off the main
    // thread; the future finishes once both are published (the core's `refreshBasics` calls it).
    QFuture<void> refresh();

    // ---- The rules ----
    // Reads the rules as stored (the built-in ones when there are none, which are then written) and the
    // agent's state from its definition on disk, off the main thread, and publishes both.
    QFuture<void> loadSchedules();
    // Each edit publishes the new list at once and saves it off the main thread; the future finishes on
    // the main thread once the file holds it. Saves run one after another, in the order of the edits; when
    // one fails, a toast gives the reason and, once the last edit's save is over, the rules shown are the
    // stored ones.
    // `saveRule` replaces the rule with the same id, or adds it at the end.
    QFuture<void> saveRule(const vz::ScheduleRule& rule);
    QFuture<void> removeRule(const std::string& id);
    QFuture<void> setRuleEnabled(const std::string& id, bool enabled);

    // ---- Background agent, rules and growth ----
    // Off the main thread (launchctl may take seconds); the switch shows what is on disk once it is over.
    QFuture<void> setAgentEnabled(bool enabled);
    QFuture<void> runRuleNow(const vz::ScheduleRule& rule);
    QFuture<void> takeGrowthSnapshot();

Q_SIGNALS:
    void rulesChanged();
    void agentInstalledChanged();
    void growthChanged();
    void growthRunningChanged();

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (AutomationModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // Publishes `rules` and writes them on the rules' own thread.
    QFuture<void> publishAndSave(std::vector<vz::ScheduleRule> rules);
    // After a save of `rules`: a failure is shown; the last save's end shows what the file holds.
    void saved(const std::vector<vz::ScheduleRule>& rules, const std::optional<std::string>& failure,
               bool last);

    AppModel& core_;
    std::vector<vz::ScheduleRule> rules_;
    std::vector<vz::ScheduleRule> storedRules_; // what rules.json holds, as far as this model knows
    std::uint64_t savesQueued_ = 0;
    ReadOrder rulesOrder_; // the start-up read against the edits
    bool agentInstalled_ = false;
    ReadOrder agentOrder_;
    std::optional<vz::GrowthReport> growth_;
    ReadOrder growthOrder_;
    bool growthRunning_ = false;
    // One thread for every read and write of rules.json, so saves land in the order of the edits. It
    // waits for them when the model goes.
    QThreadPool rulesThread_;
};

} // namespace kelvara
