// The background agent's switch, running a rule now and growth snapshots.

#include "KelvaraApp/Model/AppModel.hpp"

#include <QFuture>

namespace kelvara {

// Not built yet: each returns at once and changes nothing.

void AppModel::setAgentEnabled(bool) {}

QFuture<void> AppModel::runRuleNow(const vz::ScheduleRule&) {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::takeGrowthSnapshot() {
    return QtFuture::makeReadyFuture();
}

} // namespace kelvara
