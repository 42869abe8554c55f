#include "KelvaraApp/Model/AutomationModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Publish.hpp"

namespace kelvara {

AutomationModel::AutomationModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

AutomationModel::~AutomationModel() = default;

} // namespace kelvara
