/*
 * Finds folders recorded by device, inode and birth, relative to a home folder. `wayInHome` turns
 * a standard path into its way below the home, trying both the home as written and the home with
 * links resolved. `placeOf` reaches a folder's recorded place and checks that the same folder
 * still stands there. When it has moved, a `FolderSearch` collects the marks through `lookFor`,
 * then `run` walks the home's volume once and matches folders by inode and birth. `found` then
 * reaches each way again to confirm it.
 */
#include "VoradezEdad/Platform/StepFolders.hpp"

#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace vz::StepJournal {

namespace {

// Entries one search looks at: a home may hold millions, and it is walked only when a folder moved.
constexpr std::size_t searchBudget = 2'000'000;
// Limits how deep `walk` recurses below the home, which also bounds how many descriptors are open
// at once.
constexpr int searchDepth = 64;

TestSeam<std::function<void()>>& searchHook() {
    static TestSeam<std::function<void()>> hook;
    return hook;
}

// A birth of 0 on either side means it is unknown, and it then matches any birth.
bool isBornAs(std::uint64_t birth, std::uint64_t recorded) noexcept {
    return recorded == 0 || birth == 0 || birth == recorded;
}

FolderPlace outOfReach(std::string reason) {
    FolderPlace place;
    place.state = FolderPlace::State::outOfReach;
    place.reason = std::move(reason);
    return place;
}

// The walk of one search: every folder below the home on its volume, each looked at once, until every
// folder sought is found or the budget is spent.
class HomeWalk {
public:
    // `left_` counts the sought entries still to find; each successful `met_` lowers it by one.
    HomeWalk(std::uint64_t device, std::unordered_multimap<std::uint64_t, std::size_t> byInode,
             std::function<bool(std::size_t, int, const std::string&)> met)
        : device_(device), byInode_(std::move(byInode)), met_(std::move(met)), left_(byInode_.size()) {}

    // Whether the walk looked everywhere it could (or found everything sought).
    bool run(int home) {
        // A new descriptor for the home, so that closing the listing in `walk` leaves the caller's
        // descriptor open.
        const int start = ::openat(home, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (start >= 0) {
            walk(start, "", 0);
        }
        // True when everything was found or the budget was not used up.
        return left_ == 0 || budget_ > 0;
    }

private:
    // Walks the open folder `fd` (closed here), which lies at `way` below the home.
    void walk(int fd, const std::string& way, int depth) {
        // On success, `fdopendir` takes over `fd`, and `closedir` below closes it.
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) {
            ::close(fd);
            return;
        }
        while (left_ > 0 && budget_ > 0) {
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                break;
            }
            // Every entry costs one unit, whether it is a folder or not.
            --budget_;
            const std::string_view name(entry->d_name);
            // `DT_UNKNOWN` entries are opened to find out; `O_DIRECTORY` makes the open fail for
            // anything that is not a folder.
            if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) {
                continue;
            }
            // `O_NOFOLLOW` keeps links from leading the walk elsewhere; `O_NONBLOCK` keeps the
            // open from waiting.
            const int child = ::openat(::dirfd(listing), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            struct stat info {};
            if (child < 0) {
                continue; // a folder it may not enter is not searched (nor waited for)
            }
            // Folders on another device, such as mount points, are neither matched nor entered.
            if (::fstat(child, &info) != 0 || info.st_dev != device_) {
                ::close(child);
                continue;
            }
            const std::string below = way.empty() ? std::string(name) : way + "/" + std::string(name);
            // Several marks may share an inode but differ in birth, so each entry for this inode
            // is offered the folder.
            const auto [first, last] = byInode_.equal_range(static_cast<std::uint64_t>(info.st_ino));
            for (auto it = first; it != last; ++it) {
                if (met_(it->second, child, below)) {
                    --left_;
                }
            }
            // The recursive `walk` closes `child`; past `searchDepth` it is closed here.
            if (depth < searchDepth) {
                walk(child, below, depth + 1);
            } else {
                ::close(child);
            }
        }
        ::closedir(listing);
    }

    std::uint64_t device_;
    std::unordered_multimap<std::uint64_t, std::size_t> byInode_;
    std::function<bool(std::size_t, int, const std::string&)> met_;
    std::size_t left_;
    std::size_t budget_ = searchBudget;
};

} // namespace

