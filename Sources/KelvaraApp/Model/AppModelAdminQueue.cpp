// The administrator queue's flush.

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Removal/AdminQueue.hpp"

#include <QFuture>

namespace kelvara {

namespace {

// Builds the toast text. With no failures it gives the removed count and the freed bytes;
// otherwise only the counts and the first failure's reason, e.g. 3 removed and 2 failed gives "3
// removed · 2 blocked: " followed by the first reason.
std::string flushToast(const vz::AdminQueue::FlushResult& result) {
    const std::string removed = std::to_string(result.removed.size());
    if (result.failed.empty()) {
        return "Removed " + removed + " protected item(s), " + vz::ByteFormat::string(result.freed) +
               " freed";
    }
    return removed + " removed \u00B7 " + std::to_string(result.failed.size()) +
           " blocked: " + result.failed.front().second;
}

} // namespace

QFuture<void> AppModel::flushAdminQueue() {
    // The queue removes and logs each item once, so a second flush would only wait for the first.
    if (running(OperationKey::adminClean())) {
        return QtFuture::makeReadyFuture();
    }
    addOperation(OperationKey::adminClean(), "Removing protected items");
    // The paths and config are captured by value, so the flush works on its own copies of these
    // members.
    auto work = [paths = paths_, config = config_] {
        return vz::AdminQueue::shared().flush(paths, config);
    };
    // The operation is removed first, so a later flush is no longer turned away, before the
    // counts, lists and space are reread and the toast is shown.
    auto store = [this](const vz::AdminQueue::FlushResult& result) {
        removeOperation(OperationKey::adminClean());
        refreshAdminQueue();
        cleanupModel().refreshSafety();
        refreshSpace();
        flash(flushToast(result));
    };
    return detached(this, std::move(work), std::move(store));
}

} // namespace kelvara
