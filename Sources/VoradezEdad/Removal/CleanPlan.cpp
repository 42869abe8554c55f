/*
 * Checks whether an item is still what its scan saw, and gathers per-item decisions into a clean
 * plan. `holdToScan` compares the current check against the scan's record through `isAsSeen`;
 * `makeCleanPlan` pairs items with decisions by index and totals bytes per disposal.
 */
#include "VoradezEdad/Removal/CleanPlan.hpp"

#include "VoradezEdad/Base/Saturating.hpp"

#include <algorithm>
#include <map>

namespace vz {

bool isAsSeen(const SeenFile& seen, const SeenFile& now, bool identityOnly) noexcept {
    // A mount of 0 on either side counts as unknown and is not compared.
    if (seen.device != now.device || seen.inode != now.inode ||
        (seen.mount != 0 && now.mount != 0 && seen.mount != now.mount)) {
        return false;
    }
    return identityOnly || (seen.size == now.size && seen.modified == now.modified);
}

bool holdToScan(const ScanItem& item, ItemPlace& place) noexcept {
    if (!item.seen) {
        return true;
    }
    const bool byContent = !S_ISDIR(place.type) && !isRegenerable(item.category);
    // Mount is passed as 0, so the mount test in `isAsSeen` never rejects here.
    const SeenFile now{place.itemID.device, place.itemID.inode, 0, place.length,
                       dateFromEpoch(place.modified)};
    if (!isAsSeen(*item.seen, now, !byContent)) {
        return false;
    }
    place.heldToContent = byContent;
    return true;
}

CleanPlan makeCleanPlan(std::vector<ScanItem> items, const std::vector<ItemPlan>& each) {
    CleanPlan plan;
    std::map<Disposal, CleanPlanGroup> groups;
    // Stops at the shorter list: items without a decision stay in `plan.items` but add to no total
    // or group.
    for (std::size_t i = 0; i < items.size() && i < each.size(); ++i) {
        const ScanItem& item = items[i];
        const ItemPlan& decided = each[i];
        plan.totalBytes = saturatingAdd(plan.totalBytes, item.size);
        CleanPlanGroup& group = groups[decided.disposal];
        group.disposal = decided.disposal;
        ++group.count;
        group.bytes = saturatingAdd(group.bytes, item.size);
        if (decided.syncedProvider) {
            plan.synced.push_back(SyncedItem{item, *decided.syncedProvider});
        }
        if (decided.refusal) {
            plan.refused.push_back(CleanFailure{item.id, *decided.refusal});
        }
    }
    for (auto& [disposal, group] : groups) {
        plan.groups.push_back(std::move(group));
    }
    // Stable, so groups whose labels tie keep the map's `Disposal` order.
    std::stable_sort(plan.groups.begin(), plan.groups.end(),
                     [](const CleanPlanGroup& a, const CleanPlanGroup& b) {
                         return label(a.disposal) < label(b.disposal);
                     });
    plan.items = std::move(items);
    return plan;
}

} // namespace vz
