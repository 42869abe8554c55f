#pragma once

#include "VoradezEdad/Automation/GrowthReport.hpp"
#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// growth-snapshots.json: the newest 26 snapshots. Holds nothing but its locations.
class GrowthTracker {
public:
    static constexpr std::size_t maximumSnapshots = 26;
    static constexpr std::int64_t reportedChangeBytes = 10'000'000;

    explicit GrowthTracker(Paths paths);

    const std::string& url() const { return url_; }
    const Paths& paths() const { return paths_; }

    // Home, Library and its big folders, and Downloads; each measured through its own subfolders.
    std::vector<std::string> watchedParents() const;

    // File order, oldest first; empty when the file is missing or does not decode.
    std::vector<FolderSnapshot> snapshots() const;
    // Measures, appends, keeps the newest 26 and writes; a cancelled walk still saves what it measured.
    // Names are kept in repaired form (stray bytes replaced), since they are only compared and shown.
    // Throws Error when the file cannot be written.
    FolderSnapshot takeSnapshot(Date now, const std::function<bool()>& isCancelled = {}) const;
    // The newest snapshot against the one closest to `days` before it; absent with fewer than two.
    std::optional<GrowthReport> report(std::int64_t days, std::size_t limit) const;

    // Folders that changed by at least 10 MB, largest growth first, at most `limit`.
    static std::vector<GrowthEntry> diff(const FolderSnapshot& older, const FolderSnapshot& newer,
                                         std::size_t limit);

private:
    Paths paths_;
    std::string url_;
};

} // namespace vz
