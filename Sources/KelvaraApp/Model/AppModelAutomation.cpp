// The background agent's switch, running a rule now and growth snapshots.

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Core/FS.hpp"

#include <QFuture>

#include <algorithm>
#include <chrono>
#include <exception>

namespace kelvara {

namespace {

constexpr std::int64_t growthReportDays = 7;
constexpr std::size_t growthReportLimit = 25;
constexpr const char* noResultWord = "done";

} // namespace

void AppModel::setAgentEnabled(bool enabled) {
    if (enabled) {
        try {
            vz::LaunchAgentManager::install(agentPath_, paths_);
        } catch (const std::exception& error) {
            flash(error.what());
        }
    } else {
        vz::LaunchAgentManager::uninstall(paths_);
    }
    // The switch shows what is on disk: a definition written but refused by launchd still counts as on.
    publish(agentInstalled_, vz::FS::exists(paths_.launchAgentPlist()), &AppModel::agentInstalledChanged);
}

QFuture<void> AppModel::runRuleNow(const vz::ScheduleRule& rule) {
    const std::string id = rule.id;
    // The pass runs with nobody to tell: no log lines, no notifications. Only the runner's skip is kept,
    // so the toast does not repeat the rule's old result as if the rule had just run.
    auto work = [paths = paths_, id] {
        bool skipped = false;
        vz::ScheduledRunner runner(paths, {}, {});
        runner.log = [&skipped](const std::string& line) {
            if (line == vz::ScheduledRunner::skippedLine) {
                skipped = true;
            }
        };
        runner.tick(std::chrono::system_clock::now(), id, std::nullopt);
        return skipped;
    };
    auto publishRun = [this, id](bool skipped) {
        // The pass re-read rules.json before saving, so an edit saved meanwhile is in the file; the reload
        // brings it back together with this run's result.
        setRules(vz::RuleStore(paths_).load());
        cleanupModel().refreshSafety();
        refreshSpace();
        const auto found =
            std::find_if(rules_.begin(), rules_.end(), [&](const vz::ScheduleRule& r) { return r.id == id; });
        if (found == rules_.end()) {
            return; // deleted while it ran
        }
        const std::string result = skipped ? std::string(vz::ScheduledRunner::skippedLine)
                                           : found->lastResult.value_or(noResultWord);
        flash(found->name + ": " + result);
    };
    return detached(this, std::move(work), std::move(publishRun));
}

QFuture<void> AppModel::takeGrowthSnapshot() {
    publish(growthRunning_, true, &AppModel::growthRunningChanged);
    auto work = [paths = paths_] {
        try {
            vz::GrowthTracker(paths).takeSnapshot(std::chrono::system_clock::now());
        } catch (const std::exception&) {
            // Nothing to tell: the report below shows whatever snapshots are stored.
        }
        return vz::GrowthTracker(paths).report(growthReportDays, growthReportLimit);
    };
    auto publishReport = [this](std::optional<vz::GrowthReport> report) {
        publish(growth_, std::move(report), &AppModel::growthChanged);
        publish(growthRunning_, false, &AppModel::growthRunningChanged);
    };
    return detached(this, std::move(work), std::move(publishReport));
}

} // namespace kelvara
