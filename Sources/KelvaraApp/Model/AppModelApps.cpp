// Installed applications, their uninstall and the updates of installed software.

#include "KelvaraApp/Model/AppModel.hpp"

#include <QFuture>

namespace kelvara {

// Not built yet: each returns at once and changes nothing.

QFuture<void> AppModel::loadApps() {
    return QtFuture::makeReadyFuture();
}

QFuture<std::vector<vz::ScanItem>> AppModel::uninstallPlan(const vz::InstalledApp&, bool) {
    return QtFuture::makeReadyFuture(std::vector<vz::ScanItem>());
}

QFuture<void> AppModel::uninstall(const vz::InstalledApp&, const std::vector<vz::ScanItem>&,
                                  vz::UninstallMode) {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::retryFailedUninstall() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::loadUpdates() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::performUpdate(const vz::UpdateInfo&) {
    return QtFuture::makeReadyFuture();
}

} // namespace kelvara