// Example: home "/Users/ann" and folder "/Users/ann/Docs/x" give "Docs/x", the home itself gives
// "", and a home of "/" drops only the leading slash. A path that is not standard, or that lies
// outside the home, gives nothing.
std::optional<std::string> wayInHome(const Home& home, const std::string& folder) {
    if (!PathText::isStandard(folder)) {
        return std::nullopt;
    }
    // Each thread keeps the resolved form of the last home it saw, so `resolveLinks` runs again
    // only when the home path changes. If resolving fails, the path as written is used.
    static thread_local std::string resolvedFor;
    static thread_local std::string resolved;
    if (resolvedFor != home.folder.path()) {
        resolvedFor = home.folder.path();
        resolved = PathText::resolveLinks(resolvedFor).value_or(resolvedFor);
    }
    for (const std::string& spelling : {home.folder.path(), resolved}) {
        const std::string base(PathText::withoutTrailingSlashes(spelling));
        if (folder == base) {
            return std::string();
        }
        if (PathText::isInside(folder, base)) {
            return folder.substr(base == "/" ? 1 : base.size() + 1);
        }
    }
    return std::nullopt;
}

// The folder must be open, have the recorded id, and match the birth when both births are known.
bool isFolder(const VerifiedFolder& folder, const FolderMark& mark) noexcept {
    return folder.isOpen() && folder.id() == mark.id && isBornAs(folder.birth(), mark.birth);
}

FolderPlace placeOf(const Home& home, const FolderMark& mark) {
    const auto way = wayInHome(home, mark.path);
    // Inside the home, the folder is reached below the home's verified folder; otherwise it is
    // reached from its absolute path.
    FolderReach reach = way ? home.folder.reachBelow(*way) : VerifiedFolder::reachPath(mark.path);
    FolderPlace place;
    switch (reach.stop) {
    case WayStop::none:
        if (isFolder(reach.folder, mark)) {
            place.state = FolderPlace::State::reached;
            place.folder = std::move(reach.folder);
        }
        return place; // another folder stands there: this one moved
    case WayStop::refused:
        // When no error code was given, `EIO` supplies the reason text.
        return outOfReach(std::strerror(reach.error != 0 ? reach.error : EIO));
    case WayStop::otherVolume:
        return outOfReach("another volume is mounted on its way");
    default:
        return place; // gone from its place, or a link stands there now
    }
}

// A mark with the same id and birth is kept only once.
void FolderSearch::lookFor(const FolderMark& mark) {
    for (const Sought& sought : sought_) {
        if (sought.mark.id == mark.id && sought.mark.birth == mark.birth) {
            return;
        }
    }
    sought_.push_back({mark, std::nullopt});
}

void FolderSearch::run(const VerifiedFolder& home) {
    // Set first, so the early returns report a complete search.
    complete_ = true;
    struct stat top {};
    if (sought_.empty() || ::fstat(home.descriptor(), &top) != 0) {
        return;
    }
    std::unordered_multimap<std::uint64_t, std::size_t> byInode;
    for (std::size_t at = 0; at < sought_.size(); ++at) {
        // Only a folder of the home's volume can lie in it.
        if (sought_[at].mark.id.device == static_cast<std::uint64_t>(top.st_dev)) {
            // The mark's index in `sought_` is stored, so matches can be written back to it.
            byInode.emplace(sought_[at].mark.id.inode, at);
        }
    }
    if (byInode.empty()) {
        return;
    }
    if (const auto hook = searchHook().get()) {
        hook();
    }
    HomeWalk walk(static_cast<std::uint64_t>(top.st_dev), std::move(byInode),
                  [this](std::size_t at, int fd, const std::string& way) {
                      Sought& sought = sought_[at];
                      if (sought.way || !isBornAs(Volumes::birthOf(fd), sought.mark.birth)) {
                          return false;
                      }
                      sought.way = way;
                      return true;
                  });
    // False only when the budget ran out before every mark was found.
    complete_ = walk.run(home.descriptor());
}

// Needs `lookFor` and `run` first. A way that was found is reached again and checked, since the
// folder may have moved after the walk.
FolderPlace FolderSearch::found(const Home& home, const FolderMark& mark) const {
    for (const Sought& sought : sought_) {
        if (!(sought.mark.id == mark.id) || sought.mark.birth != mark.birth) {
            continue;
        }
        if (!sought.way) {
            // The mark was looked for but not found, so the outcome depends on whether the walk
            // finished.
            break;
        }
        FolderPlace place;
        FolderReach reach = home.folder.reachBelow(*sought.way);
        if (reach.stop != WayStop::none || !isFolder(reach.folder, mark)) {
            return outOfReach("it moved again while it was looked for");
        }
        place.state = FolderPlace::State::reached;
        place.folder = std::move(reach.folder);
        return place;
    }
    // A folder of another volume was not looked for: it cannot lie in the home.
    if (!complete_ && mark.id.device == home.folder.id().device) {
        return outOfReach("it is no longer where it was, and the search for it was cut short");
    }
    FolderPlace place;
    // The search finished without finding it, or it lies on another volume.
    place.state = FolderPlace::State::gone;
    return place;
}

void setSearchHookForTesting(std::function<void()> hook) {
    searchHook().set(std::move(hook));
}

} // namespace vz::StepJournal
