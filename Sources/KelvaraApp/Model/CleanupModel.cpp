// The quarantine's restore and purge; scanning, the selection and cleaning are `ScanResults`.

#include "KelvaraApp/Model/CleanupModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"

#include <exception>

namespace kelvara {

CleanupModel::CleanupModel(AppModel& core, QObject* parent) : ScanResults(core, parent) {
    purgeSession_ = [](const vz::Paths& at, const std::string& sessionID) {
        vz::Quarantine(at).purge(sessionID);
    };
}

CleanupModel::~CleanupModel() = default;

QFuture<void> CleanupModel::restore(const vz::QuarantineSession& session,
                                    const std::optional<std::set<std::string>>& entries) {
    // The files move on the thread pool; the toast and the lists follow.
    auto work = [paths = core_.paths(), config = core_.config(), id = session.id, entries] {
        try {
            const auto failures = vz::Cleaner(paths, config).restore(id, entries);
            if (failures.empty()) {
                return std::string("Restored");
            }
            // The reason quotes the path it could not use.
            return std::to_string(failures.size()) +
                   " item(s) couldn't be restored: " + vz::Text::nameForDisplay(failures.front().message);
        } catch (const std::exception& error) {
            return vz::Text::nameForDisplay(error.what());
        }
    };
    auto show = [this](std::string toast) {
        core_.flash(toast);
        auto refreshed = core_.refreshSafety();
        Q_EMIT restored();
        return refreshed;
    };
    return detached(this, std::move(work), std::move(show)).unwrap();
}

QFuture<void> CleanupModel::purge(const vz::QuarantineSession& session) {
    auto work = [paths = core_.paths(), purgeSession = purgeSession_, id = session.id,
                 size = session.totalSize()] {
        std::optional<std::string> problem;
        try {
            purgeSession(paths, id);
        } catch (const std::exception& error) {
            problem = error.what();
        }
        // The log says the session is gone only when it is: deleted now, or absent already. A deletion
        // that failed is a failed purge, with the reason.
        const vz::Quarantine quarantine(paths);
        const bool gone =
            vz::Quarantine::isValidSessionID(id) && !vz::FS::exists(quarantine.sessionFolder(id));
        std::optional<std::string> message;
        if (!gone) {
            message = problem.value_or("The quarantine folder " + id + " could not be deleted.");
        }
        vz::AuditLog(paths).append({vz::AuditEntry::make("purge", id, size, std::nullopt,
                                                         vz::TriggerSource::manual(), gone, message)});
        return gone;
    };
    auto show = [this](bool) {
        core_.refreshSpace();
        return core_.refreshSafety();
    };
    return detached(this, std::move(work), std::move(show)).unwrap();
}

#ifdef KELVARA_TEST_SEAMS
void CleanupModel::setPurgeForTesting(Purge purge) {
    purgeSession_ = std::move(purge);
}
#endif

} // namespace kelvara
