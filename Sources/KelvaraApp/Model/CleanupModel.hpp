#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/CleanPlan.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QFuture>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace kelvara {

class AppModel;

using CategoryResults = std::map<vz::CleanCategory, vz::CategoryResult>;
using CategorySet = std::set<vz::CleanCategory>;
using IdentifierSet = std::set<std::string>;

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
    Q_PROPERTY(std::vector<vz::QuarantineSession> sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(std::vector<vz::AuditEntry> audit READ audit NOTIFY auditChanged)

public:
    explicit CleanupModel(AppModel& core, QObject* parent = nullptr);
    ~CleanupModel() override;

    // ---- Published values ----
    const CategoryResults& results() const noexcept { return results_; }
    const IdentifierSet& selected() const noexcept { return selected_; }
    void setSelected(IdentifierSet selected);
    // The selection changes the screens make: tick or untick one item, or a set of them at once.
    void select(const IdentifierSet& ids);
    void deselect(const IdentifierSet& ids);
    const CategorySet& scanningCategories() const noexcept { return scanningCategories_; }
    double cleanProgress() const noexcept { return cleanProgress_; }
    const std::string& scanStatus() const noexcept { return scanStatus_; }
    std::optional<vz::CleanCategory> scanStatusCategory() const noexcept { return scanStatusCategory_; }
    const std::optional<vz::CleanReport>& lastReport() const noexcept { return lastReport_; }
    const std::vector<vz::QuarantineSession>& sessions() const noexcept { return sessions_; }
    const std::vector<vz::AuditEntry>& audit() const noexcept { return audit_; }

    // Quarantine sessions and the newest 300 log entries, read on the thread pool; the future finishes once
    // they are published. Refreshes may overlap: what a later one read is never replaced by an earlier one.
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
    QFuture<vz::CleanPlan> cleanPlan(const std::vector<vz::ScanItem>& items);
    // Items already handed to a running clean are left out; with nothing left this is the empty clean,
    // which gives an empty report at once.
    QFuture<vz::CleanReport> clean(const std::vector<vz::ScanItem>& items, const vz::TriggerSource& trigger);
    QFuture<void> cleanSelected(const std::vector<vz::CleanCategory>& categories);

    // ---- The quarantine ----
    // Restores the entries with these stored names (all when absent). The files move at once; the future
    // finishes when the lists show it.
    QFuture<void> restore(const vz::QuarantineSession& session,
                          const std::optional<std::set<std::string>>& entries = std::nullopt);
    // Deletes the session for good and logs it, no toast; the future as for `restore`.
    QFuture<void> purge(const vz::QuarantineSession& session);

#ifdef KELVARA_TEST_SEAMS
    // Stands in for the quarantine's deletion of a session.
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

    AppModel& core_;
    CategoryResults results_;
    IdentifierSet selected_;
    CategorySet scanningCategories_;
    double cleanProgress_ = 0;
    std::string scanStatus_;
    std::optional<vz::CleanCategory> scanStatusCategory_;
    std::optional<vz::CleanReport> lastReport_;
    std::vector<vz::QuarantineSession> sessions_;
    std::vector<vz::AuditEntry> audit_;

    // Ids of the items that running cleans hold, so no item reaches two cleaners at once.
    IdentifierSet cleaningIDs_;

    // A scan may have walked an item before a clean removed it. While scans run, each item a clean
    // removes gets the next number; a scan drops the items numbered after it started.
    void forgetRemovalsNoScanNeeds();
    std::uint64_t removals_ = 0;
    std::map<std::string, std::uint64_t> removedAt_;
    std::multiset<std::uint64_t> scansStartedAt_;

    // The number of the last safety refresh started, and of the one whose lists are shown.
    std::uint64_t safetyRequested_ = 0;
    std::uint64_t safetyShown_ = 0;

    std::function<void(const vz::Paths&, const std::string&)> purgeSession_;
};

} // namespace kelvara
