// The quarantine's restore and purge; scanning, the selection and cleaning are `ScanResults`.

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Counted.hpp"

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
        vz::Quarantine(at).purge(sessionID, true);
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
            return counted(failures.size(), "item", "items") +
                   " couldn't be restored: " + vz::Text::nameForDisplay(failures.front().message);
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
    auto work = [paths = core_.paths(), purgeSession = purgeSession_, id = session.id] {
        std::optional<std::string> problem;
        try {
            purgeSession(paths, id);
        } catch (const std::exception& error) {
            problem = error.what();
        }
        // The quarantine writes the purge's one log line. A session already gone is purged all the same;
        // one still there failed, and the user hears why.
        const bool gone =
            vz::Quarantine::isValidSessionID(id) && !vz::FS::exists(vz::Quarantine(paths).sessionFolder(id));
        std::optional<std::string> failure;
        if (!gone) {
            failure = "Couldn\u2019t delete the session: " +
                      vz::Text::nameForDisplay(problem.value_or("its folder is still there"));
        }
        return failure;
    };
    auto show = [this](std::optional<std::string> failure) {
        if (failure) {
            core_.flash(*failure);
        }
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
