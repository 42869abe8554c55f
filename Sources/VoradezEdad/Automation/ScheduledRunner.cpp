#include "VoradezEdad/Automation/ScheduledRunner.hpp"

#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/RuleEvaluator.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/Calendar.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Scanning/PersistenceWatch.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vz {

std::string ScheduledRunner::lockRefusedSentence(const std::string& lockPath, int error) {
    return "Couldn\u2019t take the run lock " + Text::curlyQuoted(lockPath) + ": " + std::strerror(error) +
           ".";
}

std::string ScheduledRunner::summarize(const CleanReport& report, bool dryRun) {
    // A dry run touched nothing: each of its parts says what the clean would do, never what it did.
    std::vector<std::string> parts;
    if (report.freedBytes > 0) {
        parts.push_back((dryRun ? "Would free " : "Freed ") + ByteFormat::string(report.freedBytes));
    }
    if (report.quarantinedBytes > 0) {
        parts.push_back(ByteFormat::string(report.quarantinedBytes) +
                        (dryRun ? " would go to quarantine" : " to quarantine"));
    }
    if (report.trashedBytes > 0) {
        parts.push_back(ByteFormat::string(report.trashedBytes) +
                        (dryRun ? " would go to Trash" : " to Trash"));
    }
    if (report.evictedBytes > 0) {
        parts.push_back(ByteFormat::string(report.evictedBytes) +
                        (dryRun ? " would be offloaded to cloud" : " offloaded to cloud"));
    }
    if (!report.failures.empty()) {
        parts.push_back(std::to_string(report.failures.size()) + (dryRun ? " would fail" : " failed"));
    }
    // A removal that freed nothing counted (files other names still hold, empty folders) is said all
    // the same: never "Nothing to clean" after a removal.
    if (const std::int64_t removed = report.itemsRemoved();
        !dryRun && removed > 0 && report.totalHandledBytes() <= 0) {
        std::string said = "Removed " + Text::counted(static_cast<std::uint64_t>(removed), "item", "items");
        if (report.stillLinkedBytes > 0) {
            said += removed == 1 ? " (its space is still used by other names)"
                                 : " (their space is still used by other names)";
        }
        parts.insert(parts.begin(), std::move(said));
    }
    if (parts.empty()) {
        return "Nothing to clean";
    }
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        text += ", " + parts[i];
    }
    return text;
}

namespace {

using nlohmann::json;

// What one rule's run in this pass left, to be laid over rules.json by the rule's identifier.
struct RunOutcome {
    Date lastRun;
    std::string lastResult;
};

bool needsAdministrator(const ScanItem& item, const SafetyPolicy& policy) {
    if (item.target.is<ItemTarget::AdminPath>()) {
        return true;
    }
    if (const auto* path = item.target.as<ItemTarget::Path>()) {
        return policy.check(path->path).is<SafetyPolicy::Verdict::NeedsAdmin>();
    }
    return false;
}

// The application saves rules.json after every edit without taking the run lock, so the list this pass
// read at its start may be stale by now: the file as it is now wins, and only this pass's results are
// laid over it. Without a readable file the pass's own list (the built-in rules, perhaps) is written.
// Throws Error when the list cannot be saved.
void saveRules(const Paths& paths, const std::vector<ScheduleRule>& passRules,
               const std::map<std::string, RunOutcome>& outcomes) {
    std::vector<ScheduleRule> rules = passRules;
    if (auto current = JSONStore::load<std::vector<ScheduleRule>>(SupportFile{paths, SupportNames::rules})) {
        rules = std::move(*current);
        for (ScheduleRule& rule : rules) {
            if (const auto it = outcomes.find(rule.id); it != outcomes.end()) {
                rule.lastRun = it->second.lastRun;
                rule.lastResult = it->second.lastResult;
            }
        }
    }
    RuleStore(paths).save(rules);
}

} // namespace

void to_json(json& j, const AgentState& value) {
    j = json::object();
    Json::putOptionalDate(j, "lastForecastAlert", value.lastForecastAlert);
    Json::putOptionalDate(j, "lastGrowthSnapshot", value.lastGrowthSnapshot);
}

void from_json(const json& j, AgentState& value) {
    if (!j.is_object()) {
        Json::fail("Expected an object for the agent state.");
    }
    value =
        AgentState{Json::optionalDate(j, "lastForecastAlert"), Json::optionalDate(j, "lastGrowthSnapshot")};
}

