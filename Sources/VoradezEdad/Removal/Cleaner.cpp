#include "VoradezEdad/Removal/Cleaner.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/CloudFiles.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/Trash.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AdminRunner.hpp"
#include "VoradezEdad/Scanning/Scanners/CloudLocalCopiesScanner.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace vz {

namespace {

constexpr double commandTimeout = 600;
constexpr int cloudRemoveAttempts = 4;

const char* const unreadableMessage = "couldn't be read (the drive it's on may be offline)";
const char* const adminQueuedMessage = "needs admin \u2014 queued";
const char* const keptCopyGoingMessage = "Its kept copy is being removed in the same clean";

std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}

Cleaner::RemovalHook& hookStorage() {
    static Cleaner::RemovalHook hook;
    return hook;
}

Cleaner::RemovalHook currentHook() {
    std::lock_guard guard(hookLock());
    return hookStorage();
}

std::string placeholderOf(const std::string& path) {
    return FS::join(FS::parentPath(path), "." + FS::lastComponent(path) + ".icloud");
}

// A file whose content lives only in the cloud has nothing here to move: quarantining it or trashing it
// would have to delete it from the cloud, which is not what either disposal promises.
std::string cloudOnlyMessage(Disposal disposal) {
    return std::string("only in the cloud, not downloaded to this Mac \u2014 it can't be ") +
           (disposal == Disposal::quarantine ? "quarantined" : "moved to the Trash") +
           " without deleting it from the cloud";
}

// The copy a duplicate item names as the one that stays ("Identical to ~/a/b (kept)"), when it names one.
std::optional<std::string> keptCopyOf(const ScanItem& item, const std::string& home) {
    constexpr std::string_view head = "Identical to ";
    constexpr std::string_view tail = " (kept)";
    const std::string& reason = item.reason;
    if (item.category != CleanCategory::duplicates || reason.size() <= head.size() + tail.size() ||
        reason.compare(0, head.size(), head) != 0 ||
        reason.compare(reason.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    std::string kept = reason.substr(head.size(), reason.size() - head.size() - tail.size());
    if (kept.rfind("~/", 0) == 0) {
        kept = home + kept.substr(1);
    }
    return kept;
}

using FileSet = std::unordered_set<FS::FileIdentity, FS::FileIdentityHash>;

// The files the items name, by identity, when any of them is a duplicate (nothing else needs them).
FileSet filesNamedBy(const std::vector<ScanItem>& items, const std::string& home) {
    FileSet files;
    if (std::none_of(items.begin(), items.end(),
                     [](const ScanItem& item) { return item.category == CleanCategory::duplicates; })) {
        return files;
    }
    for (const ScanItem& item : items) {
        if (const auto path = item.anyPath()) {
            if (const auto id = FS::identity(SafetyPolicy::removalTarget(*path, home))) {
                files.insert(*id);
            }
        }
    }
    return files;
}

std::string refusedCommandMessage(const CommandSpec& spec) {
    return "not run: \u201c" + spec.display() + "\u201d is not a command a scan offers";
}

} // namespace

Cleaner::Cleaner(Paths paths, AppConfig config)
    : paths_(std::move(paths)), config_(std::move(config)), policy_(paths_, config_.protectedPaths),
      quarantine_(paths_), audit_(paths_) {}

void Cleaner::setRemovalHookForTesting(RemovalHook hook) {
    std::lock_guard guard(hookLock());
    hookStorage() = std::move(hook);
}

std::string Cleaner::stillThereMessage(const std::string& name) {
    return name + " reported success but is still on disk \u2014 the drive may be read-only";
}

bool Cleaner::isAllowedCommand(const CommandSpec& spec) {
    static const std::vector<CommandSpec> allowed = {
        {"xcrun", {"simctl", "delete", "unavailable"}}, {"docker", {"builder", "prune", "-f"}},
        {"docker", {"container", "prune", "-f"}},       {"docker", {"image", "prune", "-a", "-f"}},
        {"docker", {"volume", "prune", "-f"}},
    };
    return std::find(allowed.begin(), allowed.end(), spec) != allowed.end();
}

bool Cleaner::isPermissionError(const std::exception& error) noexcept {
    int code = 0;
    if (const auto* ours = dynamic_cast<const Error*>(&error)) {
        code = ours->code();
    } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) {
            code = system->code().value();
        }
    }
    return code == EPERM || code == EACCES;
}

