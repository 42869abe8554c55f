#include "KelvaraApp/Screens/Shared/CleanConfirmation.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/CloudFiles.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace kelvara {

namespace {

const char* const offloadMessage =
    "Local copies are removed. Files stay in the cloud and download again when you open them.";

std::string syncedWarning(const std::vector<vz::ScanItem>& synced, std::size_t selectedCount,
                          const std::string& home) {
    std::set<std::string> providers;
    for (const auto& item : synced) {
        providers.insert(vz::CloudFiles::providerName(*item.anyPath(), home));
    }
    std::string names;
    for (const auto& name : providers) {
        names += (names.empty() ? "" : " and ") + name;
    }
    const std::size_t others = selectedCount > synced.size() ? selectedCount - synced.size() : 0;
    return std::to_string(synced.size()) + " of these live in " + names + ".\n\n" +
           "Removing them here removes them from every device signed in to that account — " +
           "this is not just a local copy, and undo on this Mac cannot bring them back.\n\n" + "The other " +
           std::to_string(others) + " item(s) are handled normally.";
}

} // namespace

std::int64_t totalSize(const std::vector<vz::ScanItem>& items) {
    std::int64_t total = 0;
    for (const auto& item : items) {
        total = vz::saturatingAdd(total, item.size);
    }
    return total;
}

std::vector<vz::ScanItem> syncedItems(const std::vector<vz::ScanItem>& items, const std::string& home) {
    std::vector<vz::ScanItem> synced;
    for (const auto& item : items) {
        const auto path = item.anyPath();
        if (path && vz::CloudFiles::isSynced(*path, home)) {
            synced.push_back(item);
        }
    }
    return synced;
}

std::string disposalSummary(const std::vector<vz::ScanItem>& items, const vz::AppConfig& config) {
    std::map<vz::Disposal, std::vector<vz::ScanItem>> groups;
    for (const auto& item : items) {
        groups[config.disposal(item.category)].push_back(item);
    }
    std::vector<std::string> lines;
    for (const auto& [disposal, members] : groups) {
        lines.push_back(vz::label(disposal) + ": " + std::to_string(members.size()) + " item(s), " +
                        vz::ByteFormat::string(totalSize(members)));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    if (groups.count(vz::Disposal::quarantine) != 0) {
        text += "\nQuarantined items can be restored for " + std::to_string(config.quarantineRetentionDays) +
                " days.";
    }
    return text;
}

CleanConfirmation CleanConfirmation::make(std::vector<vz::ScanItem> selected, bool offload,
                                          const vz::AppConfig& config, const std::string& home) {
    CleanConfirmation c;
    const auto synced = syncedItems(selected, home);
    c.title = "Clean " + std::to_string(selected.size()) + " items (" +
              vz::ByteFormat::string(totalSize(selected)) + ")?";
    c.destructive = !synced.empty();
    if (offload) {
        c.action = "Offload to cloud";
        c.message = offloadMessage;
    } else if (!synced.empty()) {
        c.action = "Delete everywhere";
        c.message = syncedWarning(synced, selected.size(), home);
    } else {
        c.action = "Clean";
        c.message = disposalSummary(selected, config);
    }
    c.items = std::move(selected);
    return c;
}

} // namespace kelvara
