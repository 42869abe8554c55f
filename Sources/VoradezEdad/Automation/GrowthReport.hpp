#pragma once

#include "VoradezEdad/Base/Dates.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vz {

// Allocated sizes of the watched folders' subfolders at one moment.
struct FolderSnapshot {
    Date date{};
    std::map<std::string, std::int64_t> sizes; // absolute folder path -> bytes
    bool operator==(const FolderSnapshot&) const = default;
};

struct GrowthEntry {
    std::string path;
    std::int64_t before = 0; // 0 when the folder was not in the older snapshot
    std::int64_t after = 0;  // 0 when it is not in the newer one

    const std::string& id() const noexcept { return path; }
    std::int64_t delta() const noexcept; // saturates instead of overflowing
    bool operator==(const GrowthEntry&) const = default;
};

struct GrowthReport {
    Date from{};
    Date to{};
    std::vector<GrowthEntry> entries;
    bool operator==(const GrowthReport&) const = default;
};

void to_json(nlohmann::json& j, const FolderSnapshot& value);
void from_json(const nlohmann::json& j, FolderSnapshot& value);

} // namespace vz
