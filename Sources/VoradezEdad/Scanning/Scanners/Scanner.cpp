#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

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

// The entry `path` of the open `folder` (-1: none) as lstat sees it now.
bool lookIn(int folder, const std::string& path, struct stat& own) noexcept {
    return folder >= 0 &&
           ::fstatat(folder, path.c_str() + path.rfind('/') + 1, &own, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::int64_t> measureIn(const ScanContext& context, int folder, const std::string& path,
                                      const struct stat& own) {
    if (folder < 0) {
        return std::nullopt;
    }
    return context.allocatedSizeIn(folder, path, own);
}

// The folder `relative` ("a/b") to the open folder `from`, one component at a time, never through a link;
// -1 when it cannot be reached so. Mounts on the way are crossed: what is done there only looks.
int openWay(int from, const std::string& relative) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int at = ::openat(from, ".", flags);
    std::string_view way(relative);
    while (at >= 0 && !way.empty()) {
        const std::size_t slash = way.find('/');
        const std::string part(way.substr(0, slash));
        way = slash == std::string_view::npos ? std::string_view() : way.substr(slash + 1);
        if (!part.empty()) {
            const int next = ::openat(at, part.c_str(), flags);
            ::close(at);
            at = next;
        }
    }
    return at;
}

// The folder of the item at `path`, for HomeItem; -1 when it cannot be reached.
int openFolderOfItem(const ScanContext& context, const std::string& path) {
    const std::string folder = PathText::parentPath(path);
    if (folder != context.home() && !PathText::isInside(folder, context.home())) {
        // Outside the home there is no folder of the user's to start from: its path leads to it.
        return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    try {
        const VerifiedFolder home = VerifiedFolder::openRoot(context.home());
        return openWay(home.descriptor(), folder.substr(std::min(folder.size(), context.home().size() + 1)));
    } catch (const Error&) {
        return -1; // the home cannot be reached: nothing to look at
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

bool HomeFolderListing::look(std::size_t index, struct stat& own) const noexcept {
    return lookIn(descriptor(), paths_[index], own);
}

HomeItem::HomeItem(const ScanContext& context, std::string path)
    : path_(std::move(path)), folder_(openFolderOfItem(context, path_)) {}

bool HomeItem::look(struct stat& own) const noexcept {
    return lookIn(folder_.fd, path_, own);
}

std::optional<std::int64_t> HomeItem::measure(const ScanContext& context, const struct stat& own) const {
    return measureIn(context, folder_.fd, path_, own);
}

} // namespace vz
