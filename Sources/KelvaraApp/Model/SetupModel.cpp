#include "KelvaraApp/Model/SetupModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"

namespace kelvara {

SetupModel::SetupModel(AppModel& core, QObject* parent)
    : QObject(parent), core_(core), showOnboarding_(!core.config().hasCompletedOnboarding) {}

SetupModel::~SetupModel() = default;

void SetupModel::setShowOnboarding(bool show) {
    publish(showOnboarding_, show, &SetupModel::showOnboardingChanged);
}

void SetupModel::completeOnboarding() {
    vz::AppConfig config = core_.config();
    config.hasCompletedOnboarding = true;
    core_.setConfig(std::move(config));
    setShowOnboarding(false);
}

} // namespace kelvara
