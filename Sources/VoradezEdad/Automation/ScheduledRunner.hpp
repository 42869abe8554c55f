#pragma once

#include "VoradezEdad/Automation/SystemProbe.hpp"
#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Notifier.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vz {

struct ScheduleRule;

// What the scheduled pass remembers between passes: agent-state.json in the support folder.
struct AgentState {
    std::optional<Date> lastForecastAlert;
    std::optional<Date> lastGrowthSnapshot;

    bool operator==(const AgentState&) const = default;
};

void to_json(nlohmann::json& j, const AgentState& value);
void from_json(const nlohmann::json& j, AgentState& value);

// How a pass ended, for the agent's exit status. Each failure was also said through the log.
struct PassResult {
    // Nothing ran: the settings did not read, the home is another user's, or the run lock could not be
    // taken for another reason than a pass holding it (`lockRefused`, said in the pass's one line).
    bool refused = false;
    bool lockRefused = false;
    bool saveFailed = false; // something the pass had to store was not stored

    bool ok() const noexcept { return !refused && !saveFailed; }
};

// The scheduled pass: what the system does by itself, one pass per call of `tick`, under the run lock.
// Holds nothing between passes; every pass reads its files at the start and writes them back.
class ScheduledRunner {
public:
    using Log = std::function<void(const std::string& line)>;
    using Notify = std::function<void(const std::string& title, const std::string& body)>;

    static constexpr std::size_t announcedChangesPerPass = 3;
    static constexpr double forecastAlertDays = 10;
    static constexpr double forecastAlertGapSeconds = 259'200;
    static constexpr double snapshotIdleSeconds = 300;
    static constexpr double snapshotGapSeconds = 72'000;
    // The one line a pass writes when another pass (or a clean in the app) holds the run lock.
    static constexpr const char* skippedLine = "Another run is in progress; skipping.";
    // The line of a pass that could not take the run lock for another reason: "Couldn’t take the run lock
    // “<path>”: Read-only file system."
    static std::string lockRefusedSentence(const std::string& lockPath, int error);

    ScheduledRunner(Paths paths, Log log, Notify notify = &Notifier::post);

    // Replaceable after construction; an empty callback is simply not called.
    Log log;
    Notify notify;

    const Paths& paths() const noexcept { return paths_; }

    // One pass at `now`. `forceRuleID` runs that rule without judging it (the others are judged as
    // usual); `stateOverride` stands in for the machine's probed state. Blocks for the whole pass and
    // never throws; the run lock is released on every path. Settings that did not wholly read stop the
    // pass before anything is removed: it logs and posts why, and writes nothing.
    PassResult tick(Date now, const std::optional<std::string>& forceRuleID = std::nullopt,
                    const std::optional<SystemState>& stateOverride = std::nullopt);

    // "Freed 1.2 GB, 300 MB to quarantine, 2 failed"; in a dry run every part says what would happen
    // ("Would free 1.2 GB, 300 MB would go to quarantine, 2 would fail"); "Nothing to clean".
    static std::string summarize(const CleanReport& report, bool dryRun);

    // A clean with no one at the screen: nothing waits for an administrator prompt and no password prompt
    // is shown. Items that need administrator rights are skipped, reported as failures and logged.
    static CleanReport cleanUnattended(const Paths& paths, const AppConfig& config,
                                       const std::vector<ScanItem>& items, const TriggerSource& trigger,
                                       bool dryRun);

    // agent-state.json in the support folder.
    static std::string agentStateFile(const Paths& paths);

private:
    // Scans and cleans with one rule, sets its `lastRun` and `lastResult` and reports the result. Gives
    // the reason the activity log could not record the clean, if it could not.
    std::optional<std::string> runRule(ScheduleRule& rule, const AppConfig& config, Date now) const;
    void emit(const std::string& line) const;
    void post(const std::string& title, const std::string& body) const;

    Paths paths_;
};

} // namespace vz
