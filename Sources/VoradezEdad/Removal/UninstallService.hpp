#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vz {

// How an uninstall removes what the user's rights can remove.
enum class UninstallMode { safe, exterminate };
std::string rawValue(UninstallMode mode); // "safe", "exterminate"
std::optional<UninstallMode> uninstallModeFromRaw(std::string_view text);

// The stages the uninstaller screen shows one by one; the raw value is the text shown.
enum class UninstallStage { quitting, unloading, removing, escalating, receipts, done };
std::string rawValue(UninstallStage stage); // "Quitting the app…", …, "Done"
std::optional<UninstallStage> uninstallStageFromRaw(std::string_view text);

// What became of one item.
struct RemovalStatus {
    struct Skipped {
        std::string why;
        bool operator==(const Skipped&) const = default;
    };
    struct Failed {
        std::string why;
        bool operator==(const Failed&) const = default;
    };
    struct Quarantined {
        bool operator==(const Quarantined&) const = default;
    };
    struct Deleted {
        bool operator==(const Deleted&) const = default;
    };
    struct AlreadyGone {
        bool operator==(const AlreadyGone&) const = default;
    };
    struct Queued {
        bool operator==(const Queued&) const = default;
    };
    using Value = std::variant<Skipped, Failed, Quarantined, Deleted, AlreadyGone, Queued>;
    Value value;

    static RemovalStatus skipped(std::string why) { return {Skipped{std::move(why)}}; }
    static RemovalStatus failed(std::string why) { return {Failed{std::move(why)}}; }
    static RemovalStatus quarantined() { return {Quarantined{}}; }
    static RemovalStatus deleted() { return {Deleted{}}; }
    static RemovalStatus alreadyGone() { return {AlreadyGone{}}; }
    static RemovalStatus queued() { return {Queued{}}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&value);
    }

    // Everything but skipped and failed.
    bool ok() const noexcept { return !is<Skipped>() && !is<Failed>(); }
    // "Skipped — <why>", "Failed — <why>", "Quarantined (undoable)", "Deleted", "Already gone",
    // "Waiting for one password prompt".
    std::string label() const;
    bool operator==(const RemovalStatus&) const = default;
};

struct RemovalOutcome {
    ScanItem item;
    RemovalStatus status;
    bool neededAdmin = false; // the item went, or was to go, through administrator rights
    // The item failed in a way no password can help (AdminRunner::whyRightsCannotHelp), so a retry with
    // administrator rights is not offered for it.
    bool rightsCannotHelp = false;

    const std::string& id() const noexcept { return item.id; }
    // Whether a retry with administrator rights may still remove it.
    bool retryMayHelp() const noexcept { return !status.ok() && !rightsCannotHelp; }
    bool operator==(const RemovalOutcome&) const = default;
};

struct UninstallReport {
    std::string appName;
    std::vector<RemovalOutcome> outcomes; // in the order of handling
    std::int64_t freedBytes = 0;          // deleted bytes plus the quarantine session's
    std::optional<std::string> quarantineSessionID;
    std::vector<std::string> notes; // sentences for the user, in order

    std::vector<RemovalOutcome> failures() const;  // skipped and failed, in order
    bool retryMayHelp() const;                     // whether any failure's retry may help
    std::vector<RemovalOutcome> succeeded() const; // the others, in order
    // "Foo: 2 items removed, 1.2 MB freed — 1 could not be removed".
    std::string summary() const;
    bool operator==(const UninstallReport&) const = default;
};

// Removes one application with the leftovers the user kept, stage by stage, into one quarantine session
// (safe) or permanently (exterminate). Made for one operation; nothing in it throws.
class UninstallService {
public:
    // The one-sentence reason a privileged removal left `path` in place, read from the failed command's
    // result (standard error, then standard output), on one line, with paths in `home` written "~/…". Pure.
    static std::string explain(const Shell::Result& result, const std::string& path,
                               const std::string& home = {});

    using Progress = std::function<void(UninstallStage stage, const std::string& detail)>;

    UninstallService(Paths paths, AppConfig config);

    // Runs every stage and reports each item's outcome. Blocks for the whole uninstall (the quitting
    // stage alone takes seconds, password prompts wait for the user); `progress` is called on this thread.
    UninstallReport uninstall(const InstalledApp& app, const std::vector<ScanItem>& items, UninstallMode mode,
                              const Progress& progress = {});
    // Retries the items whose retry may help (RemovalOutcome::retryMayHelp: not ok, and not failed in a
    // way no password can help) with administrator rights: a permanent uninstall of them,
    // in which whatever the user's rights cannot delete goes to the administrator runner at once (never
    // to the queue). What it removes is deleted, not kept for undo. The application is asked to quit
    // again; installer receipts are looked for only when `originalMode` was the permanent one, so a
    // retry never takes the receipts of an application whose uninstall can still be undone.
    UninstallReport retryFailed(const InstalledApp& app, const std::vector<RemovalOutcome>& outcomes,
                                UninstallMode originalMode);
    // Asks the application to quit, then ends those of the user's processes that run from its bundle:
    // SIGTERM, and SIGKILL for those still there. Returns the notes (at most one).
    std::vector<std::string> stopApp(const InstalledApp& app);
    // Boots out the launch agents among the items (the user's own and "/Library/LaunchAgents").
    void unloadJobs(const std::vector<ScanItem>& items);
    // Makes the system forget the application's installer receipts with one password prompt; appends a
    // note to `report` when any matched. A receipt that another installed application claims at least as
    // specifically (LeftoverFinder::claim) stays.
    void forgetReceipts(const std::string& bundleID, const std::string& appName, UninstallReport& report);

    // Whether a receipt name belongs to the application: it holds the identifier, or both the vendor (the
    // identifier's first two pieces) and the name without spaces, ignoring case. An empty needle never
    // matches, so a nameless application does not claim every receipt of its vendor.
    static bool receiptMatches(const std::string& receipt, const std::string& bundleID,
                               const std::string& appName);

    // The notes, built in one place.
    static std::string forceQuitNote(std::size_t count);
    static std::string queuedNote(std::size_t count);
    static std::string removedPermanentlyNote(std::size_t count);
    static std::string receiptsForgottenNote(std::size_t count);
    static std::string receiptsLeftNote(std::size_t count);

    // Test seams; empty members keep the product's behaviour. `sleep` stands in for the quitting stage's
    // waits. `remove` is called before a permanent removal: it may throw for a refusal (CI runs as root,
    // where nothing is refused) or answer true to skip the real removal. `verdict` may answer for the
    // safety policy (protected system folders cannot be made in a test).
    struct TestSeams {
        std::function<void(double seconds)> sleep;
        std::function<bool(const std::string& path)> remove;
        std::function<std::optional<SafetyPolicy::Verdict>(const std::string& path)> verdict;
    };
    static void setSeamsForTesting(TestSeams seams);

private:
    class Run;

    Paths paths_;
    AppConfig config_;
    SafetyPolicy policy_;
    Quarantine quarantine_;
    AuditLog audit_;
};

} // namespace vz
