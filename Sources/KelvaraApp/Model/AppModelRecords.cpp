// What several areas change and every area may show: the quarantine's sessions, the activity log and the
// administrator queue.

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Counted.hpp"

#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Removal/AdminQueue.hpp"

#include <QFuture>
#include <QPromise>

#include <memory>

namespace kelvara {

namespace {

constexpr std::int64_t auditLimit = 300;

struct SafetyLists {
    std::vector<vz::StampedSession> sessions;
    std::vector<vz::AuditEntry> audit;
    bool auditCutShort = false;
};

std::string flushToast(const vz::AdminQueue::FlushResult& result) {
    const std::string removed = std::to_string(result.removed.size());
    if (result.failed.empty()) {
        return "Removed " + counted(result.removed.size(), "protected item", "protected items") + ", " +
               vz::ByteFormat::string(result.freed) + " freed";
    }
    return removed + " removed \u00B7 " + std::to_string(result.failed.size()) +
           " blocked: " + result.failed.front().second;
}

} // namespace

QFuture<void> AppModel::refreshSafety() {
    // One read at a time: the refreshes asked for while one runs share the one read after it, which
    // sees everything they were asked after.
    if (safetyReading_) {
        if (!safetyAgain_) {
            safetyAgain_ = std::make_shared<QPromise<void>>();
            safetyAgain_->start();
        }
        return safetyAgain_->future();
    }
    safetyReading_ = true;
    auto work = [paths = paths_, held = stampedSessions_] {
        static const std::vector<vz::StampedSession> none;
        auto sessions = vz::Quarantine(paths).rereadSessions(held ? *held : none);
        SafetyLists lists{std::move(sessions), {}, false};
        lists.audit = vz::AuditLog(paths).recent(auditLimit, &lists.auditCutShort);
        return lists;
    };
    return detached(this, std::move(work), [this](SafetyLists lists) {
        SessionList sessions;
        sessions.reserve(lists.sessions.size());
        for (const auto& read : lists.sessions) {
            sessions.push_back(read.session);
        }
        // The sessions no longer held are freed on the pool: one of a hundred thousand entries takes the
        // window longer than a frame.
        releaseOnPool(std::pair(
            std::exchange(stampedSessions_,
                          std::make_shared<const std::vector<vz::StampedSession>>(std::move(lists.sessions))),
            std::exchange(sessions_, {})));
        publish(sessions_, std::move(sessions), &AppModel::sessionsChanged);
        auditCutShort_ = lists.auditCutShort;
        publish(audit_, std::move(lists.audit), &AppModel::auditChanged);
        safetyReading_ = false;
        if (auto again = std::exchange(safetyAgain_, nullptr)) {
            afterwards(this, refreshSafety(), [again] { again->finish(); });
        }
    });
}

void AppModel::refreshAdminQueue() {
    auto& queue = vz::AdminQueue::shared();
    publish(pendingAdmin_, static_cast<std::int64_t>(queue.pending().size()), &AppModel::pendingAdminChanged);
    publish(pendingAdminBytes_, queue.pendingBytes(), &AppModel::pendingAdminBytesChanged);
}

QFuture<void> AppModel::flushAdminQueue() {
    // The queue removes and logs each item once, so a second flush would only wait for the first.
    if (running(OperationKey::adminClean())) {
        return QtFuture::makeReadyFuture();
    }
    addOperation(OperationKey::adminClean(), "Removing protected items");
    auto work = [paths = paths_, config = config_] {
        return vz::AdminQueue::shared().flush(paths, config);
    };
    auto store = [this](const vz::AdminQueue::FlushResult& result) {
        removeOperation(OperationKey::adminClean());
        refreshAdminQueue();
        refreshSafety();
        refreshSpace();
        flash(flushToast(result));
    };
    return detached(this, std::move(work), std::move(store));
}

void AppModel::discardAdminQueue() {
    vz::AdminQueue::shared().clear();
    refreshAdminQueue();
}

} // namespace kelvara