ScheduledRunner::ScheduledRunner(Paths paths, Log log, Notify notify)
    : log(std::move(log)), notify(std::move(notify)), paths_(std::move(paths)) {}

namespace {

constexpr const char* agentStateName = "agent-state.json";

} // namespace

std::string ScheduledRunner::agentStateFile(const Paths& paths) {
    return paths.support(agentStateName);
}

void ScheduledRunner::emit(const std::string& line) const {
    if (log) {
        log(line);
    }
}

void ScheduledRunner::post(const std::string& title, const std::string& body) const {
    if (notify) {
        notify(title, body);
    }
}

CleanReport ScheduledRunner::cleanUnattended(const Paths& paths, const AppConfig& config,
                                             const std::vector<ScanItem>& items, const TriggerSource& trigger,
                                             bool dryRun) {
    // Nobody is at the screen: a password prompt would go unanswered and a queued item would wait for a
    // prompt that never comes, also when the run happens inside the app. The unattended cleaner reports
    // such items instead; items known to need rights before any attempt are not handed to it at all.
    const SafetyPolicy policy(paths, config.protectedPaths);
    std::vector<ScanItem> cleanable;
    std::vector<const ScanItem*> skipped;
    for (const ScanItem& item : items) {
        if (needsAdministrator(item, policy)) {
            skipped.push_back(&item);
        } else {
            cleanable.push_back(item);
        }
    }
    Cleaner cleaner(paths, config);
    cleaner.setUnattended(true);
    CleanReport report = cleaner.clean(cleanable, trigger, dryRun);
    std::vector<AuditEntry> entries;
    for (const ScanItem* item : skipped) {
        report.failures.push_back(CleanFailure{item->id, AdminQueue::notQueuedMessage});
        entries.push_back(AuditEntry::make("delete", item->path().value_or(item->title), item->size,
                                           item->category, trigger, false,
                                           std::string(AdminQueue::notQueuedMessage)));
    }
    if (!dryRun && !entries.empty()) {
        try {
            AuditLog(paths).write(entries);
        } catch (const std::exception& error) {
            if (!report.logError) {
                report.logError = error.what();
            }
        }
    }
    return report;
}

std::optional<std::string> ScheduledRunner::runRule(ScheduleRule& rule, const AppConfig& config,
                                                    Date now) const {
    // A name from disk reaches a terminal or a log: it can neither break the line nor send escapes.
    const std::string shown = Text::nameForDisplay(rule.name);
    emit("[" + shown + "] running (" + rule.trigger.summary() + ")");
    const std::set<CleanCategory> categories(rule.categories.begin(), rule.categories.end());
    std::vector<ScanItem> items;
    for (const CategoryResult& result : ScanEngine(paths_, config).scan(categories)) {
        for (const ScanItem& item : result.items) {
            if (item.risk <= rule.maxRisk) {
                items.push_back(item);
            }
        }
    }
    const CleanReport report =
        cleanUnattended(paths_, config, items, TriggerSource::schedule(rule.name), rule.dryRun);
    const std::string result = summarize(report, rule.dryRun);
    rule.lastRun = now;
    rule.lastResult = result;
    emit("[" + shown + "] " + result);
    if (rule.notify && report.totalHandledBytes() > 0) {
        post(std::string(AppInfo::name) + ": " + rule.name, result);
    }
    return report.logError;
}

