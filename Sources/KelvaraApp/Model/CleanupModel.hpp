#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/CleanPlan.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace kelvara {

class AppModel;

using CategoryResults = std::map<vz::CleanCategory, vz::CategoryResult>;
using CategorySet = std::set<vz::CleanCategory>;
using IdentifierSet = std::set<std::string>;
// The quarantine's sessions as read, newest first. Each is shared and never changed: a reread that finds a
// session's files unchanged keeps the session already held, so lists may hold on to one.
using SessionList = std::vector<std::shared_ptr<const vz::QuarantineSession>>;

// How many of a list's items are ticked, and their total size.
struct SelectionFigures {
    std::size_t count = 0;
    std::int64_t bytes = 0;
    bool operator==(const SelectionFigures&) const = default;
};

// The cleanup area: scans and their results, the selection, cleans, the quarantine and the activity log, and
// the leftovers of deleted applications. It reads the paths and settings of the shared core and reports
// there (toast, operations in flight, free space, the administrator queue).
class CleanupModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(kelvara::CategoryResults results READ results NOTIFY resultsChanged)
    Q_PROPERTY(kelvara::IdentifierSet selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(
        kelvara::CategorySet scanningCategories READ scanningCategories NOTIFY scanningCategoriesChanged)
    Q_PROPERTY(double cleanProgress READ cleanProgress NOTIFY cleanProgressChanged)
    Q_PROPERTY(std::string scanStatus READ scanStatus NOTIFY scanStatusChanged)
    Q_PROPERTY(std::optional<vz::CleanCategory> scanStatusCategory READ scanStatusCategory NOTIFY
                   scanStatusCategoryChanged)
    Q_PROPERTY(std::optional<vz::CleanReport> lastReport READ lastReport NOTIFY lastReportChanged)
    Q_PROPERTY(kelvara::SessionList sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(std::vector<vz::AuditEntry> audit READ audit NOTIFY auditChanged)

public:
    explicit CleanupModel(AppModel& core, QObject* parent = nullptr);
    ~CleanupModel() override;

    // ---- Published values ----
    const CategoryResults& results() const noexcept { return results_; }
    // Every ticked item by id, also ids no result lists. Built when asked (it copies every ticked id):
    // lists read the ticks by place instead.
    const IdentifierSet& selected() const;
    void setSelected(IdentifierSet selected);
    // Ticks or unticks every listed item with one of these ids; ids no result lists are kept ticked.
    void select(const IdentifierSet& ids);
    void deselect(const IdentifierSet& ids);
    // The tick of the item at `place` in the category's results, and the ticks the lists make: the items
    // at these places, all at once. Each is kept beside its item, so a tick costs one item, not the list.
    bool isTicked(vz::CleanCategory category, std::size_t place) const;
    void setTicked(vz::CleanCategory category, const std::vector<std::uint32_t>& places, bool ticked);
    // The ticked items of these categories, counted as the ticks change.
    SelectionFigures selectedFigures(const std::vector<vz::CleanCategory>& categories) const;
    // Changes each time the category's results change (a scan, a clean); 0 before its first scan.
    std::uint64_t revision(vz::CleanCategory category) const;
    const CategorySet& scanningCategories() const noexcept { return scanningCategories_; }
    double cleanProgress() const noexcept { return cleanProgress_; }
    const std::string& scanStatus() const noexcept { return scanStatus_; }
    std::optional<vz::CleanCategory> scanStatusCategory() const noexcept { return scanStatusCategory_; }
    const std::optional<vz::CleanReport>& lastReport() const noexcept { return lastReport_; }
    const SessionList& sessions() const noexcept { return sessions_; }
    const std::vector<vz::AuditEntry>& audit() const noexcept { return audit_; }

    // Quarantine sessions and the newest 300 log entries, read on the thread pool; the future finishes once
    // they are published. One read runs at a time; the refreshes asked for during it share one more read.
    // Only the sessions whose files changed since the last read are read again.
    QFuture<void> refreshSafety();

    // ---- Scanning and cleaning ----
    // The stored items of the categories, in the order given.
    std::vector<vz::ScanItem> items(const std::vector<vz::CleanCategory>& categories) const;
    // The ticked ones of those items, in the same order.
    std::vector<vz::ScanItem> selectedItems(const std::vector<vz::CleanCategory>& categories) const;
    // Does nothing when the list is empty or shares a category with a running scan.
    QFuture<void> scan(const std::vector<vz::CleanCategory>& categories, bool autoSelectSafe);
    // What a clean of these items would do, as the cleaner decides it with the current settings; worked out
    // on the thread pool (it reads the disk), finished on the main thread.
    QFuture<vz::CleanPlan> cleanPlan(std::vector<vz::ScanItem> items);
    // The plan of a clean of the ticked items of these categories, which are copied a slice at a time.
    QFuture<vz::CleanPlan> planSelected(const std::vector<vz::CleanCategory>& categories);
    // The items of these categories that `pick` chooses (given the item and its tick), copied a slice at a
    // time between the window's turns, so a list of any length never holds the window longer than a frame;
    // the copy starts again when the lists or ticks change before it is done. `done` gets them on the main
    // thread, unless the model is gone first.
    using Pick = std::function<bool(const vz::ScanItem& item, bool ticked)>;
    void copyItems(std::vector<vz::CleanCategory> categories, Pick pick,
                   std::function<void(std::vector<vz::ScanItem>)> done);
    // Items already handed to a running clean are left out; with nothing left this is the empty clean,
    // which gives an empty report at once.
    QFuture<vz::CleanReport> clean(std::vector<vz::ScanItem> items, const vz::TriggerSource& trigger);
    QFuture<void> cleanSelected(const std::vector<vz::CleanCategory>& categories);

    // ---- The quarantine ----
    // Restores the entries with these stored names (all when absent). The files move on the thread pool;
    // the future finishes when the toast and the lists show it.
    QFuture<void> restore(const vz::QuarantineSession& session,
                          const std::optional<std::set<std::string>>& entries = std::nullopt);
    // Deletes the session for good and logs it (on the thread pool), no toast; the future as for `restore`.
    QFuture<void> purge(const vz::QuarantineSession& session);

#ifdef KELVARA_TEST_SEAMS
    // Stands in for the quarantine's deletion of a session; it runs on the thread pool.
    using Purge = std::function<void(const vz::Paths& paths, const std::string& sessionID)>;
    void setPurgeForTesting(Purge purge);
#endif

Q_SIGNALS:
    void resultsChanged();
    void selectedChanged();
    void scanningCategoriesChanged();
    void cleanProgressChanged();
    void scanStatusChanged();
    void scanStatusCategoryChanged();
    void lastReportChanged();
    void sessionsChanged();
    void auditChanged();
    // Follows every restore from the quarantine, also one that put back only some entries or none.
    void restored();

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (CleanupModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // Announces a change of the ticks.
    void ticksChanged();
    struct Copying;
    void copySlice(const std::shared_ptr<Copying>& copying);
    void tick(vz::CleanCategory category, std::size_t place, bool ticked);
    void recount(vz::CleanCategory category);
    // Stores a category's results with their ticks (in place, no copy of the others).
    void storeResult(vz::CategoryResult result, std::vector<char> ticks);
    // Drops the category's items `drop` picks, with their ticks, in one pass; how many went.
    template <class Drop>
    std::size_t dropItems(vz::CleanCategory category, Drop drop);

    AppModel& core_;
    CategoryResults results_;
    // The tick of each listed item: ticks_[c][i] belongs to results_[c].items[i].
    std::map<vz::CleanCategory, std::vector<char>> ticks_;
    std::map<vz::CleanCategory, SelectionFigures> figures_;
    std::map<vz::CleanCategory, std::uint64_t> revisions_;
    std::uint64_t lastRevision_ = 0;
    // Changes with every change of the results or the ticks.
    std::uint64_t listsVersion_ = 0;
    // Ticked ids that no result lists.
    IdentifierSet unlisted_;
    mutable std::optional<IdentifierSet> selected_;
    CategorySet scanningCategories_;
    double cleanProgress_ = 0;
    std::string scanStatus_;
    std::optional<vz::CleanCategory> scanStatusCategory_;
    std::optional<vz::CleanReport> lastReport_;
    SessionList sessions_;
    // The sessions as last read, with their files' stamps, for the next reread.
    std::shared_ptr<const std::vector<vz::StampedSession>> stampedSessions_;
    std::vector<vz::AuditEntry> audit_;

    // The items of the running cleans, so no item reaches two cleaners at once.
    std::vector<std::shared_ptr<const std::vector<vz::ScanItem>>> runningCleans_;

    // A scan may have walked an item before a clean removed it. While scans run, each item a clean
    // removes gets the next number; a scan drops the items numbered after it started.
    void forgetRemovalsNoScanNeeds();
    std::uint64_t removals_ = 0;
    std::map<std::string, std::uint64_t> removedAt_;
    std::multiset<std::uint64_t> scansStartedAt_;

    // Whether the quarantine and the log are being read, and the refresh asked for meanwhile.
    bool safetyReading_ = false;
    std::shared_ptr<QPromise<void>> safetyAgain_;

    std::function<void(const vz::Paths&, const std::string&)> purgeSession_;
};

} // namespace kelvara