std::vector<ItemPlan> Cleaner::planEach(const std::vector<ScanItem>& items,
                                        std::optional<Disposal> disposalOverride) const {
    std::vector<ItemPlan> each;
    each.reserve(items.size());
    for (const ScanItem& item : items) {
        ItemPlan decided;
        decided.disposal = disposalOverride ? *disposalOverride : config_.disposal(item.category);
        if (const auto path = item.path()) {
            const SafetyPolicy::Verdict verdict = policy_.check(*path);
            if (const auto* blocked = verdict.as<SafetyPolicy::Verdict::Blocked>()) {
                decided.refusal = blocked->reason;
            } else if (const auto* cloud = verdict.as<SafetyPolicy::Verdict::SyncedCloud>()) {
                decided.syncedProvider = cloud->provider;
            }
        } else if (const auto local = item.anyPath(); local && CloudFiles::isSynced(*local, paths_.home)) {
            // A local copy to evict is judged by the evictor, not the policy, and lies in the cloud folder.
            decided.syncedProvider = CloudFiles::providerName(*local, paths_.home);
        }
        each.push_back(std::move(decided));
    }
    return each;
}

CleanPlan Cleaner::plan(const std::vector<ScanItem>& items, std::optional<Disposal> disposalOverride) const {
    return makeCleanPlan(items, planEach(items, disposalOverride));
}

