// Smart Care, quick boost and the memory purge.

#include "KelvaraApp/Model/AppModel.hpp"

#include <QFuture>

namespace kelvara {

// Not built yet: each returns at once and changes nothing.

QFuture<void> AppModel::runSmartCare() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::runBoost() {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::freeMemoryNow() {
    return QtFuture::makeReadyFuture();
}

} // namespace kelvara
