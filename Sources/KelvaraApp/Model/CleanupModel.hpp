#pragma once

#include "KelvaraApp/Model/ScanResults.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QFuture>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace kelvara {

// The cleanup area: the results of every cleanup category with their ticks, scans and cleans (its
// `ScanResults`), and the quarantine's restore and purge. The quarantine's sessions and the activity log
// it changes are the shared core's (`AppModel::sessions`, `AppModel::audit`).
class CleanupModel : public ScanResults {
    Q_OBJECT

public:
    explicit CleanupModel(AppModel& core, QObject* parent = nullptr);
    ~CleanupModel() override;

    // ---- The quarantine ----
    // Restores the entries with these stored names (all when absent). The files move on the thread pool;
    // the future finishes when the toast and the lists show it.
    QFuture<void> restore(const vz::QuarantineSession& session,
                          const std::optional<std::set<std::string>>& entries = std::nullopt);
    // Deletes the session for good on the thread pool; the quarantine logs it. A session that stays gets a
    // toast with the reason. The future as for `restore`.
    QFuture<void> purge(const vz::QuarantineSession& session);

#ifdef KELVARA_TEST_SEAMS
    // Stands in for the quarantine's deletion (and log line) of a session; it runs on the thread pool.
    using Purge = std::function<void(const vz::Paths& paths, const std::string& sessionID)>;
    void setPurgeForTesting(Purge purge);
#endif

Q_SIGNALS:
    // Follows every restore from the quarantine, also one that put back only some entries or none.
    void restored();

private:
    std::function<void(const vz::Paths&, const std::string&)> purgeSession_;
};

} // namespace kelvara
