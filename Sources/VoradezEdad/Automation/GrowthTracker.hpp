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

// What reading growth-snapshots.json found.
struct SnapshotLoad {
    std::vector<FolderSnapshot> snapshots; // those that read, oldest first
    std::size_t unread = 0;                // snapshots left out because they did not read
    bool damaged = false;                  // the file could not be read at all (or is a link)

    // "" when everything read; otherwise the sentence to tell the user.
    std::string notice() const;
};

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

    // File order, oldest first: the snapshots that read (a bad one costs only itself); empty when the
    // file is missing or damaged.
    std::vector<FolderSnapshot> snapshots() const;
    // The same, saying what did not read. Never moves or writes the file.
    SnapshotLoad read() const;
    // Measures, appends, keeps the newest 26 and writes; a cancelled walk still saves what it measured.
    // Names are kept in repaired form (stray bytes replaced), since they are only compared and shown.
    // A stored file that did not wholly read is set aside with its date first, never written over.
    // Throws Error when the file cannot be written or kept aside.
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
