// Background items, processes and memory, and the maintenance tasks.

#include "KelvaraApp/Model/AppModel.hpp"

#include <QFuture>

namespace kelvara {

// Not built yet: each returns at once and changes nothing.

QFuture<void> AppModel::loadPersistence() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::remove(const vz::PersistenceItem&) {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::loadPerformance() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::quit(const vz::ProcessInfoRow&, bool) {
    return QtFuture::makeReadyFuture();
}

QFuture<bool> AppModel::runMaintenance(const vz::MaintenanceTask&) {
    return QtFuture::makeReadyFuture(false);
}

} // namespace kelvara
