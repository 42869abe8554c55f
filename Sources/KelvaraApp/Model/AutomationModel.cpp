// The background agent's switch, the rules as stored, running a rule now and growth snapshots.

#include "KelvaraApp/Model/AutomationModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"

#include <QFuture>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>

namespace kelvara {

namespace {

constexpr std::int64_t growthReportDays = 7;
constexpr std::size_t growthReportLimit = 25;
constexpr const char* noResultWord = "done";

bool isExecutableFile(const std::string& path) {
    return vz::FS::isRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

// The first of a pass's lines that says what it could not store ("Couldn’t save “…”: …", "Growth
// snapshot not saved: …"), for a pass that reported a failed save.
std::string unsavedSentence(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.rfind("Couldn\u2019t", 0) == 0 || line.find(" not saved") != std::string::npos) {
            return line;
        }
    }
    return "some of it couldn\u2019t be saved";
}

std::string saveFailureText(const std::string& reason) {
    return "Your schedule rules couldn\u2019t be saved. " + reason;
}

// What a visit to the schedules reads from disk.
struct Schedules {
    std::vector<vz::ScheduleRule> rules;
    bool agentInstalled = false;
};

// What a refresh reads from disk.
struct Refreshed {
    std::optional<vz::GrowthReport> growth;
    bool agentInstalled = false;
};

// Two refreshes under way at once would each rewrite the definition and restart the agent.
std::mutex repointLock;

// Keeps the scheduler's definition on this copy of the app: after the app moved, the definition still
// names the old agent, and the launch service would start nothing. Every failed step ends it silently.
void repointAgentIfAppMoved(const vz::Paths& paths, const std::string& agentPath) {
    const std::lock_guard guard(repointLock);
    if (!vz::FS::exists(paths.launchAgentPlist()) || !isExecutableFile(agentPath)) {
        return;
    }
    const auto arguments = vz::LaunchAgentManager::programArguments(paths.launchAgentPlist());
    if (!arguments) {
        return;
    }
    if (!arguments->empty() && arguments->front() == agentPath) {
        return;
    }
    try {
        vz::LaunchAgentManager::install(agentPath, paths);
    } catch (const vz::Error&) {
        // The switch on the schedules screen reports install errors; here nobody asked for one.
    }
}

} // namespace

AutomationModel::AutomationModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {
    rulesThread_.setMaxThreadCount(1);
}

AutomationModel::~AutomationModel() = default;

QFuture<std::string> AutomationModel::loadStoredRules() {
    const std::uint64_t ticket = rulesOrder_.start();
    auto read = [paths = core_.paths()] {
        return vz::RuleStore(paths).loadReporting();
    };
    // Set without saving: starting up writes nothing back.
    return detachedOn(rulesThread_, this, std::move(read), [this, ticket](vz::RuleLoad loaded) {
        if (rulesOrder_.admit(ticket)) {
            storedRules_ = loaded.rules;
            publish(rules_, std::move(loaded.rules), &AutomationModel::rulesChanged);
        }
        return loaded.notice();
    });
}

QFuture<void> AutomationModel::setRules(std::vector<vz::ScheduleRule> rules) {
    return publishAndSave(std::move(rules));
}

void AutomationModel::saved(const std::vector<vz::ScheduleRule>& rules,
                            const std::optional<std::string>& failure, bool last) {
    if (failure) {
        core_.flash(saveFailureText(*failure));
    } else {
        storedRules_ = rules;
    }
    if (last && rules_ != storedRules_) {
        publish(rules_, storedRules_, &AutomationModel::rulesChanged);
    }
}

void AutomationModel::setAgentInstalled(bool installed) {
    agentOrder_.set();
    publish(agentInstalled_, installed, &AutomationModel::agentInstalledChanged);
}

