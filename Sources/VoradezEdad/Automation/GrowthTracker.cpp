/*
 * Keeps a history of folder sizes and reports how they grew. takeSnapshot measures each real
 * subfolder of the watched parents and appends the result to the stored list, keeping only the
 * newest maximumSnapshots entries. report takes the stored snapshot whose date lies nearest to
 * `days` before the newest one, then diff lists the paths whose size moved by at least
 * reportedChangeBytes, largest growth first. The JSON functions convert snapshots to and from the
 * store's format.
 */
#include "VoradezEdad/Automation/GrowthTracker.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

namespace vz {

using nlohmann::json;

std::int64_t GrowthEntry::delta() const noexcept {
    std::int64_t result = 0;
    // Subtraction overflows only when the signs differ. A negative `before` means the true result
    // is far above the maximum; otherwise it is far below the minimum. For example, after = max
    // and before = −1 gives max.
    if (__builtin_sub_overflow(after, before, &result)) {
        return before < 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

void to_json(json& j, const FolderSnapshot& value) {
    // Each path becomes a JSON key, so the map's paths stay unique in the file.
    json sizes = json::object();
    for (const auto& [path, bytes] : value.sizes) {
        sizes[path] = bytes;
    }
    j = json{{"date", Json::dateValue(value.date)}, {"sizes", std::move(sizes)}};
}

void from_json(const json& j, FolderSnapshot& value) {
    // Built in a local and assigned to `value` only after every member has been read.
    FolderSnapshot snapshot;
    snapshot.date = Json::date(j, "date");
    const json& sizes = Json::member(j, "sizes");
    if (!sizes.is_object()) {
        Json::fail("Expected an object for \"sizes\".");
    }
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
        snapshot.sizes[it.key()] = Json::asInt64(it.value(), "sizes");
    }
    value = std::move(snapshot);
}

namespace {

constexpr const char* storeName = "growth-snapshots.json";

} // namespace

// url_ is built from paths_, so it relies on paths_ being declared first and initialised before
// it.
GrowthTracker::GrowthTracker(Paths paths) : paths_(std::move(paths)), url_(paths_.support(storeName)) {}

// Home and Library are parents here, and so are folders inside them; takeSnapshot skips any child
// that is itself a watched parent.
std::vector<std::string> GrowthTracker::watchedParents() const {
    return {paths_.home,
            paths_.library(),
            paths_.lib("Application Support"),
            paths_.lib("Caches"),
            paths_.lib("Containers"),
            paths_.lib("Group Containers"),
            paths_.lib("Developer"),
            FS::join(paths_.home, "Downloads")};
}

std::string SnapshotLoad::notice() const {
    return JSONStore::unreadListNotice(damaged, unread, "The growth history", "growth snapshot",
                                       "growth snapshots", "the next snapshot is saved");
}

SnapshotLoad GrowthTracker::read() const {
    auto list = JSONStore::readList<FolderSnapshot>(SupportFile{paths_, storeName});
    return SnapshotLoad{std::move(list.items), list.unread, list.damaged};
}

std::vector<FolderSnapshot> GrowthTracker::snapshots() const {
    return read().snapshots;
}

FolderSnapshot GrowthTracker::takeSnapshot(Date now, const std::function<bool()>& isCancelled) const {
    // A null callback means the pass is never cancelled.
    const auto cancelled = [&] {
        return isCancelled && isCancelled();
    };
    const auto parents = watchedParents();
    const std::set<std::string> parentSet(parents.begin(), parents.end());

    FolderSnapshot snapshot;
    snapshot.date = now;
    for (const auto& parent : parents) {
        for (const auto& child : FS::children(parent)) {
            // Real folders only: a link would measure something outside the parent, or twice.
            if (!FS::isDirectory(child) || FS::isSymlink(child)) {
                continue;
            }
            // A watched folder is measured through its own children, not as one lump of its parent.
            if (parentSet.count(child) != 0) {
                continue;
            }
            if (cancelled()) {
                // break leaves only this parent's loop. Each later parent stops at its first
                // eligible child, and the partial snapshot is still stored.
                break;
            }
            if (parent == paths_.home && FS::lastComponent(child) == "Library") {
                // The home folder's child named Library is skipped by its last component alone,
                // whether or not its path matches a watched parent exactly.
                continue;
            }
            // Two names that differ only in stray bytes share one repaired name, and their sizes.
            std::int64_t& size = snapshot.sizes[Text::repairUtf8(child)];
            // Saturating, so that two merged names cannot overflow their shared total.
            size = saturatingAdd(size, FS::allocatedSize(child, isCancelled));
        }
    }

    // The store is read again just before saving, so snapshots saved elsewhere since the last read
    // are kept.
    SnapshotLoad stored = read();
    auto& list = stored.snapshots;
    list.push_back(snapshot);
    // Trims from the front: with one more than the maximum, only the oldest snapshot is erased.
    if (list.size() > maximumSnapshots) {
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(maximumSnapshots));
    }
    const SupportFile file{paths_, storeName};
    // Passed true when the stored list was damaged or had unread entries, before the save
    // overwrites the file.
    JSONStore::keepUnreadBeforeSave(file, stored.damaged || stored.unread > 0);
    JSONStore::saveJson(json(list), file);
    return snapshot;
}

std::optional<GrowthReport> GrowthTracker::report(std::int64_t days, std::size_t limit) const {
    const auto list = snapshots();
    // At least two snapshots are needed, an older one and the newest.
    if (list.size() < 2) {
        return std::nullopt;
    }
    const FolderSnapshot& newest = list.back();
    // Seconds as a double: a huge `days` only moves the target far away, it cannot overflow.
    const double newestSeconds = std::chrono::duration<double>(newest.date.time_since_epoch()).count();
    // For example, days = 7 puts the target 604,800 seconds before the newest snapshot.
    const double target = newestSeconds - static_cast<double>(days) * 86400.0;

    std::size_t pick = 0;
    double pickDistance = std::numeric_limits<double>::infinity();
    // The newest snapshot is excluded, so a report never compares it with itself.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const double seconds = std::chrono::duration<double>(list[i].date.time_since_epoch()).count();
        const double distance = std::fabs(seconds - target);
        if (distance < pickDistance) { // ties keep the earlier snapshot
            pick = i;
            pickDistance = distance;
        }
    }
    return GrowthReport{list[pick].date, newest.date, diff(list[pick], newest, limit)};
}

