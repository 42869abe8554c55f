#include "VoradezEdad/Scanning/Scanners/SystemScanners.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"
#include "VoradezEdad/Platform/PropertyList.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <tuple>
#include <utility>

namespace vz {

namespace {

bool hasExtension(const std::string& path, std::initializer_list<std::string_view> lowerCaseExtensions) {
    const std::string extension = Text::lowercased(FS::extension(path));
    return std::find(lowerCaseExtensions.begin(), lowerCaseExtensions.end(), extension) !=
           lowerCaseExtensions.end();
}

// The tail every direct-child scanner shares once its own filters have passed: freshness, size floor
// and the item itself, judged by the look `own` taken at the child and by `size`, measured from the
// same place (absent: it could not be, and nothing is offered). The item takes the child's path as it
// is (once measured: `size` may read it), and shares the scanner's sentence.
void offerIfOldEnough(const ScanContext& context, std::string&& child, const struct stat& own,
                      const std::function<std::optional<std::int64_t>()>& size, CleanCategory category,
                      Risk risk, const SharedString& reason, std::int64_t minimumSize,
                      std::vector<ScanItem>& items) {
    if (context.isFresh(own)) {
        return;
    }
    const std::optional<std::int64_t> measured = size();
    if (!measured || *measured < minimumSize) {
        return;
    }
    items.emplace_back(std::nullopt, ItemTarget::path(std::move(child)), *measured, category, risk, reason,
                       FS::lastUsedDate(own));
    items.back().seen = SeenFile::of(own);
}

// The same for the entry `index` of a listing, looked at (`own`) and measured in the folder listed.
void offerIfOldEnough(const ScanContext& context, HomeFolderListing& listing, std::size_t index,
                      const struct stat& own, CleanCategory category, Risk risk, const SharedString& reason,
                      std::int64_t minimumSize, std::vector<ScanItem>& items) {
    offerIfOldEnough(
        context, std::move(listing.paths()[index]), own, [&] { return listing.measure(context, index, own); },
        category, risk, reason, minimumSize, items);
}

// Saved states and Mail downloads (in the folder `relative` to the home) are judged by when they were last
// used; a child without that
// date goes on to the other tests.
std::vector<ScanItem> scanUnusedChildren(const ScanContext& context, const std::string& relative,
                                         CleanCategory category, std::int64_t ageDays,
                                         const std::string& reason) {
    const Date cutoff = context.daysAgo(ageDays);
    const SharedString why(reason);
    std::vector<ScanItem> items;
    HomeFolderListing children(context, relative);
    for (std::size_t i = 0; i < children.paths().size(); ++i) {
        std::string& child = children.paths()[i];
        if (context.cancelled()) {
            break;
        }
        context.status(category, child);
        struct stat own {};
        if (!children.look(i, own) || !(FS::lastUsedDate(own) < cutoff)) {
            continue;
        }
        offerIfOldEnough(context, children, i, own, category, Risk::safe, why, 1, items);
    }
    return items;
}

struct BackupInfo {
    std::optional<std::string> name;
    std::optional<Date> date;
};

// "Device Name" (else "Display Name") and "Last Backup Date" from a backup's Info.plist, XML or
// binary. Anything unreadable leaves the fields absent.
BackupInfo readBackupInfo(const std::string& plistPath) {
    BackupInfo info;
    const auto root = PropertyList::read(plistPath);
    if (!root || !root->isDictionary()) {
        return info;
    }
    info.name = root->string("Device Name");
    if (!info.name) {
        info.name = root->string("Display Name");
    }
    info.date = root->dateValue("Last Backup Date");
    return info;
}

// Volumes are classified once each: reading the mount table per folder would dominate the walk.
class VolumeVerdicts {
public:
    // False for a folder on a volume that is known not to be local or not to be internal.
    bool acceptable(dev_t device, const std::string& folder) {
        for (const auto& [known, ok] : verdicts_) {
            if (known == device) {
                return ok;
            }
        }
        const bool ok = Volumes::isLocal(folder).value_or(true) && Volumes::isInternal(folder).value_or(true);
        verdicts_.emplace_back(device, ok);
        return ok;
    }

private:
    std::vector<std::pair<dev_t, bool>> verdicts_;
};

std::string lowerExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return Text::lowercased(name.substr(dot + 1));
}

} // namespace

