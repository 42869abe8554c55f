#include "KelvaraApp/Model/SmartCareModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Publish.hpp"

namespace kelvara {

SmartCareModel::SmartCareModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

SmartCareModel::~SmartCareModel() = default;

} // namespace kelvara
