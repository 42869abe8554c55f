#include "VoradezEdad/Removal/AdminQueue.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Removal/AdminRunner.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"

#include <set>

namespace vz {

bool AdminQueue::rightsWouldHelp(const SafetyPolicy& policy, const std::string& path, LinkResolver& links) {
    // Rights help only where the policy would allow the path anyway, and where the administrator session
    // may act on what it is (no flag keeping it as it is).
    const SafetyPolicy::Judgement judged = policy.judge(path, links);
    if (!judged.verdict.is<SafetyPolicy::Verdict::Allowed>() &&
        !judged.verdict.is<SafetyPolicy::Verdict::NeedsAdmin>()) {
        return false;
    }
    return !AdminRunner::whyRightsCannotHelp(judged.target);
}

AdminQueue& AdminQueue::shared() {
    static AdminQueue queue;
    return queue;
}

AdminQueue::Refusals AdminQueue::enqueue(const std::vector<ScanItem>& items) {
    // Judged before the lock: looking at the disk may take a moment.
    Refusals refused;
    std::vector<const ScanItem*> helped;
    for (const ScanItem& item : items) {
        const auto path = item.anyPath();
        if (const auto why = path ? AdminRunner::whyRightsCannotHelp(*path) : std::nullopt) {
            refused.emplace_back(item, *why);
        } else {
            helped.push_back(&item);
        }
    }
    std::lock_guard guard(lock_);
    std::set<std::string> queued;
    for (const ScanItem& item : items_) {
        queued.insert(item.id);
    }
    for (const ScanItem* item : helped) {
        if (queued.insert(item->id).second) {
            items_.push_back(*item);
        }
    }
    return refused;
}

std::vector<ScanItem> AdminQueue::pending() const {
    std::lock_guard guard(lock_);
    return items_;
}

std::int64_t AdminQueue::pendingBytes() const {
    std::int64_t sum = 0;
    for (const ScanItem& item : pending()) {
        sum = saturatingAdd(sum, item.size);
    }
    return sum;
}

void AdminQueue::clear() {
    std::lock_guard guard(lock_);
    items_.clear();
}

AdminQueue::FlushResult AdminQueue::flush(const Paths& paths, const AppConfig& config) {
    std::lock_guard flushGuard(flushLock_);
    const SafetyPolicy policy(paths, config.protectedPaths);
    const std::vector<ScanItem> taken = pending();

    // Only what this flush looked at leaves the queue; items queued while the prompt was up wait.
    const auto dropTaken = [this, &taken] {
        std::set<std::string> ids;
        for (const ScanItem& item : taken) {
            ids.insert(item.id);
        }
        std::lock_guard guard(lock_);
        std::erase_if(items_, [&ids](const ScanItem& item) { return ids.contains(item.id); });
    };

    std::vector<std::pair<ScanItem, std::string>> eligible; // item and its path
    for (const ScanItem& item : taken) {
        const auto path = item.anyPath();
        if (!path) {
            continue;
        }
        const auto [verdict, target] = policy.judge(*path);
        if (verdict.is<SafetyPolicy::Verdict::Blocked>() || !FS::exists(target)) {
            continue;
        }
        eligible.emplace_back(item, target);
    }
    FlushResult result;
    if (eligible.empty()) {
        dropTaken();
        return result;
    }

    std::vector<std::string> targets;
    for (const auto& [item, path] : eligible) {
        targets.push_back(path);
    }
    const AdminRunner::Removal done = AdminRunner::removeAndLook(targets);
    const Shell::Result& removal = done.result;

    std::vector<AuditEntry> entries;
    for (std::size_t i = 0; i < eligible.size(); ++i) {
        const auto& [item, path] = eligible[i];
        if (done.alreadyGone[i]) {
            // Not there when root came: nothing of it was removed or freed by this batch.
            entries.push_back(AuditEntry::make("gone", path, item.size, item.category,
                                               TriggerSource::manual(), true, "already gone"));
            continue;
        }
        const bool removed = done.gone[i];
        std::string message = "admin batch";
        if (removed) {
            result.removed.push_back(item);
            result.freed = saturatingAdd(result.freed, item.size);
        } else {
            // The log says why, as the toast does: "admin batch failed" alone tells the reader nothing.
            message = UninstallService::explain(removal, path, paths.home);
            result.failed.emplace_back(item, message);
        }
        entries.push_back(AuditEntry::make("delete", path, item.size, item.category, TriggerSource::manual(),
                                           removed, message));
    }
    AuditLog(paths).append(entries);
    dropTaken();
    return result;
}

} // namespace vz
