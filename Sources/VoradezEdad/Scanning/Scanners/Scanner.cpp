#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <algorithm>
#include <limits>

namespace vz {

namespace {

using Ticks = Date::duration::rep;
constexpr Ticks ticksPerSecond = Date::period::den / Date::period::num;

// Settings are never clamped, so a huge day count pins to the earliest (or latest) representable
// date instead of wrapping. 128 bits hold any day count times the ticks of a day.
Date clampedDaysBefore(Date now, std::int64_t days) {
    const __int128 ticks = static_cast<__int128>(now.time_since_epoch().count()) -
                           static_cast<__int128>(days) * 86'400 * ticksPerSecond;
    const __int128 lowest = std::numeric_limits<Ticks>::min();
    const __int128 highest = std::numeric_limits<Ticks>::max();
    return Date{Date::duration{static_cast<Ticks>(std::clamp(ticks, lowest, highest))}};
}

// Modified less than `minItemAgeHours` hours before `now`, or later.
bool modifiedRecently(Date modified, Date now, std::int64_t minItemAgeHours) {
    Ticks age = 0;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), modified.time_since_epoch().count(), &age)) {
        // An age beyond the range of ticks: fresh only when the date lies in the future.
        return modified > now;
    }
    const Ticks window = saturatingMul(saturatingMul(minItemAgeHours, 3'600), ticksPerSecond);
    return age < window;
}

// The folder `relative` to the home, reached from the home one component at a time without following a
// link; not open when it cannot be reached so (missing, unreadable, or a link on its way).
VerifiedFolder reachFromHome(const ScanContext& context, const std::string& relative) {
    try {
        VerifiedFolder home = VerifiedFolder::openRoot(context.home());
        return relative.empty() ? std::move(home) : home.openBelow(relative);
    } catch (const Error&) {
        return {}; // nothing to look at or offer from there
    }
}

// The mount the open `folder` (-1: none) lies on; absent when it cannot be told.
std::optional<Volumes::MountID> mountOfFolder(int folder) noexcept {
    struct stat info {};
    Volumes::MountID mount;
    if (folder < 0 || Volumes::lookAtOpen(folder, info, mount) != 0) {
        return std::nullopt;
    }
    return mount;
}

// The entry `path` of the open `folder` (-1: none), which lies on `mount`, as lstat sees it now. An entry
// on another mount (a mount point, a bind mount of a folder of the same device too) is the root of a
// volume of its own, which no removal from `folder` takes: it is not offered.
HomeFolderListing::Sight lookIn(int folder, const std::optional<Volumes::MountID>& mount,
                                const std::string& path, struct stat& own) noexcept {
    Volumes::MountID its;
    if (folder < 0 || !mount ||
        Volumes::lookAt(folder, path.c_str() + path.rfind('/') + 1, AT_SYMLINK_NOFOLLOW, own, its) != 0) {
        return HomeFolderListing::Sight::unreadable;
    }
    return its == *mount ? HomeFolderListing::Sight::seen : HomeFolderListing::Sight::otherMount;
}

std::optional<std::int64_t> measureIn(const ScanContext& context, int folder, const std::string& path,
                                      const struct stat& own) {
    if (folder < 0) {
        return std::nullopt;
    }
    return context.allocatedSizeIn(folder, path, own);
}

// The folder of the item at `path`, for HomeItem, reached as a removal reaches it: from the folder a
// removal walks down from (the developer folder holding it, the home...), one component at a time, never
// through a link and never onto another mount, which a removal refuses. -1 when it cannot be reached so.
int openFolderOfItem(const ScanContext& context, const std::string& path) {
    const std::string root = SafetyPolicy(context.paths, {}).removalRoot(path, context.config.developerRoots);
    const std::string folder = PathText::parentPath(path);
    if (folder != root && !PathText::isInside(folder, root)) {
        return -1;
    }
    try {
        const VerifiedFolder top = VerifiedFolder::openRoot(root);
        if (folder == root) {
            return ::openat(top.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        const VerifiedFolder below = top.openBelow(folder.substr(root == "/" ? 1 : root.size() + 1));
        return ::openat(below.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } catch (const Error&) {
        return -1; // not reachable as a removal would reach it: nothing to look at or offer
    }
}

TestSeam<HomeFolderListing::Hook>& listedHook() {
    static TestSeam<HomeFolderListing::Hook> hook;
    return hook;
}

} // namespace

std::string ScanContext::homeURL(const std::string& relative) const {
    return FS::join(paths.home, relative);
}

std::string ScanContext::lib(const std::string& relative) const {
    return paths.lib(relative);
}

Date ScanContext::daysAgo(std::int64_t days) const {
    return clampedDaysBefore(now, days);
}

bool ScanContext::isFresh(const std::string& path) const {
    const auto modified = FS::modificationDate(path);
    return modified && modifiedRecently(*modified, now, config.minItemAgeHours);
}

bool ScanContext::isFresh(const struct stat& own) const {
    return modifiedRecently(dateFromEpoch(own.st_mtim), now, config.minItemAgeHours);
}

std::int64_t ScanContext::allocatedSize(const std::string& path, const struct stat& own) const {
    return allocatedSizeIn(AT_FDCWD, path, own).value_or(0);
}

std::optional<std::int64_t> ScanContext::allocatedSizeIn(int folder, const std::string& path,
                                                         const struct stat& own) const {
    if (!S_ISDIR(own.st_mode)) {
        return FS::allocatedSize(own);
    }
    const std::string name = folder == AT_FDCWD ? path : FS::lastComponent(path);
    if (trees) {
        return trees->measure(folder, name, path, own, isCancelled);
    }
    return FS::folderSizeIn(folder, name, path, own, isCancelled);
}

HomeFolderListing::HomeFolderListing(const ScanContext& context, const std::string& relative)
    : folder_(reachFromHome(context, relative)) {
    if (!folder_.isOpen()) {
        return;
    }
    mount_ = mountOfFolder(folder_.descriptor());
    // A descriptor of its own for the listing, so the folder stays open for the looks after it. Without
    // touching the folder's access date where the system allows.
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = -1;
#ifdef O_NOATIME
    fd = ::openat(folder_.descriptor(), ".", flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
#endif
        fd = ::openat(folder_.descriptor(), ".", flags);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    const std::string base = FS::join(context.home(), relative);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == ".DS_Store" || name == ".localized") {
            continue;
        }
        paths_.push_back(FS::join(base, name));
    }
    ::closedir(dir);
    if (const auto hook = listedHook().get()) {
        hook(base);
    }
}

std::optional<std::int64_t> HomeFolderListing::measure(const ScanContext& context, std::size_t index,
                                                       const struct stat& own) const {
    return measureIn(context, descriptor(), paths_[index], own);
}

void HomeFolderListing::setListedHookForTesting(Hook hook) {
    listedHook().set(std::move(hook));
}

HomeFolderListing::Sight HomeFolderListing::see(std::size_t index, struct stat& own) const noexcept {
    return lookIn(descriptor(), mount_, paths_[index], own);
}

bool HomeFolderListing::look(std::size_t index, struct stat& own) const noexcept {
    return see(index, own) == Sight::seen;
}

HomeItem::HomeItem(const ScanContext& context, std::string path)
    : path_(std::move(path)), folder_(openFolderOfItem(context, path_)), mount_(mountOfFolder(folder_.fd)) {}

bool HomeItem::look(struct stat& own) const noexcept {
    return lookIn(folder_.fd, mount_, path_, own) == HomeFolderListing::Sight::seen;
}

std::optional<std::int64_t> HomeItem::measure(const ScanContext& context, const struct stat& own) const {
    return measureIn(context, folder_.fd, path_, own);
}

} // namespace vz
