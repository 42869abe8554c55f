#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"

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
    if (!S_ISDIR(own.st_mode)) {
        return FS::allocatedSize(own);
    }
    return trees ? trees->measure(path, own, isCancelled) : FS::folderSize(path, isCancelled);
}

HomeFolderListing::HomeFolderListing(const ScanContext& context, const std::string& relative) {
    try {
        folder_ = VerifiedFolder::openRoot(context.home()).openBelow(relative);
    } catch (const Error&) {
        return; // missing, unreadable, or a link on its way: nothing to offer from there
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
}

bool HomeFolderListing::look(std::size_t index, struct stat& own) const noexcept {
    const std::string& path = paths_[index];
    return folder_.isOpen() && ::fstatat(folder_.descriptor(), path.c_str() + path.rfind('/') + 1, &own,
                                         AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace vz
