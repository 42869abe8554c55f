#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Scanning/UpdateChecker.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

// What one Smart Care run found; the model holds the last one.
struct SmartCareSummary {
    std::int64_t junkBytes = 0;                      // the total size of junkItems
    std::vector<vz::ScanItem> junkItems;             // safe items of the preselecting categories
    std::vector<vz::PersistenceItem> securityIssues; // background items of medium severity or higher
    std::vector<vz::UpdateInfo> updates;
    std::optional<vz::MemoryStats> memory;
    std::vector<vz::ProcessInfoRow> heavyProcesses; // the first five heavy ones, in list order
    std::int64_t clutterBytes = 0;                  // large old files and installers
    vz::Date finishedAt{};

    bool operator==(const SmartCareSummary&) const = default;
};

} // namespace kelvara
