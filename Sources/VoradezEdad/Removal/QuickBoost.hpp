#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// What one quick boost did.
struct BoostReport {
    std::int64_t ramFreedBytes = 0;  // memory in use before minus after, never below 0
    std::int64_t diskFreedBytes = 0; // bytes the boost's own clean deleted (quarantined junk stays on disk)
    std::int64_t ramBefore = 0;
    std::int64_t ramAfter = 0;
    std::int64_t swapBefore = 0;
    std::int64_t swapAfter = 0;
    std::vector<std::string> steps; // one line per step taken, in order
    // The places in `steps` of the lines that tell of a step that failed or was skipped, ascending.
    std::vector<std::size_t> failedSteps;
    // The junk the boost's clean could not remove, each with why; any of it marks the junk step failed.
    std::vector<CleanFailure> junkFailures;
    bool usedAdmin = false; // the memory purge ran with administrator rights and succeeded
    // Both memory samples were taken. Without either, the four memory figures above say nothing and are
    // shown as not read, never as zero.
    bool memoryRead = false;

    // "<size> RAM · <size> disk freed" (each part only when something was freed); "Nothing freed" when
    // nothing was and a step failed; else "Already running lean".
    std::string headline() const;
    // The headline and, when a step failed, how many: "1.5 MB disk freed; 2 steps failed", "Nothing freed;
    // every step failed". The one line said of a boost, so it never reads as a success that was not.
    std::string outcome() const;
    bool failed(std::size_t step) const;
    bool operator==(const BoostReport&) const = default;
};

// The one-click boost: removes the safe items of the regenerable junk categories, purges memory with one
// administrator prompt, resets the preview cache, and measures what it gained.
namespace QuickBoost {

enum class Step { measuring, junk, memory, caches, done };
std::string rawValue(Step step); // the text shown while the step runs
std::optional<Step> stepFromRaw(std::string_view text);

using Progress = std::function<void(Step, const std::string&)>;

struct FreedMemory {
    std::int64_t freed = 0;
    bool ok = false;
    bool cancelled = false; // the user cancelled the password prompt
    std::string reason;     // why the purge failed, in words (Shell::failureReason); empty when `ok`
    bool operator==(const FreedMemory&) const = default;
};

// Blocks until done; `progress` gets each step (with an empty text) on the calling thread. Never throws.
BoostReport run(const Paths& paths, const AppConfig& config, bool allowAdmin, const Progress& progress = {});
// Purges memory through the administrator session; `ok` when the purge succeeded. A failure's reason
// writes paths in `home` as "~/…".
FreedMemory freeMemory(PrivilegedSession& session = PrivilegedSession::shared(),
                       const std::string& home = {});

// The categories a boost clears: regenerable system junk, never the Trash.
const std::set<CleanCategory>& categories();
// The safe items of the results, in result order.
std::vector<ScanItem> safeItems(const std::vector<CategoryResult>& results);
// The `osascript` statement of the memory step.
std::string adminScript();

// Test seam: replaces the pauses before the second measurement; an empty function restores sleeping.
void setSleepForTesting(std::function<void(std::chrono::milliseconds)> sleep);
// Test seam: the time-out of the boost's own tool runs (the prompt and the preview reset) in seconds;
// absent restores theirs.
void setToolTimeoutForTesting(std::optional<double> seconds);

} // namespace QuickBoost

} // namespace vz