QFuture<void> AutomationModel::refresh() {
    const std::uint64_t growthTicket = growthOrder_.start();
    const std::uint64_t agentTicket = agentOrder_.start();
    auto read = [paths = core_.paths(), agentPath = core_.agentPath()] {
        Refreshed found;
        found.growth = vz::GrowthTracker(paths).report(growthReportDays, growthReportLimit);
        found.agentInstalled = vz::FS::exists(paths.launchAgentPlist());
        repointAgentIfAppMoved(paths, agentPath);
        return found;
    };
    return detached(this, std::move(read), [this, growthTicket, agentTicket](Refreshed found) {
        if (growthOrder_.admit(growthTicket)) {
            publish(growth_, std::move(found.growth), &AutomationModel::growthChanged);
        }
        if (agentOrder_.admit(agentTicket)) {
            publish(agentInstalled_, found.agentInstalled, &AutomationModel::agentInstalledChanged);
        }
    });
}

// ---- The rules ---------------------------------------------------------------------------------------

QFuture<void> AutomationModel::loadSchedules() {
    auto read = [paths = core_.paths()] {
        Schedules found;
        found.rules = vz::RuleStore(paths).load();
        // Every visit writes what it read, so the built-in rules are on disk from the first one. A failure
        // changes nothing the user made, so it is not shown.
        vz::failureOf([&] { vz::RuleStore(paths).save(found.rules); });
        found.agentInstalled = vz::FS::exists(paths.launchAgentPlist());
        return found;
    };
    const std::uint64_t agentTicket = agentOrder_.start();
    return detachedOn(rulesThread_, this, std::move(read), [this, agentTicket](Schedules found) {
        rulesOrder_.set();
        storedRules_ = found.rules;
        publish(rules_, std::move(found.rules), &AutomationModel::rulesChanged);
        if (agentOrder_.admit(agentTicket)) {
            publish(agentInstalled_, found.agentInstalled, &AutomationModel::agentInstalledChanged);
        }
    });
}

QFuture<void> AutomationModel::publishAndSave(std::vector<vz::ScheduleRule> rules) {
    rulesOrder_.set();
    publish(rules_, std::move(rules), &AutomationModel::rulesChanged);
    auto write = [paths = core_.paths(), rules = rules_] {
        return vz::failureOf([&] { vz::RuleStore(paths).save(rules); });
    };
    ++savesQueued_;
    // The outcome arrives after this call returned: the caller shows the new rules until then.
    return detachedOn(rulesThread_, this, std::move(write),
                      [this, rules = rules_](std::optional<std::string> failure) {
                          --savesQueued_;
                          saved(rules, failure, savesQueued_ == 0);
                      });
}

QFuture<void> AutomationModel::saveRule(const vz::ScheduleRule& rule) {
    auto rules = rules_;
    const auto found =
        std::find_if(rules.begin(), rules.end(), [&](const vz::ScheduleRule& r) { return r.id == rule.id; });
    if (found != rules.end()) {
        *found = rule;
    } else {
        rules.push_back(rule);
    }
    return publishAndSave(std::move(rules));
}

QFuture<void> AutomationModel::removeRule(const std::string& id) {
    auto rules = rules_;
    std::erase_if(rules, [&](const vz::ScheduleRule& r) { return r.id == id; });
    return publishAndSave(std::move(rules));
}

QFuture<void> AutomationModel::setRuleEnabled(const std::string& id, bool enabled) {
    auto rules = rules_;
    const auto found =
        std::find_if(rules.begin(), rules.end(), [&](const vz::ScheduleRule& r) { return r.id == id; });
    if (found != rules.end()) {
        found->enabled = enabled;
    }
    return publishAndSave(std::move(rules));
}

// ---- Background agent, running a rule and growth -----------------------------------------------------

QFuture<void> AutomationModel::setAgentEnabled(bool enabled) {
    return core_.switchAgent(
        enabled, [this](const AppModel::AgentSwitch& done) { setAgentInstalled(done.installed); });
}

