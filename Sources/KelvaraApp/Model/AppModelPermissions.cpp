// Permissions, the Full Disk Access watch and the relaunch after a grant.

#include "KelvaraApp/Model/AppModel.hpp"

#include <QFuture>

namespace kelvara {

// Not built yet: each returns at once and changes nothing.

void AppModel::checkPermissions() {}

void AppModel::watchFullDiskAccess() {}

QFuture<void> AppModel::grant(vz::PermissionKind) {
    return QtFuture::makeReadyFuture();
}

void AppModel::relaunch() {}

} // namespace kelvara
