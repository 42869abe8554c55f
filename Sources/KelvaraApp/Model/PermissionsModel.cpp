/*
 * Only keeps a reference to the shared core; it holds no other state and starts no work.
 */
#include "KelvaraApp/Model/PermissionsModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Publish.hpp"

namespace kelvara {

PermissionsModel::PermissionsModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

PermissionsModel::~PermissionsModel() = default;

} // namespace kelvara