CleanReport Cleaner::clean(const std::vector<ScanItem>& items, const TriggerSource& trigger, bool dryRun,
                           std::optional<Disposal> disposalOverride, const Progress& progress) {
    CleanReport report;
    std::vector<ScanItem> adminList;
    std::vector<AuditEntry> entries;
    std::optional<QuarantineSession> session;
    const RemovalHook hook = currentHook();
    const std::size_t count = items.size();
    // Items that need rights go to the queue only where someone will see it; elsewhere they fail.
    const bool adminWithoutViewer =
        unattended_ || (config_.queueAdminRemovals && !AdminQueue::shared().isShownToUser());

    auto log = [&](const ScanItem& item, const std::string& action, const std::string& target, bool success,
                   std::optional<std::string> message = std::nullopt) {
        entries.push_back(
            AuditEntry::make(action, target, item.size, item.category, trigger, success, std::move(message)));
    };
    auto fail = [&](const ScanItem& item, const std::string& message) {
        report.failures.push_back(CleanFailure{item.id, message});
    };
    auto add = [](std::int64_t& counter, std::int64_t size) {
        counter = saturatingAdd(counter, size);
    };
    // Runs `removal` unless the test seam stands in for it.
    auto perform = [&](const std::string& path, const std::string& action, const auto& removal) {
        if (hook && hook(path, action)) {
            return;
        }
        removal();
    };

    // A duplicate whose kept copy is also in this clean stays, or one clean would remove every copy.
    const FileSet removing = filesNamedBy(items, paths_.home);
    auto keptCopyIsGoing = [&](const ScanItem& item, const std::string& path) {
        const auto kept = keptCopyOf(item, paths_.home);
        if (!kept) {
            return false;
        }
        const auto keptID = FS::identity(SafetyPolicy::removalTarget(*kept, paths_.home));
        return keptID && removing.contains(*keptID) && keptID != FS::identity(path);
    };

    // The decisions the confirmation showed: where each item goes and whether it lies in a synced folder.
    const std::vector<ItemPlan> planned = planEach(items, disposalOverride);

    auto handlePath = [&](const ScanItem& item, const ItemPlan& decided, const std::string& written) {
        // From here on only the object the policy judged is touched, never the text it was named by.
        const SafetyPolicy::Judgement judged = policy_.judge(written);
        const SafetyPolicy::Verdict& verdict = judged.verdict;
        const std::string& path = judged.target;
        if (const auto* blocked = verdict.as<SafetyPolicy::Verdict::Blocked>()) {
            report.skippedProtected.push_back(written);
            log(item, "skip", written, false, blocked->reason);
            return;
        }
        // Synced when the plan said so, or when the policy says so now (the stricter of the two).
        std::optional<std::string> provider = decided.syncedProvider;
        if (const auto* cloud = verdict.as<SafetyPolicy::Verdict::SyncedCloud>(); cloud && !provider) {
            provider = cloud->provider;
        }
        if (provider && !trigger.is<TriggerSource::Manual>()) {
            report.skippedProtected.push_back(written);
            log(item, "skip", written, false, "in " + *provider + "; only removable by hand");
            return;
        }
        if (keptCopyIsGoing(item, path)) {
            fail(item, keptCopyGoingMessage);
            log(item, "skip", written, false, keptCopyGoingMessage);
            return;
        }
        if (verdict.is<SafetyPolicy::Verdict::NeedsAdmin>()) {
            adminList.push_back(item);
            return;
        }
        const bool synced = provider.has_value();
        auto present = [&] {
            return FS::exists(path) || (synced && FS::exists(placeholderOf(path)));
        };
        if (!present()) {
            if (!FS::isReachable(path)) {
                add(report.itemsProcessed, 1);
                log(item, "gone", path, true, "already gone");
            } else {
                fail(item, unreadableMessage);
                log(item, "skip", path, false, unreadableMessage);
            }
            return;
        }
        const Disposal disposal = decided.disposal;
        const bool cloudOnly = synced && CloudFiles::isDataless(path);
        if (cloudOnly && disposal != Disposal::deleteNow) {
            const std::string message = cloudOnlyMessage(disposal);
            fail(item, message);
            log(item, "skip", path, false, message);
            return;
        }
        if (dryRun) {
            add(disposal == Disposal::quarantine ? report.quarantinedBytes : report.freedBytes, item.size);
            return;
        }
        // Whatever leaves no copy behind is a deletion, in the report and in the log: a synced item "moved
        // to the Trash" is removed from the cloud folder for good.
        const bool permanent = disposal == Disposal::deleteNow || (synced && disposal == Disposal::trash);
        const std::string action = permanent ? "delete" : rawValue(disposal);
        auto stillnessCheck = [&] {
            if (present()) {
                throw Error(stillThereMessage(FS::lastComponent(path)));
            }
        };
        try {
            if (permanent) {
                perform(path, action, [&] {
                    if (synced) {
                        CloudFiles::remove(path, cloudRemoveAttempts);
                    } else {
                        FileOps::removeItem(path);
                    }
                });
                stillnessCheck();
                add(report.freedBytes, item.size);
            } else if (disposal == Disposal::quarantine) {
                if (!session) {
                    session = quarantine_.beginSession(trigger, config_.quarantineRetentionDays,
                                                       std::chrono::system_clock::now());
                }
                perform(path, action, [&] { quarantine_.add(path, item.size, item.category, *session); });
                add(report.quarantinedBytes, item.size);
            } else {
                perform(path, action, [&] { Trash::moveToTrash(path, paths_.home); });
                add(report.trashedBytes, item.size);
            }
            add(report.itemsProcessed, 1);
            log(item, action, path, true);
        } catch (const std::exception& error) {
            const bool adminCanRemove = isPermissionError(error) && [&] {
                const auto again = policy_.check(path);
                return again.is<SafetyPolicy::Verdict::Allowed>() ||
                       again.is<SafetyPolicy::Verdict::NeedsAdmin>();
            }();
            if (adminCanRemove) {
                adminList.push_back(item);
                // With rights it is removed for good, never quarantined or trashed.
                if (!adminWithoutViewer) {
                    log(item, "delete", path, false, adminQueuedMessage);
                }
            } else {
                fail(item, error.what());
                log(item, action, path, false, error.what());
            }
        }
    };

    for (std::size_t i = 0; i < count; ++i) {
        if (progress) {
            progress(i, count);
        }
        const ScanItem& item = items[i];
        if (const auto* command = item.target.as<ItemTarget::Command>()) {
            const CommandSpec& spec = command->spec;
            if (!isAllowedCommand(spec)) {
                const std::string message = refusedCommandMessage(spec);
                fail(item, message);
                log(item, "command", item.title, false, message);
            } else if (dryRun) {
                add(report.freedBytes, item.size);
            } else {
                const Shell::Result result = Shell::run(spec.executable, spec.arguments, commandTimeout);
                if (result.status == 0) {
                    add(report.freedBytes, item.size);
                    add(report.itemsProcessed, 1);
                } else {
                    fail(item, result.err.empty() ? "exit " + std::to_string(result.status) : result.err);
                }
                log(item, "command", item.title, result.status == 0, spec.display());
            }
        } else if (item.target.is<ItemTarget::AdminPath>()) {
            adminList.push_back(item);
        } else if (const auto* evict = item.target.as<ItemTarget::Evict>()) {
            if (dryRun) {
                add(report.evictedBytes, item.size);
                continue;
            }
            try {
                CloudEvictor::evict(evict->path, paths_);
                add(report.evictedBytes, item.size);
                add(report.itemsProcessed, 1);
                log(item, "evict", item.title, true);
            } catch (const std::exception& error) {
                fail(item, error.what());
                log(item, "evict", item.title, false, error.what());
            }
        } else if (const auto* path = item.target.as<ItemTarget::Path>()) {
            handlePath(item, planned[i], path->path);
        }
    }

    if (!adminList.empty()) {
        if (adminWithoutViewer) {
            for (const auto& item : adminList) {
                fail(item, AdminQueue::notQueuedMessage);
                log(item, "delete", item.path().value_or(item.title), false, AdminQueue::notQueuedMessage);
            }
        } else if (dryRun) {
            for (const auto& item : adminList) {
                add(report.freedBytes, item.size);
            }
        } else if (config_.queueAdminRemovals) {
            AdminQueue::shared().enqueue(adminList);
            report.deferredAdmin = static_cast<std::int64_t>(adminList.size());
            for (const auto& item : adminList) {
                log(item, "queued", item.path().value_or(item.title), true,
                    "waiting for one password prompt");
            }
        } else {
            std::vector<const ScanItem*> removal;
            std::vector<std::string> removalPaths;
            for (const auto& item : adminList) {
                const auto path = item.path();
                if (!path) {
                    continue;
                }
                const auto [verdict, target] = policy_.judge(*path);
                if (const auto* blocked = verdict.as<SafetyPolicy::Verdict::Blocked>()) {
                    report.skippedProtected.push_back(*path);
                    log(item, "skip", *path, false, blocked->reason);
                    continue;
                }
                removal.push_back(&item);
                removalPaths.push_back(target);
            }
            const Shell::Result result = AdminRunner::remove(removalPaths);
            for (std::size_t k = 0; k < removal.size(); ++k) {
                const ScanItem& item = *removal[k];
                const bool gone = !FS::exists(removalPaths[k]);
                if (gone) {
                    add(report.freedBytes, item.size);
                    add(report.itemsProcessed, 1);
                } else {
                    fail(item, result.status == 0 || result.err.empty() ? "Could not remove" : result.err);
                }
                log(item, "delete", removalPaths[k], gone, "admin");
            }
        }
    }

    if (session && !quarantine_.dropIfEmpty(*session)) {
        report.quarantineSessionID = session->id;
    }
    if (!dryRun) {
        audit_.append(entries);
    }
    if (progress) {
        progress(count, count);
    }
    return report;
}

std::vector<CleanFailure> Cleaner::restore(const std::string& sessionID,
                                           const std::optional<std::set<std::string>>& entryIDs) {
    std::vector<CleanFailure> failures;
    try {
        failures = quarantine_.restore(sessionID, entryIDs);
    } catch (const std::exception& error) {
        audit_.append({AuditEntry::make("restore", sessionID, 0, std::nullopt, TriggerSource::manual(), false,
                                        std::string(error.what()))});
        throw;
    }
    std::optional<std::string> message;
    if (!failures.empty()) {
        message = std::to_string(failures.size()) + " item(s) could not be restored";
    }
    audit_.append({AuditEntry::make("restore", sessionID, 0, std::nullopt, TriggerSource::manual(),
                                    failures.empty(), message)});
    return failures;
}

} // namespace vz
