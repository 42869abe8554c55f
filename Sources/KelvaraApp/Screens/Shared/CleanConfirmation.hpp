#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"

#include <string>
#include <vector>

namespace kelvara {

// What the cleaning dialog says and what accepting it removes. The items are the ones counted when the
// dialog opened: scans keep running behind it and may tick more, which the user never agreed to.
struct CleanConfirmation {
    std::vector<vz::ScanItem> items;
    std::string title;  // "Clean <count> items (<size>)?"
    std::string action; // "Offload to cloud", "Delete everywhere" or "Clean"
    bool destructive = false;
    std::string message;

    // `offload` for the Cloud Offload section; `home` decides which paths lie in a synced folder.
    static CleanConfirmation make(std::vector<vz::ScanItem> selected, bool offload,
                                  const vz::AppConfig& config, const std::string& home);
};

// The members of `items` whose path lies in a folder a cloud drive syncs (commands have no path).
std::vector<vz::ScanItem> syncedItems(const std::vector<vz::ScanItem>& items, const std::string& home);

// How each item will leave: one line per disposal, then the restore sentence when anything is quarantined.
std::string disposalSummary(const std::vector<vz::ScanItem>& items, const vz::AppConfig& config);

std::int64_t totalSize(const std::vector<vz::ScanItem>& items);

} // namespace kelvara
