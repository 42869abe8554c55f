// Scanning, the selection, cleaning, and the quarantine's restore and purge.

#include "KelvaraApp/Model/CleanupModel.hpp"

#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/PermissionsModel.hpp"

#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <QFuture>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <set>

namespace kelvara {

namespace {

constexpr std::int64_t auditLimit = 300;

std::string scanLabel(const CategorySet& categories) {
    if (categories.size() > 1) {
        return "Scanning " + std::to_string(categories.size()) + " categories";
    }
    return "Scanning " + vz::displayName(*categories.begin());
}

std::string cleanLabel(std::size_t count) {
    return "Cleaning " + std::to_string(count) + " item(s)";
}

// The clean's summary, and how many items the safety policy kept where they are.
std::string cleanToast(const vz::CleanReport& report) {
    std::string text = vz::ScheduledRunner::summarize(report, false);
    if (!report.skippedProtected.empty()) {
        text += ", " + std::to_string(report.skippedProtected.size()) + " protected, not removed";
    }
    return text;
}

bool sharesAny(const CategorySet& a, const CategorySet& b) {
    return std::any_of(a.begin(), a.end(), [&](auto category) { return b.count(category) > 0; });
}

} // namespace

CleanupModel::CleanupModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {
    purgeSession_ = [](const vz::Paths& at, const std::string& sessionID) {
        vz::Quarantine(at).purge(sessionID);
    };
}

CleanupModel::~CleanupModel() = default;

// ---- Published values ------------------------------------------------------------------------------

void CleanupModel::setSelected(IdentifierSet selected) {
    publish(selected_, std::move(selected), &CleanupModel::selectedChanged);
}

void CleanupModel::select(const IdentifierSet& ids) {
    IdentifierSet next = selected_;
    next.insert(ids.begin(), ids.end());
    setSelected(std::move(next));
}

void CleanupModel::deselect(const IdentifierSet& ids) {
    IdentifierSet next = selected_;
    for (const auto& id : ids) {
        next.erase(id);
    }
    setSelected(std::move(next));
}

void CleanupModel::refreshSafety() {
    publish(sessions_, vz::Quarantine(core_.paths()).sessions(), &CleanupModel::sessionsChanged);
    publish(audit_, vz::AuditLog(core_.paths()).recent(auditLimit), &CleanupModel::auditChanged);
}

// ---- Scanning and cleaning -------------------------------------------------------------------------

std::vector<vz::ScanItem> CleanupModel::items(const std::vector<vz::CleanCategory>& categories) const {
    std::vector<vz::ScanItem> found;
    for (auto category : categories) {
        const auto entry = results_.find(category);
        if (entry != results_.end()) {
            found.insert(found.end(), entry->second.items.begin(), entry->second.items.end());
        }
    }
    return found;
}

std::vector<vz::ScanItem>
CleanupModel::selectedItems(const std::vector<vz::CleanCategory>& categories) const {
    std::vector<vz::ScanItem> chosen;
    for (auto& item : items(categories)) {
        if (selected_.count(item.id) > 0) {
            chosen.push_back(std::move(item));
        }
    }
    return chosen;
}

QFuture<void> CleanupModel::scan(const std::vector<vz::CleanCategory>& categories, bool autoSelectSafe) {
    const CategorySet set(categories.begin(), categories.end());
    if (set.empty() || sharesAny(set, scanningCategories_)) {
        return QtFuture::makeReadyFuture();
    }
    const OperationKey key = OperationKey::scan(set);
    core_.addOperation(key, scanLabel(set));
    CategorySet scanning = scanningCategories_;
    scanning.insert(set.begin(), set.end());
    publish(scanningCategories_, std::move(scanning), &CleanupModel::scanningCategoriesChanged);

    QPointer<CleanupModel> self(this);
    auto work = [paths = core_.paths(), config = core_.config(), set, self] {
        // Status arrives on the scanners' threads, several at once; each message goes to the main thread
        // in its turn and is dropped once the model is gone.
        const auto status = [self](vz::CleanCategory category, const std::string& message) {
            onMainThread(self, [category, message](CleanupModel& model) {
                model.publish(model.scanStatusCategory_, category, &CleanupModel::scanStatusCategoryChanged);
                model.publish(model.scanStatus_, message, &CleanupModel::scanStatusChanged);
            });
        };
        // At quit the scanners stop between entries, so the program does not outlive its window.
        return vz::ScanEngine(paths, config).scan(set, quitting, {}, status);
    };
    auto store = [this, set, key, autoSelectSafe](std::vector<vz::CategoryResult> found) {
        publish(scanStatus_, std::string(), &CleanupModel::scanStatusChanged);
        publish(scanStatusCategory_, std::nullopt, &CleanupModel::scanStatusCategoryChanged);
        CategoryResults results = results_;
        IdentifierSet selected = selected_;
        for (auto& result : found) {
            // A rescan starts the category's selection afresh, even for items found again.
            if (const auto old = results.find(result.category); old != results.end()) {
                for (const auto& item : old->second.items) {
                    selected.erase(item.id);
                }
            }
            if (autoSelectSafe && vz::selectedByDefault(result.category)) {
                for (const auto& item : result.items) {
                    if (item.risk == vz::Risk::safe) {
                        selected.insert(item.id);
                    }
                }
            }
            results[result.category] = std::move(result);
        }
        publish(results_, std::move(results), &CleanupModel::resultsChanged);
        publish(selected_, std::move(selected), &CleanupModel::selectedChanged);
        CategorySet scanning = scanningCategories_;
        for (auto category : set) {
            scanning.erase(category);
        }
        publish(scanningCategories_, std::move(scanning), &CleanupModel::scanningCategoriesChanged);
        core_.refreshSpace();
        core_.removeOperation(key);
    };
    return detached(this, std::move(work), std::move(store), userInitiated);
}

QFuture<vz::CleanPlan> CleanupModel::cleanPlan(const std::vector<vz::ScanItem>& items) {
    auto work = [paths = core_.paths(), config = core_.config(), items] {
        return vz::Cleaner(paths, config).plan(items);
    };
    // Nothing to publish: the plan goes to the one who asked for it.
    auto handOver = [](vz::CleanPlan plan) {
        return plan;
    };
    return detached(this, std::move(work), std::move(handOver), userInitiated);
}

QFuture<vz::CleanReport> CleanupModel::clean(const std::vector<vz::ScanItem>& items,
                                             const vz::TriggerSource& trigger) {
    // An item already on its way through another clean is left to that one: two cleaners would dispose of
    // it twice and log it twice, and the second would report a failure for what the first removed.
    std::vector<vz::ScanItem> fresh;
    IdentifierSet freshIDs;
    for (const auto& item : items) {
        if (cleaningIDs_.count(item.id) == 0 && freshIDs.count(item.id) == 0) {
            fresh.push_back(item);
            freshIDs.insert(item.id);
        }
    }
    if (fresh.empty()) {
        return QtFuture::makeReadyFuture(vz::CleanReport());
    }
    const auto newKey = [] {
        return OperationKey::clean(
            QUuid::createUuid().toString(QUuid::WithoutBraces).left(4).toUpper().toStdString());
    };
    OperationKey key = newKey();
    while (core_.running(key)) {
        key = newKey();
    }
    cleaningIDs_.insert(freshIDs.begin(), freshIDs.end());
    core_.addOperation(key, cleanLabel(fresh.size()));
    publish(cleanProgress_, 0.0, &CleanupModel::cleanProgressChanged);

    QPointer<CleanupModel> self(this);
    auto work = [paths = core_.paths(), config = core_.config(), fresh, trigger, self] {
        // The agent's scheduled pass holds the same lock; the app cleans with it or, when the agent has it,
        // without it. The lock goes when this task ends.
        const auto lock = vz::FileLock::acquire(paths.lockFile());
        const auto progress = [self](std::size_t done, std::size_t total) {
            const double fraction = total >= 1 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
            onMainThread(self, [fraction](CleanupModel& model) {
                model.publish(model.cleanProgress_, fraction, &CleanupModel::cleanProgressChanged);
            });
        };
        return vz::Cleaner(paths, config).clean(fresh, trigger, false, std::nullopt, progress);
    };
    auto store = [this, key, freshIDs, fresh](vz::CleanReport report) {
        IdentifierSet handled = freshIDs;
        for (const auto& failure : report.failures) {
            handled.erase(failure.itemID);
        }
        // What the policy refused is still on disk, so it stays listed (and ticked) like a failure.
        const std::set<std::string> refused(report.skippedProtected.begin(), report.skippedProtected.end());
        for (const auto& item : fresh) {
            const auto path = item.anyPath();
            if (path && refused.count(*path) > 0) {
                handled.erase(item.id);
            }
        }
        CategoryResults results = results_;
        for (auto& [category, result] : results) {
            std::erase_if(result.items, [&](const vz::ScanItem& item) { return handled.count(item.id) > 0; });
        }
        publish(results_, std::move(results), &CleanupModel::resultsChanged);
        IdentifierSet selected = selected_;
        for (const auto& id : handled) {
            selected.erase(id);
        }
        publish(selected_, std::move(selected), &CleanupModel::selectedChanged);
        publish(lastReport_, report, &CleanupModel::lastReportChanged);
        for (const auto& id : freshIDs) {
            cleaningIDs_.erase(id);
        }
        core_.removeOperation(key);
        core_.permissionsModel().refreshAdminQueue();
        core_.refreshSpace();
        refreshSafety();
        core_.flash(cleanToast(report));
        return report;
    };
    return detached(this, std::move(work), std::move(store), userInitiated);
}

QFuture<void> CleanupModel::cleanSelected(const std::vector<vz::CleanCategory>& categories) {
    return clean(selectedItems(categories), vz::TriggerSource::manual()).then([](const vz::CleanReport&) {});
}

// ---- The quarantine --------------------------------------------------------------------------------

void CleanupModel::restore(const vz::QuarantineSession& session,
                           const std::optional<std::set<std::string>>& entries) {
    try {
        const auto failures = vz::Cleaner(core_.paths(), core_.config()).restore(session.id, entries);
        if (failures.empty()) {
            core_.flash("Restored");
        } else {
            core_.flash(std::to_string(failures.size()) +
                        " item(s) couldn't be restored: " + failures.front().message);
        }
    } catch (const std::exception& error) {
        core_.flash(error.what());
    }
    refreshSafety();
}

void CleanupModel::purge(const vz::QuarantineSession& session) {
    std::optional<std::string> problem;
    try {
        purgeSession_(core_.paths(), session.id);
    } catch (const std::exception& error) {
        problem = error.what();
    }
    // The log says the session is gone only when it is: deleted now, or absent already. A deletion that
    // failed is a failed purge, with the reason.
    const vz::Quarantine quarantine(core_.paths());
    const bool gone =
        vz::Quarantine::isValidSessionID(session.id) && !vz::FS::exists(quarantine.sessionFolder(session.id));
    std::optional<std::string> message;
    if (!gone) {
        message = problem.value_or("The quarantine folder " + session.id + " could not be deleted.");
    }
    vz::AuditLog(core_.paths())
        .append({vz::AuditEntry::make("purge", session.id, session.totalSize(), std::nullopt,
                                      vz::TriggerSource::manual(), gone, message)});
    refreshSafety();
    core_.refreshSpace();
}

#ifdef KELVARA_TEST_SEAMS
void CleanupModel::setPurgeForTesting(Purge purge) {
    purgeSession_ = std::move(purge);
}
#endif

} // namespace kelvara
