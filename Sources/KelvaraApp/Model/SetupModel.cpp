#include "KelvaraApp/Model/SetupModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Publish.hpp"

namespace kelvara {

SetupModel::SetupModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

SetupModel::~SetupModel() = default;

} // namespace kelvara
