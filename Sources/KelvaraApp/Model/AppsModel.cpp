#include "KelvaraApp/Model/AppsModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Publish.hpp"

namespace kelvara {

AppsModel::AppsModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

AppsModel::~AppsModel() = default;

} // namespace kelvara
