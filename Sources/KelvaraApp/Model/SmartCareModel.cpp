// Smart Care, quick boost and the memory purge.

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"

#include <QFuture>
#include <QPointer>

#include <chrono>
#include <memory>

namespace kelvara {
namespace {

// The categories whose safe findings a clean picks by default, in their declared order.
std::vector<vz::CleanCategory> preselectedCategories() {
    std::vector<vz::CleanCategory> categories;
    for (vz::CleanCategory category : vz::allCleanCategories()) {
        if (vz::selectedByDefault(category)) {
            categories.push_back(category);
        }
    }
    return categories;
}

const std::vector<vz::CleanCategory> kClutterCategories{vz::CleanCategory::largeOldFiles,
                                                        vz::CleanCategory::installers};

std::string memoryToast(const vz::QuickBoost::FreedMemory& result) {
    if (!result.ok) {
        return "Memory purge needs your password";
    }
    if (result.freed == 0) {
        return "Memory was already compact";
    }
    return vz::ByteFormat::string(result.freed) + " of memory freed";
}

} // namespace

QFuture<void> AppModel::runSmartCare() {
    if (smartCareRunning_) {
        return QtFuture::makeReadyFuture();
    }
    publish(smartCareRunning_, true, &AppModel::smartCareRunningChanged);
    addOperation(OperationKey::smartCare(), "Smart Care");
    publish(smartCareStep_, std::string("Running five checks at once\u2026"),
            &AppModel::smartCareStepChanged);

    const std::vector<vz::CleanCategory> junk = preselectedCategories();
    // All five start now and overlap; they are awaited one after the other, in the order started.
    const std::vector<QFuture<void>> checks{scan(junk, true), scan(kClutterCategories, false),
                                            loadPersistence(), loadPerformance(), loadUpdates()};
    QFuture<void> allDone = QtFuture::makeReadyFuture();
    for (const QFuture<void>& check : checks) {
        allDone = andThen(this, allDone, [check] { return check; });
    }
    return andThen(this, allDone, [this, junk] {
        SmartCareFindings findings{items(junk), items(kClutterCategories), persistence_, processes_, memory_,
                                   updates_};
        publish(smartCare_, summarize(findings, std::chrono::system_clock::now()),
                &AppModel::smartCareChanged);
        publish(smartCareStep_, std::string(), &AppModel::smartCareStepChanged);
        publish(smartCareRunning_, false, &AppModel::smartCareRunningChanged);
        removeOperation(OperationKey::smartCare());
        return QtFuture::makeReadyFuture();
    });
}

QFuture<void> AppModel::runBoost() {
    if (running(OperationKey::boost())) {
        return QtFuture::makeReadyFuture();
    }
    addOperation(OperationKey::boost(), "Quick Boost");
    publish(boostStep_, vz::QuickBoost::rawValue(vz::QuickBoost::Step::measuring),
            &AppModel::boostStepChanged);

    QPointer<AppModel> self(this);
    auto work = [paths = paths_, config = config_, self] {
        const auto progress = [self](vz::QuickBoost::Step step, const std::string&) {
            onMainThread(self, [step](AppModel& model) {
                model.publish(model.boostStep_, vz::QuickBoost::rawValue(step), &AppModel::boostStepChanged);
            });
        };
        return vz::QuickBoost::run(paths, config, true, progress);
    };
    auto headline = std::make_shared<std::string>();
    auto store = [this, headline](vz::BoostReport report) {
        *headline = report.headline();
        publish(boostReport_, std::move(report), &AppModel::boostReportChanged);
        publish(boostStep_, std::string(), &AppModel::boostStepChanged);
        removeOperation(OperationKey::boost());
        refreshBasics();
    };
    return andThen(this, detached(this, std::move(work), std::move(store)), [this, headline] {
        return andThen(this, loadPerformance(), [this, headline] {
            flash(*headline);
            return QtFuture::makeReadyFuture();
        });
    });
}

QFuture<void> AppModel::freeMemoryNow() {
    if (running(OperationKey::freeMemory())) {
        return QtFuture::makeReadyFuture();
    }
    addOperation(OperationKey::freeMemory(), "Freeing memory");
    auto work = [] {
        return vz::QuickBoost::freeMemory();
    };
    auto toast = std::make_shared<std::string>();
    auto store = [this, toast](vz::QuickBoost::FreedMemory result) {
        removeOperation(OperationKey::freeMemory());
        *toast = memoryToast(result);
    };
    return andThen(this, detached(this, std::move(work), std::move(store)), [this, toast] {
        return andThen(this, loadPerformance(), [this, toast] {
            flash(*toast);
            return QtFuture::makeReadyFuture();
        });
    });
}

SmartCareModel::SmartCareModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

SmartCareModel::~SmartCareModel() = default;

} // namespace kelvara
