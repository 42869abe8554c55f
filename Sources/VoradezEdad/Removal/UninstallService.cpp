/*
 * Uninstalls one application and the items found for it, reporting the outcome of each.
 * `uninstall` and `retryFailed` each build a `Run`, which calls its stages in a fixed order: quit
 * the app, boot out its launch agents, remove each item, deal with the protected items set aside,
 * forget installer receipts, then finish. All stages share one report, one list of log entries,
 * one lazily opened quarantine session and one list of items that need administrator rights.
 * Removal moves an item to quarantine in safe mode and deletes it otherwise. Items that need
 * rights are either queued for one later prompt or removed at once through an administrator batch.
 */
#include "VoradezEdad/Removal/UninstallService.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Processes.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AdminBatch.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AdminRunner.hpp"
#include "VoradezEdad/Removal/CleanPlan.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace vz {

namespace {

// At most this many leading characters of a shell's failure reason are kept, so a status line
// stays short.
constexpr std::size_t kReasonLength = 160;

} // namespace

// Tries known phrases in a fixed order, and the first match wins. A cancelled prompt is checked
// before anything the output says. For example, an error "rm: /x: Operation not permitted" yields
// the System Integrity Protection sentence.
std::string UninstallService::explain(const Shell::Result& result, const std::string& path,
                                      const std::string& home) {
    // Error and standard output are joined and lowercased, so "Resource busy" and "resource busy"
    // both match below.
    const std::string text = Text::lowercased(result.err + result.out);
    const auto has = [&text](std::string_view part) {
        return Text::contains(text, part);
    };
    if (Shell::isCancelledPrompt(result)) {
        return "You cancelled the password prompt";
    }
    if (has("operation not permitted")) {
        return "macOS blocks this path (System Integrity Protection or Full Disk Access missing)";
    }
    if (has("resource busy") || has("in use")) {
        return "File is in use \u2014 quit the app and retry";
    }
    if (has("read-only")) {
        return "Read-only volume";
    }
    // No error text and no known phrase: the command said nothing, yet the object is still there.
    if (result.err.empty()) {
        return "Still present after removal (" + PathText::abbreviatingHome(path, home) + ")";
    }
    // Fallback: the shell's own wording of the failure, cut to `kReasonLength` characters.
    return Text::leadingCharacters(Shell::failureReason(result, home), kReasonLength);
}

// ---- Modes, stages, outcomes and the report ------------------------------------------------------------

namespace {

// One table serves both directions, so `rawValue` and `uninstallModeFromRaw` stay inverse: "safe"
// maps to `safe` and back.
constexpr std::array<std::pair<UninstallMode, const char*>, 2> modeNames{{
    {UninstallMode::safe, "safe"},
    {UninstallMode::exterminate, "exterminate"},
}};

// A stage's raw value is its displayed progress text. Reading it back needs the exact text,
// including the ellipsis character.
constexpr std::array<std::pair<UninstallStage, const char*>, 6> stageNames{{
    {UninstallStage::quitting, "Quitting the app\u2026"},
    {UninstallStage::unloading, "Stopping its background items\u2026"},
    {UninstallStage::removing, "Removing files\u2026"},
    {UninstallStage::escalating, "Asking for your password for protected files\u2026"},
    {UninstallStage::receipts, "Clearing installer receipts\u2026"},
    {UninstallStage::done, "Done"},
}};

// Linear search of a small table. A value missing from the table gives an empty string.
template <class Enum, std::size_t N>
std::string nameOf(const std::array<std::pair<Enum, const char*>, N>& names, Enum value) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) {
            return name;
        }
    }
    return "";
}

