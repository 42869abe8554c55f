#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"
#include "VoradezEdad/Scanning/Scanners/MeasuredTrees.hpp"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vz {

// What every scanner of one scan receives.
struct ScanContext {
    Paths paths;
    AppConfig config;
    Date now;
    std::function<bool()> isCancelled;                             // callable from any thread
    std::function<void(CleanCategory, const std::string&)> report; // live status, any thread
    // The folder trees measured during this scan, shared by its scanners; absent outside an engine's
    // scan, where each scanner measures on its own.
    std::shared_ptr<MeasuredTrees> trees;

    const std::string& home() const noexcept { return paths.home; }
    std::string homeURL(const std::string& relative) const; // home + "/" + relative
    std::string lib(const std::string& relative) const;     // home/Library/relative
    Date daysAgo(std::int64_t days) const;                  // now - days × 86,400 s, saturating
    // Modified less than `minItemAgeHours` before `now` (a future date counts); false without a date.
    bool isFresh(const std::string& path) const;
    // The same for an item whose own attributes (lstat) were just read.
    bool isFresh(const struct stat& own) const;
    // FS::allocatedSize of an item whose own attributes `own` were just read, without a second look at
    // it; a folder's tree is measured once for the whole scan, and only when `path` still leads to the
    // folder `own` describes (0 otherwise).
    std::int64_t allocatedSize(const std::string& path, const struct stat& own) const;
    // The same for the entry `path` listed in the folder held open at `folder`, whose attributes `own` were
    // read there: a folder's tree is opened from `folder` without following a link, never by its path;
    // absent when the entry is no longer the folder `own` describes (nothing else is measured in its place).
    std::optional<std::int64_t> allocatedSizeIn(int folder, const std::string& path,
                                                const struct stat& own) const;
    bool cancelled() const { return isCancelled && isCancelled(); }
    void status(CleanCategory category, const std::string& path) const {
        if (report) {
            report(category, path);
        }
    }
};

// A scanner's folder in the home folder, reached from the home one component at a time without following
// a link (a link put on its way, even between a look and the open, ends the listing instead of leading it
// elsewhere), and held open while its entries are listed and looked at, so that each is looked at in that
// very folder. The entries keep the path the scan saw: home, `relative`, their name. Lists nothing when
// the folder cannot be reached so.
class HomeFolderListing {
public:
    HomeFolderListing(const ScanContext& context, const std::string& relative);

    // The entries' full paths, in the file system's order, without ".DS_Store" and ".localized"; the caller
    // may take them once it has looked at them.
    std::vector<std::string>& paths() noexcept { return paths_; }
    const std::vector<std::string>& paths() const noexcept { return paths_; }
    // The folder listed, held open; -1 when it could not be reached.
    int descriptor() const noexcept { return folder_.isOpen() ? folder_.descriptor() : -1; }
    // What a look at an entry found: the entry, nothing readable, or the root of another mount than the
    // folder listed (a mount point, which a removal from this folder refuses).
    enum class Sight { seen, unreadable, otherMount };
    // The entry paths()[index] as lstat sees it now, in the folder listed.
    Sight see(std::size_t index, struct stat& own) const noexcept;
    // see() == Sight::seen: false also for a mount point, which is never offered.
    bool look(std::size_t index, struct stat& own) const noexcept;
    // Its size on disk, measured in the folder listed (ScanContext::allocatedSizeIn), before the caller
    // takes its path; absent when it can no longer be measured there.
    std::optional<std::int64_t> measure(const ScanContext& context, std::size_t index,
                                        const struct stat& own) const;

    // Test seam: called with the folder's path once its entries are listed, before any is looked at or
    // measured. An empty function ends it.
    using Hook = std::function<void(const std::string& folder)>;
    static void setListedHookForTesting(Hook hook);

private:
    VerifiedFolder folder_;
    std::optional<Volumes::MountID> mount_; // the folder's
    std::vector<std::string> paths_;
};

// One item named by its path, looked at and measured in its folder, held open: the folder is reached from
// where a removal of the item walks down from (the home, a developer folder...), one component at a time,
// never through a link and never onto another mount, as the removal reaches it. Nothing is looked at or
// measured when the folder cannot be reached so, and an item that is a mount point is never seen.
class HomeItem {
public:
    HomeItem(const ScanContext& context, std::string path);

    const std::string& path() const noexcept { return path_; }
    // The item as lstat sees it now, in its folder; false when it cannot be read or is a mount point.
    bool look(struct stat& own) const noexcept;
    // Its size on disk, measured in its folder (ScanContext::allocatedSizeIn); absent when it can no
    // longer be measured there.
    std::optional<std::int64_t> measure(const ScanContext& context, const struct stat& own) const;

private:
    std::string path_;
    Descriptor folder_;
    std::optional<Volumes::MountID> mount_; // the folder's
};

// One scanner: knows its category and turns a scan context into items. Holds no state between scans.
class JunkScanner {
public:
    virtual ~JunkScanner() = default;
    virtual CleanCategory category() const = 0;
    // Throws Error (or any std::exception): the engine records what() as the category's error.
    virtual std::vector<ScanItem> scan(const ScanContext& context) const = 0;
};

using ScannerList = std::vector<std::unique_ptr<JunkScanner>>;

namespace ScannerRegistry {
// The 21 scanners, in their fixed order; a new list on every call.
ScannerList all();
// Those of all() whose category is in the set, in registry order.
ScannerList scanners(const std::set<CleanCategory>& categories);
} // namespace ScannerRegistry

} // namespace vz