// ---- Library junk ---------------------------------------------------------------------------------------

const std::set<std::string, std::less<>>& cacheExclusions() {
    static const std::set<std::string, std::less<>> names{
        "com.ztv.kelvara",
        "ztv Kelvara",
        "com.apple.bird",
        "com.apple.cloudkit",
        "CloudKit",
        "com.apple.akd",
        "com.apple.nsurlsessiond",
        "com.apple.containermanagerd",
        "FamilyCircle",
        "com.apple.ap.adprivacyd",
        "Homebrew",
        "Yarn",
        "pip",
        "pypoetry",
        "CocoaPods",
        "org.swift.swiftpm",
        "pnpm",
        "go-build",
        "ms-playwright",
        "JetBrains",
    };
    return names;
}

std::vector<ScanItem> UserCachesScanner::scan(const ScanContext& context) const {
    const SharedString why(reason);
    std::vector<ScanItem> items;
    HomeFolderListing children(context, "Library/Caches");
    for (std::size_t i = 0; i < children.paths().size(); ++i) {
        std::string& child = children.paths()[i];
        if (context.cancelled()) {
            break;
        }
        context.status(category(), child);
        struct stat own {};
        if (cacheExclusions().count(FS::lastComponent(child)) != 0 || !children.look(i, own)) {
            continue;
        }
        offerIfOldEnough(context, children, i, own, category(), Risk::safe, why, 65'536, items);
    }
    return items;
}

namespace {

// A log folder's newest modification among its first 4,000 entries (its own date included, as
// FS::newestModification gives it) and its size on disk, from one walk: the size is summed on the way,
// and the walk stops at the 4,000th entry when what it saw is already too young to offer. Both are
// read in the folder listed, `index` of `listing`; absent when the entry is no longer the one looked at.
std::optional<std::pair<Date, std::int64_t>> newestAndSize(const ScanContext& context,
                                                           const HomeFolderListing& listing,
                                                           std::size_t index, const struct stat& own) {
    constexpr int limit = 4000;
    Date newest = dateFromEpoch(own.st_mtim);
    if (!S_ISDIR(own.st_mode)) {
        return std::pair{newest, FS::allocatedSize(own)};
    }
    const Date cutoff = context.daysAgo(context.config.logAgeDays);
    int seen = 0;
    const std::string& child = listing.paths()[index];
    const std::optional<std::int64_t> size = FS::folderSizeIn(
        listing.descriptor(), FS::lastComponent(child), child, own,
        [&] { return (seen >= limit && !(newest < cutoff)) || context.cancelled(); },
        [&](const DirWalker::Entry& entry) {
            if (++seen <= limit) {
                newest = std::max(newest, dateFromEpoch(entry.info.st_mtim));
            }
        });
    if (!size) {
        return std::nullopt;
    }
    return std::pair{newest, *size};
}

} // namespace

std::string LogsScanner::reason(std::int64_t logAgeDays) {
    return "Log files untouched for " + std::to_string(logAgeDays) + "+ days";
}

std::vector<ScanItem> LogsScanner::scan(const ScanContext& context) const {
    const Date cutoff = context.daysAgo(context.config.logAgeDays);
    const SharedString why = reason(context.config.logAgeDays);
    std::vector<ScanItem> items;
    HomeFolderListing children(context, "Library/Logs");
    for (std::size_t i = 0; i < children.paths().size(); ++i) {
        std::string& child = children.paths()[i];
        const std::string name = FS::lastComponent(child);
        // Crash reports have their own scanner; our own log folder is never offered.
        if (name == "DiagnosticReports" || name == AppInfo::name) {
            continue;
        }
        if (context.cancelled()) {
            break;
        }
        struct stat own {};
        if (!children.look(i, own)) {
            continue;
        }
        const auto measured = newestAndSize(context, children, i, own);
        if (!measured) {
            continue;
        }
        const auto [newest, size] = *measured;
        if (!(newest < cutoff)) {
            continue;
        }
        context.status(category(), child);
        if (context.isFresh(own) || size < 1) {
            continue;
        }
        items.emplace_back(std::nullopt, ItemTarget::path(std::move(child)), size, category(), Risk::safe,
                           why, FS::lastUsedDate(own));
        items.back().seen = SeenFile::of(own);
    }
    return items;
}

std::vector<ScanItem> CrashReportsScanner::scan(const ScanContext& context) const {
    const SharedString why(reason);
    std::vector<ScanItem> items;
    HomeFolderListing children(context, "Library/Logs/DiagnosticReports");
    for (std::size_t i = 0; i < children.paths().size(); ++i) {
        std::string& child = children.paths()[i];
        if (context.cancelled()) {
            break;
        }
        context.status(category(), child);
        struct stat own {};
        if (children.look(i, own)) {
            offerIfOldEnough(context, children, i, own, category(), Risk::safe, why, 1, items);
        }
    }
    return items;
}

std::vector<ScanItem> TrashScanner::scan(const ScanContext& context) const {
    // What is in the Trash is already thrown away: no freshness window and no size floor.
    std::vector<ScanItem> items;
    HomeFolderListing children(context, ".Trash");
    for (std::size_t i = 0; i < children.paths().size(); ++i) {
        const std::string& child = children.paths()[i];
        struct stat own {};
        const HomeFolderListing::Sight sight = children.see(i, own);
        if (sight == HomeFolderListing::Sight::otherMount) {
            continue; // a volume mounted in the Trash is not in it
        }
        if (sight == HomeFolderListing::Sight::unreadable) {
            // Gone or unreadable since the listing: offered as it was found, empty and undated.
            items.emplace_back(std::nullopt, ItemTarget::path(child), 0, category(), Risk::review, reason,
                               std::nullopt);
            continue;
        }
        const std::optional<std::int64_t> size = children.measure(context, i, own);
        if (!size) {
            continue; // no longer the entry looked at: nothing is offered in its place
        }
        items.emplace_back(std::nullopt, ItemTarget::path(child), *size, category(), Risk::review, reason,
                           dateFromEpoch(own.st_mtim));
        items.back().seen = SeenFile::of(own);
    }
    return items;
}

std::vector<ScanItem> SavedStateScanner::scan(const ScanContext& context) const {
    return scanUnusedChildren(context, "Library/Saved Application State", category(), ageDays, reason);
}

std::vector<ScanItem> MailDownloadsScanner::scan(const ScanContext& context) const {
    return scanUnusedChildren(context, "Library/Containers/com.apple.mail/Data/Library/Mail Downloads",
                              category(), ageDays, reason);
}

// ---- Devices, downloads and large files -----------------------------------------------------------------

std::string IOSBackupsScanner::reason(const std::optional<Date>& backupDate) {
    return "Device backup from " +
           (backupDate ? DateFormat::mediumDate(*backupDate) : std::string("unknown date")) +
           ". Keep at least one recent backup.";
}

std::vector<ScanItem> IOSBackupsScanner::scan(const ScanContext& context) const {
    // Backups are few and each is measured whole, so cancellation only cuts a measurement short.
    std::vector<ScanItem> items;
    HomeFolderListing children(context, "Library/Application Support/MobileSync/Backup");
    for (std::size_t i = 0; i < children.paths().size(); ++i) {
        const std::string& folder = children.paths()[i];
        struct stat own {};
        if (!children.look(i, own) || !S_ISDIR(own.st_mode)) {
            continue;
        }
        const BackupInfo info = readBackupInfo(FS::join(folder, "Info.plist"));
        const std::string name = info.name.value_or(FS::lastComponent(folder));
        const Date date = info.date.value_or(dateFromEpoch(own.st_mtim));
        context.status(category(), folder);
        if (context.isFresh(own)) {
            continue;
        }
        const std::optional<std::int64_t> size = children.measure(context, i, own);
        if (!size || *size < 1) {
            continue;
        }
        items.emplace_back("Backup: " + name, ItemTarget::path(folder), *size, category(), Risk::caution,
                           reason(date), FS::lastUsedDate(own));
        items.back().seen = SeenFile::of(own);
    }
    return items;
}

std::vector<ScanItem> IOSUpdatesScanner::scan(const ScanContext& context) const {
    std::vector<ScanItem> items;
    auto collect = [&](const std::string& relative, const char* sentence) {
        const SharedString why(sentence);
        HomeFolderListing children(context, relative);
        for (std::size_t i = 0; i < children.paths().size(); ++i) {
            if (context.cancelled()) {
                return false;
            }
            context.status(category(), children.paths()[i]);
            if (struct stat own{}; children.look(i, own)) {
                offerIfOldEnough(context, children, i, own, category(), Risk::safe, why, 1, items);
            }
        }
        return true;
    };
    for (const char* device : {"iPhone", "iPad", "iPod"}) {
        if (!collect(std::string("Library/iTunes/") + device + " Software Updates", deviceReason)) {
            return items;
        }
    }
    collect("Library/Group Containers/K36BKF7T3D.group.com.apple.configurator/Library/Caches/Assets/TTU/"
            "com.apple.itunes.ipsw",
            cacheReason);
    return items;
}

std::string OldDownloadsScanner::reason(std::int64_t oldDownloadsDays) {
    return "Not opened in " + std::to_string(oldDownloadsDays) + "+ days";
}

std::vector<ScanItem> OldDownloadsScanner::scan(const ScanContext& context) const {
    const Date cutoff = context.daysAgo(context.config.oldDownloadsDays);
    const SharedString why = reason(context.config.oldDownloadsDays);
    HomeFolderListing children(context, "Downloads");
    std::vector<ScanItem> items;
    // Room for every child at once: an item is not moved cheaply, and most downloads get old.
    items.reserve(children.paths().size());
    for (std::size_t i = 0; i < children.paths().size(); ++i) {
        std::string& child = children.paths()[i];
        if (context.cancelled()) {
            break;
        }
        context.status(category(), child);
        // Installer images belong to the installer scanner.
        if (hasExtension(child, {"dmg", "pkg", "mpkg"})) {
            continue;
        }
        struct stat own {};
        if (!children.look(i, own) || !(FS::lastUsedDate(own) < cutoff)) {
            continue;
        }
        offerIfOldEnough(context, children, i, own, category(), Risk::review, why, 1, items);
    }
    return items;
}

std::vector<ScanItem> InstallersScanner::scan(const ScanContext& context) const {
    const SharedString why(reason);
    std::vector<ScanItem> items;
    for (const char* folder : {"Downloads", "Desktop"}) {
        HomeFolderListing children(context, folder);
        for (std::size_t i = 0; i < children.paths().size(); ++i) {
            std::string& child = children.paths()[i];
            if (context.cancelled()) {
                return items;
            }
            context.status(category(), child);
            struct stat own {};
            if (!hasExtension(child, {"dmg", "pkg", "mpkg", "iso"}) || !children.look(i, own)) {
                continue;
            }
            offerIfOldEnough(context, children, i, own, category(), Risk::review, why, 1, items);
        }
    }
    return items;
}

const std::set<std::string, std::less<>>& LargeOldFilesScanner::skipDirs() {
    static const std::set<std::string, std::less<>> names{
        "Library", ".Trash", "node_modules", ".git", "Applications", ".docker", "Pictures", ".cache",
    };
    return names;
}

const std::set<std::string, std::less<>>& LargeOldFilesScanner::skipExtensions() {
    static const std::set<std::string, std::less<>> extensions{
        "photoslibrary", "musiclibrary", "tvlibrary", "app", "fcpbundle",
        "logicx",        "sparsebundle", "vmwarevm",  "pvm", "utm",
    };
    return extensions;
}

std::string LargeOldFilesScanner::reason(std::int64_t size, Date lastUsed) {
    return ByteFormat::string(size) + " file not opened since " + DateFormat::mediumDate(lastUsed);
}

std::int64_t LargeOldFilesScanner::minimumBytes(const AppConfig& config) {
    return saturatingMul(config.largeFileMinMB, 1'048'576);
}

namespace {

// Whether the large-file walk, standing in a folder at `depth` below the home folder, would reach a
// file at `relativePath` below it: every folder on the way is one it enters, and none is too deep.
bool reachable(std::string_view relativePath, int depth) {
    for (std::size_t slash = relativePath.find('/'); slash != std::string_view::npos;
         slash = relativePath.find('/')) {
        const std::string_view folder = relativePath.substr(0, slash);
        ++depth;
        if (depth > LargeOldFilesScanner::maxFolderDepth ||
            LargeOldFilesScanner::skipDirs().count(folder) != 0 ||
            LargeOldFilesScanner::skipExtensions().count(lowerExtension(folder)) != 0) {
            return false;
        }
        relativePath.remove_prefix(slash + 1);
    }
    return true;
}

// The items by the space each frees, largest first, then by their files' `lengths` (one per item), longest
// first; otherwise in the order found.
std::vector<ScanItem> largestFirst(std::vector<ScanItem> items, const std::vector<std::int64_t>& lengths) {
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(items[a].size, lengths[a]) > std::tie(items[b].size, lengths[b]);
    });
    std::vector<ScanItem> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) {
        sorted.push_back(std::move(items[i]));
    }
    return sorted;
}

} // namespace

