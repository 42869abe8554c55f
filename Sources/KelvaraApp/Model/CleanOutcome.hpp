#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvara {

// The ids of `handedIn` that a clean took off the disk: every item but those its report names as failed
// or as refused for a protected path, which are still there. The ids view the items, which outlive them.
inline std::unordered_set<std::string_view> removedBy(const std::vector<vz::ScanItem>& handedIn,
                                                      const vz::CleanReport& report) {
    std::unordered_set<std::string_view> failed;
    for (const auto& failure : report.failures) {
        failed.insert(failure.itemID);
    }
    const std::unordered_set<std::string_view> refused(report.skippedProtected.begin(),
                                                       report.skippedProtected.end());
    std::unordered_set<std::string_view> removed;
    removed.reserve(handedIn.size());
    for (const auto& item : handedIn) {
        if (failed.count(item.id) > 0) {
            continue;
        }
        if (!refused.empty()) {
            const auto path = item.anyPath();
            if (path && refused.count(*path) > 0) {
                continue;
            }
        }
        removed.insert(item.id);
    }
    return removed;
}

} // namespace kelvara
