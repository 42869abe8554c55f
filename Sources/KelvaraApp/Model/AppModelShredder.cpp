// The Shredder's controls: arming, switching, settings, review decisions, sweeps and restores.

#include "KelvaraApp/Model/AppModel.hpp"

#include <QFuture>

namespace kelvara {

// Not built yet: each returns at once and changes nothing.

void AppModel::saveShredder() {}

void AppModel::restartShredderWatcher() {}

void AppModel::armShredder() {}

void AppModel::setShredderEnabled(bool) {}

void AppModel::keepBoth(const vz::ShredCandidate&) {}

void AppModel::skipExtension(const std::string&) {}

void AppModel::unskipExtension(const std::string&) {}

void AppModel::addShredderFolder(const std::string&) {}

QFuture<void> AppModel::approve(const vz::ShredCandidate&) {
    return QtFuture::makeReadyFuture();
}

QFuture<void> AppModel::shredNow() {
    return QtFuture::makeReadyFuture();
}

void AppModel::restore(const vz::ShredEvent&) {}

} // namespace kelvara
