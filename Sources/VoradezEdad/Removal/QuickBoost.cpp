#include "VoradezEdad/Removal/QuickBoost.hpp"

#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

namespace vz {

namespace {

using namespace std::chrono_literals;

constexpr double kAdminScriptTimeout = 300;
constexpr double kQuickLookTimeout = 60;
constexpr auto kSettleAfterBoost = 1500ms;
constexpr auto kSettleAfterPurge = 1200ms;

// The purge's own status, printed by the administrator script. The other commands end in "|| true" (a
// missing mDNSResponder or no snapshots is no failure), so the script's exit status says nothing about
// whether memory was purged.
constexpr std::string_view kPurgeStatusMark = "purge-status=";

std::mutex sleepLock;
std::function<void(std::chrono::milliseconds)> sleepOverride;
TestSeam<std::optional<double>> toolTimeoutOverride;

double toolTimeout(double timeout) {
    return toolTimeoutOverride.get().value_or(timeout);
}

void pause(std::chrono::milliseconds duration) {
    std::function<void(std::chrono::milliseconds)> sleep;
    {
        std::lock_guard guard(sleepLock);
        sleep = sleepOverride;
    }
    if (sleep) {
        sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

std::string joinedParts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

struct MemoryStep {
    bool purged = false;
    std::string line;
};

MemoryStep memoryStep(const Shell::Result& result, const std::string& home) {
    if (Shell::isCancelledPrompt(result) || result.status == -1) {
        // Cancelled, refused, or left open until the time-out: nobody gave the password.
        return {false, "Skipped memory purge (no password given)"};
    }
    if (!result.ok()) {
        // The prompt tool itself failed (missing, or an error of its own): no password was asked for.
        return {false, "Skipped memory purge (couldn't ask for the password: " +
                           Shell::failureReason(result, home, "osascript") + ")"};
    }
    const std::size_t mark = result.out.rfind(kPurgeStatusMark);
    int status = -1;
    if (mark != std::string::npos) {
        const char* begin = result.out.data() + mark + kPurgeStatusMark.size();
        std::from_chars(begin, result.out.data() + result.out.size(), status);
    }
    if (status == 0) {
        return {true, "Memory purged, DNS cache flushed, local snapshots thinned"};
    }
    return {false, "Memory purge failed"};
}

// "Removed 8 junk items — 1.6 MB", and what could not go with the first reason the clean gave:
// "; 2 couldn’t be removed: Couldn’t remove “Cache.db”: Operation not permitted." (the
// report and the log hold every reason). The reason quotes a name from disk: shown so it cannot break
// or reorder the line.
std::string junkLine(const CleanReport& cleaned) {
    std::string line =
        "Removed " +
        Text::counted(static_cast<std::uint64_t>(cleaned.itemsRemoved()), "junk item", "junk items") +
        " \u2014 " + ByteFormat::string(cleaned.freedBytes);
    if (!cleaned.failures.empty()) {
        line += "; " + std::to_string(cleaned.failures.size()) +
                " couldn\u2019t be removed: " + Text::lineForDisplay(cleaned.failures.front().message);
    }
    return line;
}

} // namespace

std::string BoostReport::headline() const {
    std::vector<std::string> parts;
    if (ramFreedBytes >= 1) {
        parts.push_back(ByteFormat::string(ramFreedBytes) + " RAM");
    }
    if (diskFreedBytes >= 1) {
        parts.push_back(ByteFormat::string(diskFreedBytes) + " disk");
    }
    if (parts.empty()) {
        // Nothing freed because a step failed is not a Mac already running lean.
        return failedSteps.empty() ? "Already running lean" : "Nothing freed";
    }
    return joinedParts(parts, " \u00B7 ") + " freed";
}

std::string BoostReport::outcome() const {
    if (failedSteps.empty()) {
        return headline();
    }
    if (failedSteps.size() == steps.size()) {
        return headline() + "; every step failed";
    }
    return headline() + "; " + Text::counted(failedSteps.size(), "step", "steps") + " failed";
}

bool BoostReport::failed(std::size_t step) const {
    return std::binary_search(failedSteps.begin(), failedSteps.end(), step);
}

namespace QuickBoost {

std::string rawValue(Step step) {
    switch (step) {
    case Step::measuring:
        return "Reading memory and disk\u2026";
    case Step::junk:
        return "Clearing regenerable junk\u2026";
    case Step::memory:
        return "Reclaiming memory\u2026";
    case Step::caches:
        return "Resetting previews and DNS\u2026";
    case Step::done:
        return "Done";
    }
    return "Done";
}

std::optional<Step> stepFromRaw(std::string_view text) {
    for (const Step step : {Step::measuring, Step::junk, Step::memory, Step::caches, Step::done}) {
        if (rawValue(step) == text) {
            return step;
        }
    }
    return std::nullopt;
}

const std::set<CleanCategory>& categories() {
    static const std::set<CleanCategory> set{CleanCategory::userCaches, CleanCategory::logs,
                                             CleanCategory::crashReports, CleanCategory::savedAppState,
                                             CleanCategory::mailDownloads};
    return set;
}

std::vector<ScanItem> safeItems(const std::vector<CategoryResult>& results) {
    std::vector<ScanItem> items;
    for (const auto& result : results) {
        for (const auto& item : result.items) {
            if (item.risk == Risk::safe) {
                items.push_back(item);
            }
        }
    }
    return items;
}

std::string adminScript() {
    const std::vector<std::string> commands{
        "/usr/sbin/purge",
        "purge_status=$?",
        "/usr/bin/dscacheutil -flushcache",
        "/usr/bin/killall -HUP mDNSResponder 2>/dev/null || true",
        "/usr/bin/tmutil thinlocalsnapshots / 999999999999 4 2>/dev/null || true",
        std::string("echo ") + std::string(kPurgeStatusMark) + "$purge_status",
    };
    return "do shell script \"" + Text::appleScriptEscaped(joinedParts(commands, "; ")) +
           "\" with administrator privileges with prompt \"" +
           Text::appleScriptEscaped(std::string(AppInfo::name) + " quick boost") + "\"";
}

BoostReport run(const Paths& paths, const AppConfig& config, bool allowAdmin, const Progress& progress) {
    auto report = [&](Step step) {
        if (progress) {
            progress(step, "");
        }
    };
    BoostReport boost;

    report(Step::measuring);
    const auto memoryBefore = PerformanceMonitor::memory();
    boost.ramBefore = memoryBefore ? memoryBefore->used : 0;
    boost.swapBefore = memoryBefore ? memoryBefore->swapUsed : 0;

    report(Step::junk);
    const auto items = safeItems(ScanEngine(paths, config).scan(categories()));
    if (items.empty()) {
        boost.steps.emplace_back("No regenerable junk to remove");
    } else {
        // Junk is deleted outright unless the user asked for everything to go through the quarantine.
        const std::optional<Disposal> disposal =
            config.quarantineEverything ? std::nullopt : std::optional<Disposal>(Disposal::deleteNow);
        const CleanReport cleaned =
            Cleaner(paths, config).clean(items, TriggerSource::manual(), false, disposal);
        // A step with junk left behind is no clean sweep: it is marked failed and says what stayed and why.
        if (!cleaned.failures.empty()) {
            boost.failedSteps.push_back(boost.steps.size());
        }
        boost.steps.push_back(junkLine(cleaned));
        boost.junkFailures = cleaned.failures;
        // What the boost deleted, not the volume's change: other programs write and delete meanwhile.
        boost.diskFreedBytes = cleaned.freedBytes;
    }

    report(Step::memory);
    if (allowAdmin) {
        const auto outcome = memoryStep(
            Shell::run("osascript", {"-e", adminScript()}, toolTimeout(kAdminScriptTimeout)), paths.home);
        boost.usedAdmin = outcome.purged;
        if (!outcome.purged) {
            boost.failedSteps.push_back(boost.steps.size());
        }
        boost.steps.push_back(outcome.line);
    }

    report(Step::caches);
    // A failing reset only leaves old previews behind, yet it is no reset: the line says why.
    const Shell::Result reset = Shell::run("qlmanage", {"-r", "cache"}, toolTimeout(kQuickLookTimeout));
    if (reset.ok()) {
        boost.steps.emplace_back("Quick Look previews reset");
    } else {
        boost.failedSteps.push_back(boost.steps.size());
        boost.steps.push_back("Quick Look previews not reset (" +
                              Shell::failureReason(reset, paths.home, "qlmanage") + ")");
    }

    pause(kSettleAfterBoost);
    const auto memoryAfter = PerformanceMonitor::memory();
    boost.ramAfter = memoryAfter ? memoryAfter->used : boost.ramBefore;
    boost.swapAfter = memoryAfter ? memoryAfter->swapUsed : boost.swapBefore;
    boost.memoryRead = memoryBefore.has_value() && memoryAfter.has_value();

    report(Step::done);
    boost.ramFreedBytes = std::max<std::int64_t>(boost.ramBefore - boost.ramAfter, 0);
    return boost;
}

FreedMemory freeMemory(PrivilegedSession& session, const std::string& home) {
    const auto before = PerformanceMonitor::memory();
    const std::int64_t ramBefore = before ? before->used : 0;
    const Shell::Result result = session.run(PrivilegedSession::Operation::purge());
    pause(kSettleAfterPurge);
    const auto after = PerformanceMonitor::memory();
    const std::int64_t ramAfter = after ? after->used : ramBefore;
    FreedMemory freed{std::max<std::int64_t>(ramBefore - ramAfter, 0), result.ok(), false, {}};
    if (!freed.ok) {
        freed.cancelled = Shell::isCancelledPrompt(result);
        freed.reason = Shell::failureReason(result, home);
    }
    return freed;
}

void setSleepForTesting(std::function<void(std::chrono::milliseconds)> sleep) {
    std::lock_guard guard(sleepLock);
    sleepOverride = std::move(sleep);
}

void setToolTimeoutForTesting(std::optional<double> seconds) {
    toolTimeoutOverride.set(seconds);
}

} // namespace QuickBoost

} // namespace vz
