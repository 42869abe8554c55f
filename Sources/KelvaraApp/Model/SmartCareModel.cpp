// Smart Care, quick boost and the memory purge.

#include "KelvaraApp/Model/SmartCareModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"

#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>

#include <chrono>
#include <memory>

namespace kelvara {
namespace {

// The categories whose safe findings a clean picks by default, in their declared order.
std::vector<vz::CleanCategory> preselectedCategories() {
    // Filters the full category order through `selectedByDefault`, so the result keeps that order;
    // `runSmartCare` scans this list and later copies the safe items from these same categories.
    std::vector<vz::CleanCategory> categories;
    for (vz::CleanCategory category : vz::allCleanCategories()) {
        if (vz::selectedByDefault(category)) {
            categories.push_back(category);
        }
    }
    return categories;
}

// The clutter scan's categories; the summary keeps only their total size, as `clutterBytes`, and
// not the items.
const std::vector<vz::CleanCategory> kClutterCategories{vz::CleanCategory::largeOldFiles,
                                                        vz::CleanCategory::installers};

// The cancelled case is tested first because a cancelled purge is also not ok. A result with `ok`
// set never reaches the cancelled message, whatever its flag says. After the two failure cases,
// zero bytes freed has its own message, and any other amount is formatted by `ByteFormat`.
std::string memoryToast(const vz::QuickBoost::FreedMemory& result) {
    if (!result.ok && result.cancelled) {
        return "Memory purge needs your password";
    }
    if (!result.ok) {
        // No password was refused here: the prompt or the purge broke down, and the reason says which.
        return "Memory purge failed: " + result.reason;
    }
    if (result.freed == 0) {
        return "Memory was already compact";
    }
    return vz::ByteFormat::string(result.freed) + " of memory freed";
}

} // namespace

// The protection area's `persistenceChanged` is passed on as `backgroundItemsChanged`, because
// `backgroundItemCount` reads that same list.
SmartCareModel::SmartCareModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {
    connect(&core_.protectionModel(), &ProtectionModel::persistenceChanged, this,
            &SmartCareModel::backgroundItemsChanged);
    // Junk cleaned on its own screen, or removed by another road (Quick Boost, a rule run), leaves the
    // Cleanup card too: the card offers only what is still listed.
    CleanupModel& cleanup = core_.cleanupModel();
    // Each time the cleanup area reports items gone, it is asked which of the summary's junk it
    // still lists. With no summary, or no junk in it, there is nothing to trim.
    connect(&cleanup, &ScanResults::itemsLeft, this, [this, &cleanup] {
        if (!smartCare_ || smartCare_->junkItems.empty()) {
            return;
        }
        auto listed = cleanup.stillListed(smartCare_->junkItems);
        // Equal sizes are taken to mean nothing left the lists, so the summary is neither rebuilt
        // nor republished.
        if (listed.size() != smartCare_->junkItems.size()) {
            setSmartCare(withJunk(*smartCare_, std::move(listed)));
        }
    });
}

std::size_t SmartCareModel::backgroundItemCount() const {
    return core_.protectionModel().persistence().size();
}

SmartCareModel::~SmartCareModel() = default;

ScanResults& SmartCareModel::scans() {
    return core_.cleanupModel();
}

// The old junk is moved out and freed on the thread pool before the new summary is published, so
// dropping a large list does not stall the main thread.
void SmartCareModel::setSmartCare(std::optional<SmartCareSummary> summary) {
    // The junk of the summary replaced may hold hundreds of thousands of items.
    if (smartCare_) {
        releaseOnPool(std::move(smartCare_->junkItems));
    }
    publish(smartCare_, std::move(summary), &SmartCareModel::smartCareChanged);
}

// A call made while a run is in progress returns a finished future at once and starts nothing.
QFuture<void> SmartCareModel::runSmartCare() {
    if (smartCareRunning_) {
        return QtFuture::makeReadyFuture();
    }
    publish(smartCareRunning_, true, &SmartCareModel::smartCareRunningChanged);
    core_.addOperation(OperationKey::smartCare(), "Smart Care");
    publish(smartCareStep_, std::string("Running five checks at once\u2026"),
            &SmartCareModel::smartCareStepChanged);

    // Kept by value in the final step, so `copyItems` reads back exactly the categories that this
    // run scanned.
    const std::vector<vz::CleanCategory> junk = preselectedCategories();
    CleanupModel& cleanup = core_.cleanupModel();
    // All five start now and overlap; they are awaited one after the other, in the order started.
    const std::vector<QFuture<void>> checks{cleanup.scan(junk, true), cleanup.scan(kClutterCategories, false),
                                            core_.protectionModel().loadPersistence(),
                                            core_.protectionModel().loadPerformance(),
                                            core_.appsModel().loadUpdates()};
    // Each `andThen` waits for the previous link and then for one check, so `allDone` completes
    // only after every check has completed. The checks were all started above, so this chain only
    // awaits them and does not run them one after another.
    QFuture<void> allDone = QtFuture::makeReadyFuture();
    for (const QFuture<void>& check : checks) {
        allDone = andThen(this, allDone, [check] { return check; });
    }
    // The returned future is the promise's, not the chain's. A caller awaiting `runSmartCare`
    // therefore waits until `copyItems` has delivered the safe junk and the summary is published.
    return andThen(this, allDone, [this, &cleanup, junk] {
        // Only the safe junk goes into the summary, copied a slice at a time.
        auto summarized = std::make_shared<QPromise<void>>();
        summarized->start();
        // Keeps only items of risk `safe`; the second argument of the filter is ignored.
        const auto safe = [](const vz::ScanItem& item, bool) {
            return item.risk == vz::Risk::safe;
        };
        // `copyItems` answers later, one slice at a time; the guarded pointer lets the callback do
        // nothing if the model has been destroyed by then.
        QPointer<SmartCareModel> self(this);
        cleanup.copyItems(junk, safe, [this, self, &cleanup, summarized](std::vector<vz::ScanItem> safeJunk) {
            if (!self) {
                return;
            }
            // Everything except the junk is read at this moment from the areas' current state,
            // after their checks have completed.
            SmartCareFindings findings{
                .junk = std::move(safeJunk),
                .clutter = cleanup.items(kClutterCategories),
                .persistence = core_.protectionModel().persistence(),
                .processes = core_.protectionModel().processes(),
                .memory = core_.protectionModel().memory(),
                .updates = core_.appsModel().updates(),
                .updateToolsFound = core_.appsModel().updateToolsFound(),
                .login = vz::PerformanceMonitor::currentLogin(),
                .updatesUnchecked = core_.appsModel().updatesUnchecked(),
                .updatesNotInstalled = core_.appsModel().updatesNotInstalled(),
                .loginItemsUnread = core_.protectionModel().loginItemsFailure(),
                .processesUnread = core_.protectionModel().processesFailure(),
            };
            setSmartCare(summarize(std::move(findings), std::chrono::system_clock::now()));
            // The step text, running flag and operation entry are cleared only after the summary
            // is published. The promise is finished last, so anyone awaiting the run sees all of
            // them already updated.
            publish(smartCareStep_, std::string(), &SmartCareModel::smartCareStepChanged);
            publish(smartCareRunning_, false, &SmartCareModel::smartCareRunningChanged);
            core_.removeOperation(OperationKey::smartCare());
            summarized->finish();
        });
        return summarized->future();
    });
}

// The watcher is the model's child, not the screen's, so the summary still drops the cleaned junk
// after the asking screen closes; the watcher deletes itself once finished.
void SmartCareModel::cleanJunk(std::vector<vz::ScanItem> items) {
    auto* watcher = new QFutureWatcher<vz::CleanReport>(this);
    // One shared, constant copy of the list serves two uses: it is handed to `clean`, and later to
    // `withoutCleaned` to match against the report.
    const auto handed = std::make_shared<const std::vector<vz::ScanItem>>(std::move(items));
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, handed] {
        watcher->deleteLater();
        // If the summary was cleared meanwhile, or the clean's future ended without a report,
        // nothing changes.
        if (!smartCare_ || watcher->future().resultCount() == 0) {
            return;
        }
        setSmartCare(withoutCleaned(std::move(*smartCare_), *handed, watcher->result()));
    });
    watcher->setFuture(core_.cleanupModel().clean(*handed, vz::TriggerSource::manual()));
}