QFuture<void> AutomationModel::runRuleNow(const vz::ScheduleRule& rule) {
    const std::string id = rule.id;
    struct Run {
        bool skipped = false;
        vz::PassResult pass;
        std::vector<std::string> lines;
        std::vector<vz::ScheduleRule> rules;
    };
    // The pass runs with nobody to tell: no notifications. Its lines are kept for the toast: the skip or
    // the refused lock, so the toast does not repeat the rule's old result as if the rule had just run,
    // and the refusal and the sentences of what could not be saved.
    auto work = [paths = core_.paths(), id] {
        Run run;
        vz::ScheduledRunner runner(paths, {}, {});
        runner.log = [&run](const std::string& line) {
            if (line == vz::ScheduledRunner::skippedLine) {
                run.skipped = true;
            }
            run.lines.push_back(line);
        };
        run.pass = runner.tick(std::chrono::system_clock::now(), id, std::nullopt);
        // The pass re-read rules.json before saving, so an edit saved meanwhile is in the file; the reload
        // brings it back together with this run's result.
        run.rules = vz::RuleStore(paths).load();
        return run;
    };
    auto listsFollowed = std::make_shared<QFuture<void>>(QtFuture::makeReadyFuture());
    auto publishRun = [this, id, categories = rule.categories, listsFollowed](Run run) {
        if (run.pass.refused && !run.pass.lockRefused) {
            // The settings did not read: nothing ran, and the refusal is the pass's last line.
            core_.flash(run.lines.empty() ? std::string("Nothing was removed.") : run.lines.back());
            return;
        }
        publishAndSave(std::move(run.rules));
        core_.refreshSafety();
        core_.refreshSpace();
        // What the rule removed leaves the lists that show it, as after a clean of a list.
        *listsFollowed = core_.noteGone(categories);
        const auto found =
            std::find_if(rules_.begin(), rules_.end(), [&](const vz::ScheduleRule& r) { return r.id == id; });
        if (found == rules_.end()) {
            return; // deleted while it ran
        }
        // A pass that could not take the run lock ran nothing: its one line, the skip or why the lock
        // was refused, is this run's result.
        const bool lockLine = (run.skipped || run.pass.lockRefused) && !run.lines.empty();
        const std::string result = lockLine ? run.lines.back() : found->lastResult.value_or(noResultWord);
        std::string toast = vz::Text::nameForDisplay(found->name) + ": " + result;
        if (run.pass.saveFailed) {
            toast += " \u2014 " + unsavedSentence(run.lines);
        }
        core_.flash(toast);
    };
    return andThen(this, detached(this, std::move(work), std::move(publishRun)),
                   [listsFollowed] { return *listsFollowed; });
}

QFuture<void> AutomationModel::takeGrowthSnapshot() {
    publish(growthRunning_, true, &AutomationModel::growthRunningChanged);
    const std::uint64_t growthTicket = growthOrder_.start();
    struct Snapshot {
        std::optional<std::string> failure;
        std::optional<vz::GrowthReport> report;
    };
    auto work = [paths = core_.paths()] {
        Snapshot taken;
        try {
            vz::GrowthTracker(paths).takeSnapshot(std::chrono::system_clock::now());
        } catch (const std::exception& error) {
            // The report below still shows the snapshots that are stored; the user hears why this one is not.
            taken.failure = error.what();
        }
        taken.report = vz::GrowthTracker(paths).report(growthReportDays, growthReportLimit);
        return taken;
    };
    auto publishReport = [this, growthTicket](Snapshot taken) {
        if (growthOrder_.admit(growthTicket)) {
            publish(growth_, std::move(taken.report), &AutomationModel::growthChanged);
        }
        publish(growthRunning_, false, &AutomationModel::growthRunningChanged);
        if (taken.failure) {
            core_.flash("Snapshot not saved: " + *taken.failure);
        }
    };
    return detached(this, std::move(work), std::move(publishReport));
}

} // namespace kelvara