PassResult ScheduledRunner::tick(Date now, const std::optional<std::string>& forceRuleID,
                                 const std::optional<SystemState>& stateOverride) {
    PassResult result;
    const auto unsaved = [&](const std::string& sentence) {
        emit(sentence);
        result.saveFailed = true;
    };
    try {
        paths_.ensureSupportDirs();
    } catch (...) {
        // Ignored: the lock makes its own folder, and a pass without a quarantine folder still runs.
    }
    // Held until the end of the pass; its destructor lets go on every way out.
    const SupportFile lockFile{paths_, SupportNames::lock};
    int refusal = 0;
    const std::unique_ptr<FileLock> lock = FileLock::acquire(lockFile, &refusal);
    if (!lock) {
        // Only a lock another holder has is a pass in progress. In a home of another user's the lock is
        // refused with everything else a pass would write, and said as that; any other refusal says why,
        // as no pass could run until it is mended.
        const auto foreign = SupportFolder::foreignHome(paths_);
        const bool held = !foreign && refusal == EWOULDBLOCK;
        emit(foreign ? *foreign : held ? skippedLine : lockRefusedSentence(lockFile.path(), refusal));
        result.refused = !held;
        result.lockRefused = !held && !foreign;
        return result;
    }

    // Settings that did not read may have held a protected path or a quarantine: nothing runs on them.
    const ConfigLoad settings = ConfigStore(paths_).read();
    if (const std::string refusal = settings.refusal(); !refusal.empty()) {
        emit(refusal);
        post(std::string(AppInfo::name) + " couldn\u2019t read its settings", refusal);
        result.refused = true;
        return result;
    }
    const AppConfig& config = settings.config;
    std::vector<ScheduleRule> rules = RuleStore(paths_).load();
    const SupportFile stateFile{paths_, agentStateName};
    AgentState state = JSONStore::load<AgentState>(stateFile).value_or(AgentState{});

    const SpaceHistory history(paths_);
    if (const auto space = FS::volumeSpace(paths_.home)) {
        if (const auto failure = history.record(*space, now)) {
            unsaved(*failure);
        }
    }

    const SystemState machine = stateOverride ? *stateOverride : SystemProbe::current(paths_);

    if (const std::int64_t purged = Quarantine(paths_).purgeExpired(now); purged >= 1) {
        // The quarantine logged the purges once they were done; a session held elsewhere counts nothing.
        emit("Purged expired quarantine: " + ByteFormat::string(purged));
    }

    const Calendar calendar = Calendar::current();
    std::map<std::string, RunOutcome> outcomes;
    for (ScheduleRule& rule : rules) {
        const bool forced = forceRuleID && *forceRuleID == rule.id;
        if (!forced) {
            const auto decision = RuleEvaluator::evaluate(rule, machine, now, calendar);
            if (const auto* waiting = decision.as<RuleEvaluator::Decision::Waiting>()) {
                emit("[" + Text::nameForDisplay(rule.name) + "] due, " +
                     Text::nameForDisplay(waiting->reason));
            }
            if (!decision.is<RuleEvaluator::Decision::Run>()) {
                continue;
            }
        }
        if (const auto logError = runRule(rule, config, now)) {
            unsaved(*logError);
        }
        outcomes[rule.id] = RunOutcome{now, rule.lastResult.value_or("")};
    }
    try {
        saveRules(paths_, rules, outcomes);
    } catch (const std::exception& error) {
        unsaved(error.what()); // the runs happened; their results are not stored
    }

    const auto changes = PersistenceWatch(paths_).check(PersistenceInspector::read(paths_, false));
    for (std::size_t i = 0; i < changes.size() && i < announcedChangesPerPass; ++i) {
        const PersistenceItem& item = changes[i].item;
        const std::string word = changes[i].isNew ? "New" : "Changed";
        std::string body = rawValue(item.kind);
        if (!item.findings.empty()) {
            body += " \u00b7 " + item.findings.front();
        }
        body += std::string(". Open ") + AppInfo::name + " to review.";
        post(word + " background item: " + item.label, body);
        emit(word + " persistence item: " + Text::nameForDisplay(item.path));
    }

    if (const auto forecast = history.forecast(now);
        forecast && forecast->daysUntilFull && *forecast->daysUntilFull < forecastAlertDays &&
        (!state.lastForecastAlert ||
         secondsBetween(*state.lastForecastAlert, now) > forecastAlertGapSeconds)) {
        post("Disk predicted full in " + std::to_string(saturatingTruncate(*forecast->daysUntilFull)) +
                 " days",
             "You're using ~" + ByteFormat::string(saturatingTruncate(forecast->bytesPerDay)) +
                 "/day. Open " + AppInfo::name + " to see what's growing.");
        state.lastForecastAlert = now;
    }

    const bool away = machine.idleSeconds && *machine.idleSeconds > snapshotIdleSeconds;
    const bool onBattery = machine.onACPower == false;
    if (away && !onBattery &&
        (!state.lastGrowthSnapshot || secondsBetween(*state.lastGrowthSnapshot, now) > snapshotGapSeconds)) {
        try {
            GrowthTracker(paths_).takeSnapshot(now);
            state.lastGrowthSnapshot = now;
            emit("Growth snapshot taken");
        } catch (const std::exception& error) {
            unsaved(std::string("Growth snapshot not saved: ") + error.what());
        }
    }

    try {
        JSONStore::save(state, stateFile);
    } catch (const std::exception& error) {
        unsaved(error.what()); // the next pass reads what is on disk
    }
    lock->release();
    return result;
}

} // namespace vz