std::vector<GrowthEntry> GrowthTracker::diff(const FolderSnapshot& older, const FolderSnapshot& newer,
                                             std::size_t limit) {
    // Paths from either snapshot count; a missing side reads as 0, so a vanished folder shows as a
    // drop of its whole size.
    std::set<std::string> allPaths;
    for (const auto& [path, bytes] : older.sizes) {
        allPaths.insert(path);
    }
    for (const auto& [path, bytes] : newer.sizes) {
        allPaths.insert(path);
    }
    std::vector<GrowthEntry> entries;
    for (const auto& path : allPaths) {
        const auto before = older.sizes.find(path);
        const auto after = newer.sizes.find(path);
        GrowthEntry entry{path, before == older.sizes.end() ? 0 : before->second,
                          after == newer.sizes.end() ? 0 : after->second};
        const std::int64_t delta = entry.delta();
        // Counts changes in both directions. With a 1,000-byte threshold, +1,000 and −1,200 are
        // kept and +999 is dropped.
        if (delta >= reportedChangeBytes || delta <= -reportedChangeBytes) {
            entries.push_back(std::move(entry));
        }
    }
    // Largest growth first and largest shrinkage last; stable, so equal deltas keep path order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const GrowthEntry& a, const GrowthEntry& b) { return a.delta() > b.delta(); });
    if (entries.size() > limit) {
        // A limit of 0 leaves the list empty.
        entries.resize(limit);
    }
    return entries;
}

} // namespace vz
