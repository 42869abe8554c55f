#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/CleanPlan.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vz {

// Disposes of confirmed scan items: runs their commands, evicts cloud copies, and moves paths into the
// quarantine, the Trash or deletion by their category's disposal, after one more safety check. Items
// that need administrator rights are gathered and handled together at the end. One instance per
// operation; the settings are the ones it was built with.
class Cleaner {
public:
    using Progress = std::function<void(std::size_t index, std::size_t count)>;

    Cleaner(Paths paths, AppConfig config);

    // A clean with nobody at the screen (a scheduled rule, wherever it runs): an item that needs
    // administrator rights fails with "needs administrator rights" and is logged as a failed deletion; it
    // is never queued and no password is asked for, whatever the queue setting or the process-wide
    // `AdminQueue::isShownToUser()` say. Holds for the cleans of this instance.
    void setUnattended(bool unattended) noexcept { unattended_ = unattended; }

    // Never throws: every problem becomes a failure, a skip or an administrator item of the report.
    // `progress` gets (i, n) before item i and (n, n) at the end, on the calling thread. Each item's log
    // line is written as the item is handled; lines that could not be written leave the reason in the
    // report's `logError`, and the clean goes on. A dry run touches nothing, begins no session and
    // writes no log.
    CleanReport clean(const std::vector<ScanItem>& items, const TriggerSource& trigger, bool dryRun,
                      std::optional<Disposal> disposalOverride = std::nullopt, const Progress& progress = {});

    // What `clean` would do with these items, without doing anything: where each goes, which lie in a
    // synced cloud folder, which the safety policy refuses now. The clean follows the same decisions.
    CleanPlan plan(const std::vector<ScanItem>& items,
                   std::optional<Disposal> disposalOverride = std::nullopt) const;

    // Puts a quarantine session back (only the entries whose stored names are given, when given); each
    // item that comes back, or cannot, has its "restore" line in the log. Returns the items that could not
    // be restored; throws Error when the session cannot be had at all (logged as a failed restore too).
    std::vector<CleanFailure> restore(const std::string& sessionID,
                                      const std::optional<std::set<std::string>>& entryIDs = std::nullopt);

    // A refusal for lack of rights (EPERM, EACCES).
    static bool isPermissionError(const std::exception& error) noexcept;

    // "<name> reported success but is still on disk — the drive may be read-only".
    static std::string stillThereMessage(const std::string& name);
    // The commands scanners offer; no other command item is ever run.
    static bool isAllowedCommand(const CommandSpec& spec);

    // Test seam, called just before a path is removed with its action word ("quarantine", "trash",
    // "delete"): it may throw to stand for a refusal, or return true to skip the real removal as if it
    // had succeeded. An empty function restores the product's behaviour.
    using RemovalHook = std::function<bool(const std::string& path, const std::string& action)>;
    static void setRemovalHookForTesting(RemovalHook hook);

private:
    class Run;

    std::vector<ItemPlan> planEach(const std::vector<ScanItem>& items,
                                   std::optional<Disposal> disposalOverride, LinkResolver& links) const;

    Paths paths_;
    AppConfig config_;
    SafetyPolicy policy_;
    Quarantine quarantine_;
    AuditLog audit_;
    bool unattended_ = false;
};

} // namespace vz