std::vector<ScanItem> LargeOldFilesScanner::scan(const ScanContext& context) const {
    const std::int64_t minimum = minimumBytes(context.config);
    const Date cutoff = context.daysAgo(context.config.largeFileAgeDays);
    std::optional<dev_t> homeVolume;
    if (struct stat info{}; ::stat(context.home().c_str(), &info) == 0) {
        homeVolume = info.st_dev;
    }
    std::vector<ScanItem> items;
    if (context.cancelled()) {
        return items;
    }
    VolumeVerdicts volumes;
    const CleanCategory cat = category();
    std::vector<std::int64_t> lengths; // of the items' files
    // A file is large by its length; its item counts the space its removal frees (a sparse file holds
    // less than its length), as every other category does.
    auto offer = [&](std::string_view path, std::int64_t size, std::int64_t allocated, Date lastUsed,
                     const SeenFile& seen) {
        if (size >= minimum && lastUsed < cutoff) {
            items.emplace_back(std::nullopt, ItemTarget::path(std::string(path)), allocated, cat,
                               Risk::caution, reason(size, lastUsed), lastUsed);
            items.back().seen = seen;
            lengths.push_back(size);
        }
    };
    // The whole home folder is walked, so the visit does as little as it can: files are judged by the
    // attributes the walk already read.
    DirWalker::walk(
        context.home(),
        [&](const DirWalker::Entry& entry) {
            context.status(cat, entry.path);
            // What another mount shows inside the home (a folder of it again, through a bind or overlay
            // mount) is not offered, nor looked up among the trees measured by its identity.
            if (entry.isSymlink() || entry.otherMount) {
                return DirWalker::Step::skipChildren;
            }
            if (entry.isDirectory()) {
                if (skipDirs().count(entry.name) != 0 ||
                    skipExtensions().count(lowerExtension(entry.name)) != 0) {
                    return DirWalker::Step::skipChildren;
                }
                if (!volumes.acceptable(entry.info.st_dev, entry.path)) {
                    return DirWalker::Step::skipChildren;
                }
                if (homeVolume && entry.info.st_dev != *homeVolume) {
                    return DirWalker::Step::skipChildren;
                }
                if (entry.depth <= maxFolderDepth && context.cancelled()) {
                    return DirWalker::Step::stop;
                }
                // A folder another scanner of this scan measured whole is not walked again: its large
                // files were noted on the way, in the order this walk would meet them.
                if (const auto large = context.trees && entry.depth <= maxFolderDepth
                                           ? context.trees->largeFiles(entry.info)
                                           : nullptr) {
                    for (const MeasuredTrees::LargeFile& file : *large) {
                        if (reachable(file.relativePath, entry.depth)) {
                            offer(entry.path + "/" + file.relativePath, file.size, file.allocated,
                                  std::max(file.accessed, file.modified), file.seen);
                        }
                    }
                    return DirWalker::Step::skipChildren;
                }
                return DirWalker::Step::proceed;
            }
            offer(entry.path, entry.logicalBytes(), entry.allocatedBytes(), FS::lastUsedDate(entry.info),
                  SeenFile::of(entry.info));
            return DirWalker::Step::proceed;
        },
        maxFolderDepth + 1);
    return largestFirst(std::move(items), lengths);
}

} // namespace vz
