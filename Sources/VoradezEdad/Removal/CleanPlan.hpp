#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// How many of the plan's items a clean would send one way, and their total (counted, not copied: a plan
// may hold hundreds of thousands of items).
struct CleanPlanGroup {
    Disposal disposal = Disposal::quarantine;
    std::size_t count = 0;
    std::int64_t bytes = 0;
    bool operator==(const CleanPlanGroup&) const = default;
};

// An item that lies in a folder a cloud drive syncs: removing it removes it from every device.
struct SyncedItem {
    ScanItem item;
    std::string provider;
    bool operator==(const SyncedItem&) const = default;
};

// What one clean would do, before it does it: the confirmation shows this and the clean follows it.
struct CleanPlan {
    std::vector<ScanItem> items;
    std::int64_t totalBytes = 0;
    // One group per disposal in use, in the order of their labels.
    std::vector<CleanPlanGroup> groups;
    std::vector<SyncedItem> synced;
    // The items the safety policy refuses now, with its reason.
    std::vector<CleanFailure> refused;
    bool operator==(const CleanPlan&) const = default;
};

// The plan for one item, as the cleaner decides it.
struct ItemPlan {
    Disposal disposal = Disposal::quarantine;
    std::optional<std::string> syncedProvider;
    std::optional<std::string> refusal;
};

// Why an item was left where it is: it is no longer what its scan saw.
inline constexpr const char* changedSinceScanMessage = "Changed since the scan \u2014 scan again";

// Whether `now` is still what the scan saw: the same file on the same mount (where both looks told the
// mount) and, unless `identityOnly`, of the same length and modification time, since a file rewritten in
// place stays the same file.
bool isAsSeen(const SeenFile& seen, const SeenFile& now, bool identityOnly) noexcept;
// Holds `place`, the check of `item` made now, to what its scan (or plan) saw: false when it is no longer
// that; otherwise the act that takes the item holds what it took to the same. A folder is held to which
// folder it is alone, as whatever happens inside moves its dates; so is what a category regenerates by
// nature (a cache, a log), rewritten by its owner all the time. Items that carry no record of their scan
// are held to the check alone.
bool holdToScan(const ScanItem& item, ItemPlace& place) noexcept;

// Gathers the per-item decisions (`each[i]` for `items[i]`) into the plan.
CleanPlan makeCleanPlan(std::vector<ScanItem> items, const std::vector<ItemPlan>& each);

} // namespace vz
