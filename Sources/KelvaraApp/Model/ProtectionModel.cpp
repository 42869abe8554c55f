#include "KelvaraApp/Model/ProtectionModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Publish.hpp"

namespace kelvara {

ProtectionModel::ProtectionModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

ProtectionModel::~ProtectionModel() = default;

} // namespace kelvara
