#include "KelvaraApp/Model/CleanupModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Publish.hpp"

namespace kelvara {

CleanupModel::CleanupModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

CleanupModel::~CleanupModel() = default;

} // namespace kelvara