// Exact, case-sensitive match. For example, "Safe" gives nullopt for the mode table.
template <class Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, const char*>, N>& names, std::string_view text) {
    for (const auto& [value, name] : names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

std::string rawValue(UninstallMode mode) {
    return nameOf(modeNames, mode);
}

std::optional<UninstallMode> uninstallModeFromRaw(std::string_view text) {
    return valueOf(modeNames, text);
}

std::string rawValue(UninstallStage stage) {
    return nameOf(stageNames, stage);
}

std::optional<UninstallStage> uninstallStageFromRaw(std::string_view text) {
    return valueOf(stageNames, text);
}

// Statuses are checked in this order. Any status that is none of the five checked kinds reads as
// waiting for the password prompt.
std::string RemovalStatus::label() const {
    if (const auto* skipped = as<Skipped>()) {
        return "Skipped \u2014 " + skipped->why;
    }
    if (const auto* failed = as<Failed>()) {
        return "Failed \u2014 " + failed->why;
    }
    if (is<Quarantined>()) {
        return "Quarantined (undoable)";
    }
    if (is<Deleted>()) {
        return "Deleted";
    }
    if (is<AlreadyGone>()) {
        return "Already gone";
    }
    return "Waiting for one password prompt";
}

// True when at least one outcome could still succeed on a retry. `retryFailed` re-runs exactly
// those outcomes.
bool UninstallReport::retryMayHelp() const {
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const RemovalOutcome& outcome) { return outcome.retryMayHelp(); });
}

// Together with `succeeded`, this splits the outcomes by `status.ok()`. Each outcome lands in
// exactly one of the two copies.
std::vector<RemovalOutcome> UninstallReport::failures() const {
    std::vector<RemovalOutcome> out;
    for (const RemovalOutcome& outcome : outcomes) {
        if (!outcome.status.ok()) {
            out.push_back(outcome);
        }
    }
    return out;
}

std::vector<RemovalOutcome> UninstallReport::succeeded() const {
    std::vector<RemovalOutcome> out;
    for (const RemovalOutcome& outcome : outcomes) {
        if (outcome.status.ok()) {
            out.push_back(outcome);
        }
    }
    return out;
}

// For example, "Foo: 3 items removed, 12 MB freed — 1 could not be removed". The tail appears only
// when something failed.
std::string UninstallReport::summary() const {
    const std::size_t removed = succeeded().size();
    const std::size_t failed = failures().size();
    std::string text = appName + ": " + Text::counted(removed, "item", "items") + " removed, " +
                       ByteFormat::string(freedBytes) + " freed";
    if (failed > 0) {
        text += " \u2014 " + std::to_string(failed) + " could not be removed";
    }
    return text;
}

// ---- The service ---------------------------------------------------------------------------------------

