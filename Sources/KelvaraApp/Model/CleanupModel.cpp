// Scanning, the selection, cleaning, and the quarantine's restore and purge.

#include "KelvaraApp/Model/CleanupModel.hpp"

#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/PermissionsModel.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"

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

// The clean's summary, how many items the safety policy kept where they are, and whether the activity
// log missed any of it.
std::string cleanToast(const vz::CleanReport& report) {
    std::string text = vz::ScheduledRunner::summarize(report, false);
    if (!report.skippedProtected.empty()) {
        text += ", " + std::to_string(report.skippedProtected.size()) + " protected, not removed";
    }
    if (report.logError) {
        text += "; the activity log couldn\u2019t be written";
    }
    return text;
}

bool sharesAny(const CategorySet& a, const CategorySet& b) {
    return std::any_of(a.begin(), a.end(), [&](auto category) { return b.count(category) > 0; });
}

// The other categories of the cleanup section `category` is listed in.
std::vector<vz::CleanCategory> sectionSiblings(vz::CleanCategory category) {
    for (SidebarItem section : allSidebarItems) {
        auto members = categories(section);
        if (std::find(members.begin(), members.end(), category) != members.end()) {
            std::erase(members, category);
            return members;
        }
    }
    return {};
}

// One path, one row per section, also across scans: a path that another category of the section still
// holds from an earlier scan goes to the one the engine's rule picks, and leaves the other.
void keepOnePlacePerSection(CategoryResults& stored, std::vector<vz::CategoryResult>& found) {
    CategorySet scanned;
    for (const auto& result : found) {
        scanned.insert(result.category);
    }
    for (auto& result : found) {
        std::map<std::string, vz::CleanCategory> held;
        for (auto sibling : sectionSiblings(result.category)) {
            const auto entry = stored.find(sibling);
            if (scanned.count(sibling) > 0 || entry == stored.end()) {
                continue; // replaced by this scan, or never scanned
            }
            for (const auto& item : entry->second.items) {
                if (const auto path = item.path()) {
                    held.emplace(*path, sibling);
                }
            }
        }
        std::erase_if(result.items, [&](const vz::ScanItem& item) {
            const auto path = item.path();
            const auto holder = path ? held.find(*path) : held.end();
            if (holder == held.end()) {
                return false;
            }
            if (!vz::ScanEngine::takesOver(result.category, holder->second)) {
                return true;
            }
            std::erase_if(stored[holder->second].items,
                          [&](const vz::ScanItem& old) { return old.path() == path; });
            return false;
        });
    }
}

struct SafetyLists {
    std::vector<vz::QuarantineSession> sessions;
    std::vector<vz::AuditEntry> audit;
};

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

QFuture<void> CleanupModel::refreshSafety() {
    const std::uint64_t request = ++safetyRequested_;
    auto work = [paths = core_.paths()] {
        return SafetyLists{vz::Quarantine(paths).sessions(), vz::AuditLog(paths).recent(auditLimit)};
    };
    return detached(this, std::move(work), [this, request](SafetyLists lists) {
        // A read that started earlier than the one shown saw older files.
        if (request < safetyShown_) {
            return;
        }
        safetyShown_ = request;
        publish(sessions_, std::move(lists.sessions), &CleanupModel::sessionsChanged);
        publish(audit_, std::move(lists.audit), &CleanupModel::auditChanged);
    });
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
    const std::uint64_t startedAt = removals_;
    scansStartedAt_.insert(startedAt);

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
    auto store = [this, set, key, autoSelectSafe, startedAt](std::vector<vz::CategoryResult> found) {
        publish(scanStatus_, std::string(), &CleanupModel::scanStatusChanged);
        publish(scanStatusCategory_, std::nullopt, &CleanupModel::scanStatusCategoryChanged);
        // What a clean removed while this scan ran may have been walked before it went.
        for (auto& result : found) {
            std::erase_if(result.items, [&](const vz::ScanItem& item) {
                const auto removed = removedAt_.find(item.id);
                return removed != removedAt_.end() && removed->second > startedAt;
            });
        }
        scansStartedAt_.erase(scansStartedAt_.find(startedAt));
        forgetRemovalsNoScanNeeds();
        CategoryResults results = results_;
        IdentifierSet selected = selected_;
        keepOnePlacePerSection(results, found);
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
    auto store = [this, key, freshIDs, fresh](vz::CleanReport report) -> QFuture<vz::CleanReport> {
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
        if (!scansStartedAt_.empty()) {
            for (const auto& id : handled) {
                removedAt_[id] = ++removals_;
            }
        }
        IdentifierSet selected = selected_;
        for (const auto& id : handled) {
            selected.erase(id);
        }
        publish(selected_, std::move(selected), &CleanupModel::selectedChanged);
        publish(lastReport_, report, &CleanupModel::lastReportChanged);
        for (const auto& id : freshIDs) {
            cleaningIDs_.erase(id);
        }
        core_.permissionsModel().refreshAdminQueue();
        core_.refreshSpace();
        core_.flash(cleanToast(report));
        // The clean is over once the quarantine and the log show it.
        return refreshSafety().then(this, [this, key, report] {
            core_.removeOperation(key);
            return report;
        });
    };
    return detached(this, std::move(work), std::move(store), userInitiated).unwrap();
}

QFuture<void> CleanupModel::cleanSelected(const std::vector<vz::CleanCategory>& categories) {
    return clean(selectedItems(categories), vz::TriggerSource::manual()).then([](const vz::CleanReport&) {});
}

// ---- The quarantine --------------------------------------------------------------------------------

QFuture<void> CleanupModel::restore(const vz::QuarantineSession& session,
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
    auto refreshed = refreshSafety();
    Q_EMIT restored();
    return refreshed;
}

QFuture<void> CleanupModel::purge(const vz::QuarantineSession& session) {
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
    core_.refreshSpace();
    return refreshSafety();
}

void CleanupModel::forgetRemovalsNoScanNeeds() {
    if (scansStartedAt_.empty()) {
        removedAt_.clear();
        return;
    }
    const std::uint64_t oldest = *scansStartedAt_.begin();
    std::erase_if(removedAt_, [oldest](const auto& entry) { return entry.second <= oldest; });
}

#ifdef KELVARA_TEST_SEAMS
void CleanupModel::setPurgeForTesting(Purge purge) {
    purgeSession_ = std::move(purge);
}
#endif

} // namespace kelvara
