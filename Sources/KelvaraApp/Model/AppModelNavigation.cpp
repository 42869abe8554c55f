// Opening a sidebar section: the one way the main window changes its screen and loads what it shows.

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"

#include <QFuture>

#include <algorithm>
#include <iterator>
#include <memory>

namespace kelvara {

QFuture<void> AppModel::open(SidebarItem item) {
    setSection(item);
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> opened = promise->future();
    promise->start();
    // The loading runs in its own turn on the main thread, so the new section shows first. Every open
    // starts one; none cancels an earlier one.
    onMainThread(QPointer<AppModel>(this), [item, promise](AppModel& model) {
        QFuture<void> loading = model.load(item);
        loading.then([promise] { promise->finish(); }).onCanceled([promise] {
            promise->future().cancel();
            promise->finish();
        });
    });
    return opened;
}

QFuture<void> AppModel::load(SidebarItem item) {
    switch (item) {
    case SidebarItem::smartCare:
    case SidebarItem::quarantine:
        return refreshSafety();
    case SidebarItem::schedules: {
        QFuture<void> safety = refreshSafety();
        // Each visit starts from the files: the rules as stored and the agent as its definition says.
        return andThen(this, automationModel_->loadSchedules(), [safety] { return safety; });
    }
    case SidebarItem::systemJunk:
    case SidebarItem::developer:
    case SidebarItem::personal:
    case SidebarItem::clutter:
    case SidebarItem::cloud: {
        // Each category without a result yet is scanned, so a section that another screen scanned in
        // part (Smart Care scans some of Large & Personal) still lists all of it. A result, even a
        // failed one, means the category was visited; one being scanned now is left to that scan.
        const auto all = categories(item);
        std::vector<vz::CleanCategory> wanted;
        std::copy_if(all.begin(), all.end(), std::back_inserter(wanted), [&](auto category) {
            return cleanupModel().results().count(category) == 0 &&
                   cleanupModel().scanningCategories().count(category) == 0;
        });
        if (wanted.empty()) {
            break;
        }
        const bool allPreselect = std::all_of(all.begin(), all.end(), vz::selectedByDefault);
        return cleanupModel().scan(wanted, allPreselect);
    }
    case SidebarItem::security:
        if (protectionModel_->persistence().empty()) {
            return protectionModel_->loadPersistence();
        }
        break;
    case SidebarItem::performance:
    case SidebarItem::maintenance:
        return protectionModel_->loadPerformance();
    case SidebarItem::uninstaller:
        return appsModel_->loadAppsIfStale();
    case SidebarItem::updater:
        return appsModel_->loadUpdatesIfStale();
    case SidebarItem::shredder:
        // The one probe of the watcher a visit makes.
        return shredderModel_->refreshShredder();
    case SidebarItem::insights:
        return refreshBasics();
    case SidebarItem::permissions:
        setupModel_->checkPermissions();
        break;
    case SidebarItem::legal:
        break;
    }
    return QtFuture::makeReadyFuture();
}

} // namespace kelvara