namespace {

// One shared seam store. Each `Run` and each `stopApp` call copies it once, so a single uninstall
// sees one consistent set of seams.
TestSeam<UninstallService::TestSeams>& uninstallSeams() {
    static TestSeam<UninstallService::TestSeams> seams;
    return seams;
}

// A test's sleep replaces every real pause here. Without one, the thread really sleeps for the
// given seconds.
void wait(const UninstallService::TestSeams& seams, double seconds) {
    if (seams.sleep) {
        seams.sleep(seconds);
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

// All times are in seconds. `firstWait` follows the polite quit request, and `signalWait` follows
// each round of signals.
constexpr double quitTimeout = 12;
constexpr double firstWait = 1.0;
constexpr double signalWait = 1.2;
constexpr double bootoutTimeout = 12;
constexpr double receiptsListTimeout = 30;
constexpr double receiptsPromptTimeout = 120;

// The bundle whose processes may be stopped: the object named (links before it resolved) when it is itself
// a real ".app" folder with its "Contents/Info.plist". A link in the bundle's place could lead to any folder,
// and the programs running from there are not this application's.
std::optional<std::string> realBundle(const std::string& url, const std::string& home) {
    // The name check is case-insensitive, so "Foo.APP" counts. Failing any check gives nullopt,
    // and then `stopApp` signals no process at all.
    const std::string bundle = SafetyPolicy::removalTarget(url, home);
    if (!FS::isDirectory(bundle) || !Text::endsWith(Text::lowercased(bundle), ".app") ||
        !FS::isRegularFile(FS::join(bundle, "Contents/Info.plist"))) {
        return std::nullopt;
    }
    return bundle;
}

} // namespace

// `policy_`, `quarantine_` and `audit_` are built from the members `paths_` and `config_`. Those
// two must therefore be initialised before them.
UninstallService::UninstallService(Paths paths, AppConfig config)
    : paths_(std::move(paths)), config_(std::move(config)), policy_(paths_, config_.protectedPaths),
      quarantine_(paths_), audit_(paths_) {}

void UninstallService::setSeamsForTesting(TestSeams seams) {
    uninstallSeams().set(std::move(seams));
}

std::string UninstallService::forceQuitNote(std::size_t count) {
    return "Force-quit " + Text::counted(count, "process", "processes") + " that ignored the quit request.";
}

// Exactly one item gets the singular sentence; any other count, zero included, gets the plural.
std::string UninstallService::queuedNote(std::size_t count) {
    return count == 1 ? "1 protected item needs your password \u2014 authorise it once from the banner."
                      : std::to_string(count) +
                            " protected items need your password \u2014 authorise them once from the banner.";
}

// This is said in safe mode when protected items are removed through rights at once: they skip the
// quarantine.
std::string UninstallService::removedPermanentlyNote(std::size_t count) {
    return count == 1
               ? "1 item is owned by the system and was removed permanently \u2014 that cannot be undone."
               : std::to_string(count) + " items are owned by the system and were removed permanently "
                                         "\u2014 those cannot be undone.";
}

std::string UninstallService::receiptsForgottenNote(std::size_t count) {
    return "Forgot " + Text::counted(count, "installer receipt", "installer receipts") + ".";
}

std::string UninstallService::receiptsLeftNote(std::size_t count) {
    return "Could not clear installer receipts (" + std::to_string(count) + " left).";
}

// One uninstall: its stages share the report, the log entries, the quarantine session and the items
// that need administrator rights. Each stage tells the progress callback where it is.
class UninstallService::Run {
public:
    // The seams are copied here once. The trigger names the app on every log line this run writes.
    Run(UninstallService& service, const InstalledApp& app, UninstallMode mode, const Progress& progress)
        : service_(service), app_(app), mode_(mode), progress_(progress), seams_(uninstallSeams().get()),
          trigger_(TriggerSource::uninstall(app.name)) {
        report_.appName = app.name;
    }

    // A retry after an undoable uninstall leaves the receipts alone: the user may still put it back.
    void keepReceipts() { keepReceipts_ = true; }

    // Every stage in order.
    UninstallReport stages(const std::vector<ScanItem>& items) {
        // The order matters. The app is quit first so its files are not in use. Agents are booted
        // out before their plists go. Removal fills `escalation_`, which `escalate` then consumes.
        // Receipts come last, and `finish` writes the log.
        quitApp();
        unloadJobs(items);
        removeItems(items);
        escalate();
        forgetReceipts();
        return finish();
    }

    void quitApp() {
        tell(UninstallStage::quitting, app_.name);
        for (std::string& note : service_.stopApp(app_)) {
            report_.notes.push_back(std::move(note));
        }
    }
    void unloadJobs(const std::vector<ScanItem>& items) {
        tell(UninstallStage::unloading, "");
        service_.unloadJobs(items);
    }
    void removeItems(const std::vector<ScanItem>& items) {
        tell(UninstallStage::removing, "");
        for (const ScanItem& item : items) {
            // An item without a path gets no outcome at all and is not counted in the report.
            if (const auto written = item.anyPath()) { // commands are not part of an uninstall
                tell(UninstallStage::removing, *written);
                removeItem(item, *written);
            }
        }
    }
    void escalate();
    void forgetReceipts() {
        // Receipts are forgotten only in the permanent mode, only for an app with a bundle ID, and
        // never on a retry of a safe uninstall.
        if (mode_ == UninstallMode::exterminate && app_.bundleID && !keepReceipts_) {
            tell(UninstallStage::receipts, *app_.bundleID);
            service_.forgetReceipts(*app_.bundleID, app_.name, report_);
        }
    }
    UninstallReport finish();

private:
    void removeItem(const ScanItem& item, const std::string& written);
    void quarantine(const ScanItem& item, const ItemPlace& place);
    void deleteNow(const ScanItem& item, const ItemPlace& place);
    void removeWithRights();

    void tell(UninstallStage stage, const std::string& detail) const {
        if (progress_) {
            progress_(stage, detail);
        }
    }
    // This records the outcome only. Callers log separately where a line is wanted; for example,
    // already-gone items get no log line.
    void settle(const ScanItem& item, RemovalStatus status, bool neededAdmin) {
        report_.outcomes.push_back({item, std::move(status), neededAdmin});
    }
    // A failure no password can help: it is told as it happened and no retry with rights is offered.
    void failForGood(const ScanItem& item, const std::string& path, const char* action,
                     const std::string& why, bool neededAdmin) {
        // The fourth field marks the outcome as one a retry cannot help, so `retryMayHelp` leaves
        // it out.
        report_.outcomes.push_back({item, RemovalStatus::failed(why), neededAdmin, true});
        log(item, path, action, false, why);
    }
    // `size`: the line's bytes when they are not the plan's (what a deletion freed).
    void log(const ScanItem& item, const std::string& path, const char* action, bool success,
             std::optional<std::string> message = std::nullopt, std::optional<std::int64_t> size = {}) {
        // The line carries the plan's size unless the caller measured another figure.
        entries_.push_back(AuditEntry::make(action, path, size.value_or(item.size), item.category, trigger_,
                                            success, std::move(message)));
    }
    void skip(const ScanItem& item, const std::string& path, const std::string& why) {
        settle(item, RemovalStatus::skipped(why), false);
        log(item, path, "skip", false, why);
    }
    // The verdict and the object it holds for: only that object is ever removed.
    SafetyPolicy::Judgement judge(const std::string& path) const {
        // A verdict seam that returns a verdict overrides the policy, but the target is still
        // derived from the path. Nullopt from the seam falls back to the real policy.
        if (seams_.verdict) {
            if (auto verdict = seams_.verdict(path)) {
                return SafetyPolicy::Judgement{*verdict,
                                               SafetyPolicy::removalTarget(path, service_.paths_.home)};
            }
        }
        return service_.policy_.judge(path);
    }

    UninstallService& service_;
    const InstalledApp& app_;
    const UninstallMode mode_;
    const Progress& progress_;
    const TestSeams seams_;
    const TriggerSource trigger_;
    UninstallReport report_;
    std::int64_t freed_ = 0;
    std::optional<QuarantineSession> session_;
    std::vector<ScanItem> escalation_;
    std::vector<AuditEntry> entries_;
    bool keepReceipts_ = false;
};

// The target's existence is checked before any verdict. So an item that is already gone reads as
// already gone, even where it would have been blocked.
void UninstallService::Run::removeItem(const ScanItem& item, const std::string& written) {
    const auto [verdict, target] = judge(written);
    if (!FS::exists(target)) {
        settle(item, RemovalStatus::alreadyGone(), false);
        return;
    }
    // The item as its path names it, reached without following a link on its way.
    const std::string path = SafetyPolicy::normalize(written, service_.paths_.home);
    if (const auto* synced = verdict.as<SafetyPolicy::Verdict::SyncedCloud>()) {
        skip(item, path, "in " + synced->provider);
        return;
    }
    if (const auto* blocked = verdict.as<SafetyPolicy::Verdict::Blocked>()) {
        skip(item, path, blocked->reason);
        return;
    }
    // Deferred with no outcome yet: `escalate` settles every item gathered here.
    if (verdict.is<SafetyPolicy::Verdict::NeedsAdmin>()) {
        escalation_.push_back(item);
        return;
    }
    // The check the removal holds to: which files the item and its folder are now, held to what the plan
    // saw. The act takes the item out of its place and compares what it took with this.
    std::optional<ItemPlace> place = service_.policy_.place(path);
    // The failure is logged under the action the mode would have taken, "quarantine" or "delete".
    if (!place) {
        // The judged object is there, but not where the path leads without a link.
        const std::string why = VerifiedFolder::wayChangedSentence(FS::lastComponent(path));
        settle(item, RemovalStatus::failed(why), false);
        log(item, path, mode_ == UninstallMode::safe ? "quarantine" : "delete", false, why);
        return;
    }
    // The item no longer matches what the scan saw, so it is skipped and nothing is taken.
    if (!holdToScan(item, *place)) {
        skip(item, path, changedSinceScanMessage);
        return;
    }
    if (mode_ == UninstallMode::safe) {
        quarantine(item, *place);
    } else {
        deleteNow(item, *place);
    }
}

void UninstallService::Run::quarantine(const ScanItem& item, const ItemPlace& place) {
    const std::string path = place.path();
    try {
        // The session is opened only at the first quarantined item. `finish` drops it again if it
        // stayed empty.
        if (!session_) {
            session_ = service_.quarantine_.beginSession(trigger_, service_.config_.quarantineRetentionDays,
                                                         std::chrono::system_clock::now());
        }
        // `stored` is the quarantine's own measurement. It goes on the log line in place of the
        // plan's size.
        const std::int64_t stored = service_.quarantine_.add(place, item.size, item.category, *session_);
        settle(item, RemovalStatus::quarantined(), false);
        log(item, path, "quarantine", true, std::nullopt,
            stored); // what went in, as the quarantine measured it
    } catch (const ChangedSinceCheck&) {
        skip(item, path, changedSinceScanMessage); // what the move took went back
    } catch (const std::exception& error) {
        // Never deleted instead: the user asked for an uninstall that can be undone.
        const std::string why = std::string("couldn't be moved to quarantine: ") + error.what();
        // Only `Error` carries an errno. Any other exception gets code 0 and becomes a plain
        // failure.
        const auto* coded = dynamic_cast<const Error*>(&error);
        const int code = coded ? coded->code() : 0;
        // A permission refusal that rights would not change is final. Any other failure is
        // recorded as an ordinary failure.
        if ((code == EPERM || code == EACCES) && AdminRunner::whyRightsCannotHelp(path)) {
            failForGood(item, path, "quarantine", why, false);
            return;
        }
        settle(item, RemovalStatus::failed(why), false);
        log(item, path, "quarantine", false, why);
    }
}

void UninstallService::Run::deleteNow(const ScanItem& item, const ItemPlace& place) {
    const std::string path = place.path();
    RemovalResult result;
    try {
        // A removal seam that returns true counts as removed, with the plan's size. A false return
        // falls through to the real removal.
        if (seams_.remove && seams_.remove(path)) {
            result.outcome = RemovalResult::Outcome::removed;
            result.bytesRemoved = item.size; // the stand-in's removal frees what the plan saw
        } else {
            result = removeItemAt(place);
        }
    } catch (const Error& error) {
        result.reason = error.what();
        result.error = error.code();
    }
    switch (result.outcome) {
    case RemovalResult::Outcome::removed:
        // What this removal itself unlinked, measured as it went: not the plan's figure of another moment,
        // and a link as the link it was, not what it led to.
        freed_ = saturatingAdd(freed_, result.bytesRemoved);
        settle(item, RemovalStatus::deleted(), false);
        log(item, path, "delete", true, std::nullopt, result.bytesRemoved);
        return;
    case RemovalResult::Outcome::gone:
        settle(item, RemovalStatus::alreadyGone(), false);
        return;
    case RemovalResult::Outcome::refused:
        if (result.changed) {
            skip(item, path, changedSinceScanMessage); // what was taken went back
            return;
        }
        // Rights help with a refusal for lack of them, where they may change the item at all; a way
        // that changed or another volume they would only cross.
        if (result.error == EPERM || result.error == EACCES) {
            if (AdminRunner::whyRightsCannotHelp(path)) {
                failForGood(item, path, "delete", result.reason, false);
            } else {
                escalation_.push_back(item);
            }
        } else {
            settle(item, RemovalStatus::failed(result.reason), false);
            log(item, path, "delete", false, result.reason);
        }
        return;
    }
}

void UninstallService::Run::escalate() {
    if (escalation_.empty()) {
        return;
    }
    // The count is taken before queueing, because refusals are subtracted from it for the note.
    const std::size_t count = escalation_.size();
    // With queueing on in safe mode, nothing is removed now. Accepted items wait for the banner's
    // one prompt, and refused ones fail for good with the queue's reason. For example, 3 items
    // with 1 refused give a note about 2.
    if (mode_ == UninstallMode::safe && service_.config_.queueAdminRemovals) {
        const AdminQueue::Refusals refused = AdminQueue::shared().enqueue(escalation_);
        for (const ScanItem& item : escalation_) {
            // A refusal is matched to its item by `id`.
            const auto why = std::find_if(refused.begin(), refused.end(), [&item](const auto& refusal) {
                return refusal.first.id == item.id;
            });
            if (why != refused.end()) {
                failForGood(item, *item.anyPath(), "delete", why->second, true);
            } else {
                settle(item, RemovalStatus::queued(), true);
            }
        }
        if (count > refused.size()) {
            report_.notes.push_back(queuedNote(count - refused.size())); // the queue logs them when flushed
        }
        return;
    }
    // In every other case, the protected items are removed right away through one administrator
    // batch.
    tell(UninstallStage::escalating, Text::counted(count, "protected item", "protected items"));
    if (mode_ == UninstallMode::safe) {
        report_.notes.push_back(removedPermanentlyNote(count));
    }
    removeWithRights();
}

void UninstallService::Run::removeWithRights() {
    // The batch judges each path again with the same `judge`, so the test verdict seam applies to
    // it too.
    const AdminBatch batch =
        AdminBatch::remove(escalation_, [this](const std::string& path) { return judge(path); });
    for (const AdminBatch::Blocked& blocked : batch.blocked) {
        settle(*blocked.item, RemovalStatus::skipped(blocked.reason), true);
    }
    for (const AdminBatch::Removal& removal : batch.removals) {
        const ScanItem& item = *removal.item;
        // Whatever the command said, what is still on disk is what counts.
        if (removal.alreadyGone) {
            settle(item, RemovalStatus::alreadyGone(), true);
        } else if (removal.gone) {
            // The administrator command reports no bytes, so the plan's size is counted as freed.
            freed_ = saturatingAdd(freed_, item.size);
            settle(item, RemovalStatus::deleted(), true);
            // The message "admin" marks on the log line that rights removed the item.
            log(item, removal.target, "delete", true, "admin");
        } else {
            // Every item still present is explained from the batch's single shell result.
            const std::string why = explain(batch.result, removal.target, service_.paths_.home);
            if (AdminRunner::whyRightsCannotHelp(removal.target)) {
                failForGood(item, removal.target, "delete", why, true);
                continue;
            }
            settle(item, RemovalStatus::failed(why), true);
            log(item, removal.target, "delete", false, why);
        }
    }
}

// A session left non-empty adds its total size to the freed figure and reports its id, so the
// uninstall can be undone. All log entries are appended in one call.
UninstallReport UninstallService::Run::finish() {
    if (session_ && !service_.quarantine_.dropIfEmpty(*session_)) {
        report_.quarantineSessionID = session_->id;
        freed_ = saturatingAdd(freed_, session_->totalSize());
    }
    report_.freedBytes = freed_;
    service_.audit_.append(entries_);
    tell(UninstallStage::done, "");
    return std::move(report_);
}

UninstallReport UninstallService::uninstall(const InstalledApp& app, const std::vector<ScanItem>& items,
                                            UninstallMode mode, const Progress& progress) {
    Run run(*this, app, mode, progress);
    return run.stages(items);
}

// Only outcomes that a retry may help are taken up again. Because the run is forced to the
// permanent mode, a retry of a safe uninstall deletes rather than quarantines.
UninstallReport UninstallService::retryFailed(const InstalledApp& app,
                                              const std::vector<RemovalOutcome>& outcomes,
                                              UninstallMode originalMode) {
    std::vector<ScanItem> items;
    for (const RemovalOutcome& outcome : outcomes) {
        if (outcome.retryMayHelp()) {
            items.push_back(outcome.item);
        }
    }
    // The permanent mode escalates what the user's rights cannot delete at once, through the
    // administrator runner: that is what the retry offers.
    const Progress silent;
    Run run(*this, app, UninstallMode::exterminate, silent);
    if (originalMode == UninstallMode::safe) {
        run.keepReceipts();
    }
    return run.stages(items);
}

// The app is asked politely through `osascript` when it has a bundle ID, and the answer is
// ignored. After a pause, SIGTERM is sent and then SIGKILL. Before each signal the running
// processes are listed afresh, and the method returns as soon as none remain.
std::vector<std::string> UninstallService::stopApp(const InstalledApp& app) {
    const TestSeams seams = uninstallSeams().get();
    std::vector<std::string> notes;
    if (app.bundleID) {
        Shell::run("osascript", LeftoverFinder::quitArguments(*app.bundleID), quitTimeout); // answer unused
    }
    wait(seams, firstWait);
    const auto bundle = realBundle(app.url, paths_.home);
    if (!bundle) {
        return notes;
    }
    for (const int signal : {SIGTERM, SIGKILL}) {
        // Only processes whose program lies inside the bundle: a command line that merely names the bundle
        // (an editor with one of its files open) is not the application.
        const std::vector<pid_t> pids = Processes::ownRunningFrom(*bundle);
        if (pids.empty()) {
            return notes;
        }
        // The note is written only when some processes outlived SIGTERM. For example, 2 survivors
        // give "Force-quit 2 processes that ignored the quit request."
        if (signal == SIGKILL) {
            notes.push_back(forceQuitNote(pids.size()));
        }
        for (const pid_t pid : pids) {
            ::kill(pid, signal); // a process that ended meanwhile is fine
        }
        wait(seams, signalWait);
    }
    return notes;
}

// Only `.plist` items are considered. A plist under a `/LaunchAgents/` folder in the home, or
// under `/Library/LaunchAgents/`, is booted out of this user's GUI domain.
void UninstallService::unloadJobs(const std::vector<ScanItem>& items) {
    const std::string uid = std::to_string(::getuid());
    for (const ScanItem& item : items) {
        const auto path = item.anyPath();
        if (!path || !Text::endsWith(*path, ".plist")) {
            continue;
        }
        // This is a plain prefix test against the home path.
        const bool userAgent =
            Text::contains(*path, "/LaunchAgents/") && Text::startsWith(*path, paths_.home);
        // Daemons are booted out by the administrator runner right before it removes them.
        if (userAgent || Text::startsWith(*path, "/Library/LaunchAgents/")) {
            Shell::run("launchctl", {"bootout", "gui/" + uid, *path}, bootoutTimeout); // answer unused
        }
    }
}

// A receipt matches when it contains the whole bundle ID. Otherwise it must contain both the
// vendor (the first two components of the bundle ID) and the app's name with its spaces removed.
// For example, "com.acme.Editor" with "Acme Editor" matches "com.acme.pkg.AcmeEditor" through
// "com.acme" and "AcmeEditor".
bool UninstallService::receiptMatches(const std::string& receipt, const std::string& bundleID,
                                      const std::string& appName) {
    const std::vector<std::string> parts = Text::split(bundleID, '.');
    // A one-component bundle ID is its own vendor.
    const std::string vendor = parts.empty() ? "" : parts.size() == 1 ? parts[0] : parts[0] + "." + parts[1];
    std::string squashed = appName;
    std::erase(squashed, ' ');
    if (!bundleID.empty() && Text::localizedCaseInsensitiveContains(receipt, bundleID)) {
        return true;
    }
    return !vendor.empty() && !squashed.empty() && Text::localizedCaseInsensitiveContains(receipt, vendor) &&
           Text::localizedCaseInsensitiveContains(receipt, squashed);
}

void UninstallService::forgetReceipts(const std::string& bundleID, const std::string& appName,
                                      UninstallReport& report) {
    // If the listing fails, the method returns with no note, and the receipts are neither
    // forgotten nor reported as left.
    const Shell::Result listing = Shell::run("pkgutil", {"--pkgs"}, receiptsListTimeout);
    if (!listing.ok()) {
        return;
    }
    // A receipt that another installed application names at least as specifically is that one's.
    std::vector<InstalledApp> others = AppInventory::scan(paths_, false);
    // The app being removed is taken out of the list by bundle ID, ignoring case, so its own claim
    // cannot block its receipts.
    std::erase_if(others, [&](const InstalledApp& other) {
        return Text::unicodeLowercased(other.bundleID.value_or("")) == Text::unicodeLowercased(bundleID);
    });
    const auto anotherClaims = [&](const std::string& receipt) {
        const std::size_t mine = LeftoverFinder::claim(receipt, bundleID, appName);
        return std::any_of(others.begin(), others.end(), [&](const InstalledApp& other) {
            const std::size_t theirs = LeftoverFinder::claim(receipt, other.bundleID, other.name);
            // Ties go to the other application, so a receipt both claim equally is kept.
            return theirs > 0 && theirs >= mine;
        });
    };
    std::vector<std::string> matching;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && receiptMatches(line, bundleID, appName) && !anotherClaims(line)) {
            matching.push_back(line);
        }
    }
    if (matching.empty()) {
        return;
    }
    std::string commands;
    for (const std::string& receipt : matching) {
        if (!commands.empty()) {
            commands += "; ";
        }
        // Each receipt is shell-quoted. The whole command line is then escaped for AppleScript's
        // string inside `do shell script`.
        commands += "/usr/sbin/pkgutil --forget " + Text::shellQuoted(receipt);
    }
    const std::string script =
        "do shell script \"" + Text::appleScriptEscaped(commands) + "\" with administrator privileges";
    // One administrator prompt forgets every matched receipt. The note reports the full count,
    // whether they were forgotten or left.
    const Shell::Result result = Shell::run("osascript", {"-e", script}, receiptsPromptTimeout);
    report.notes.push_back(result.ok() ? receiptsForgottenNote(matching.size())
                                       : receiptsLeftNote(matching.size()));
}

} // namespace vz