QFuture<void> SmartCareModel::runBoost() {
    // Returns at once if a boost is already among the core's operations in flight.
    if (core_.running(OperationKey::boost())) {
        return QtFuture::makeReadyFuture();
    }
    core_.addOperation(OperationKey::boost(), "Quick Boost");
    // The last boost's steps and headline are not this run's: the panel starts empty.
    if (boostReport_) {
        publish(boostReport_, std::optional<vz::BoostReport>(), &SmartCareModel::boostReportChanged);
    }
    // The measuring step is shown before the work is queued, so the panel has a step from the very
    // start.
    publish(boostStep_, vz::QuickBoost::rawValue(vz::QuickBoost::Step::measuring),
            &SmartCareModel::boostStepChanged);

    QPointer<SmartCareModel> self(this);
    // Runs on the thread pool with copies of the paths and configuration. Each progress step is
    // sent back through `onMainThread` with `self` and published there.
    auto work = [paths = core_.paths(), config = core_.config(), self] {
        const auto progress = [self](vz::QuickBoost::Step step, const std::string&) {
            onMainThread(self, [step](SmartCareModel& model) {
                model.publish(model.boostStep_, vz::QuickBoost::rawValue(step),
                              &SmartCareModel::boostStepChanged);
            });
        };
        return vz::QuickBoost::run(paths, config, true, progress);
    };
    // Carries the report's outcome text from `store` to the last step, which toasts it.
    auto outcome = std::make_shared<std::string>();
    // The operation is removed here, before the junk and performance follow-ups. A new boost can
    // therefore start while those still run.
    auto store = [this, outcome](vz::BoostReport report) {
        *outcome = report.outcome();
        publish(boostReport_, std::move(report), &SmartCareModel::boostReportChanged);
        publish(boostStep_, std::string(), &SmartCareModel::boostStepChanged);
        core_.removeOperation(OperationKey::boost());
        core_.refreshBasics();
    };
    // The boost's own clean removed junk that lists may show: it leaves them, as after any clean.
    const auto boosted = vz::QuickBoost::categories();
    auto junkGone = [this, categories = std::vector<vz::CleanCategory>(boosted.begin(), boosted.end())] {
        return core_.noteGone(categories);
    };
    // The order is: the boost and `store`, then `noteGone`, then a performance reload, and only
    // then the toast. The toast thus appears after the performance figures have been reloaded.
    return andThen(this, andThen(this, detached(this, std::move(work), std::move(store)), junkGone),
                   [this, outcome] {
                       return andThen(this, core_.protectionModel().loadPerformance(), [this, outcome] {
                           core_.flash(*outcome);
                           return QtFuture::makeReadyFuture();
                       });
                   });
}

// Follows the same pattern as `runBoost`: guarded by an operation key, work on the pool, result
// stored on the main thread, performance reloaded, then the toast.
QFuture<void> SmartCareModel::freeMemoryNow() {
    if (core_.running(OperationKey::freeMemory())) {
        return QtFuture::makeReadyFuture();
    }
    core_.addOperation(OperationKey::freeMemory(), "Freeing memory");
    // Only the home path is copied into the pool task; the purge itself goes through the shared
    // privileged session.
    auto work = [home = core_.paths().home] {
        return vz::QuickBoost::freeMemory(vz::PrivilegedSession::shared(), home);
    };
    auto toast = std::make_shared<std::string>();
    auto store = [this, toast](vz::QuickBoost::FreedMemory result) {
        // The operation ends before the performance reload, so another purge may start while that
        // reload runs; the toast text waits in `toast` until then.
        core_.removeOperation(OperationKey::freeMemory());
        *toast = memoryToast(result);
    };
    return andThen(this, detached(this, std::move(work), std::move(store)), [this, toast] {
        return andThen(this, core_.protectionModel().loadPerformance(), [this, toast] {
            core_.flash(*toast);
            return QtFuture::makeReadyFuture();
        });
    });
}

} // namespace kelvara
