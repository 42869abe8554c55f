/*
 * Answers questions about files and folders without following a final symbolic link: whether a
 * path exists, what it is, its identity, dates, sizes and volume. A file's size counts its
 * allocated 512-byte blocks, never more than the largest 64-bit signed number. Folder sizes come
 * from DirWalker walks, which a caller can cancel. Listings skip ".", ".." and the Finder's own
 * files, and a Listing keeps its folder open so that each listed entry can be looked at again by
 * name within that folder.
 */
#include "VoradezEdad/Core/FS.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vz::FS {

namespace {

// lstat, so a link reports itself rather than what it points to; an empty path never exists.
bool ownInfo(const std::string& path, struct stat& info) noexcept {
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// Each factor is clamped to the largest int64 before the saturating multiply, so a huge unsigned
// count from the system gives the largest int64 rather than a negative number.
std::int64_t bytes(std::uint64_t count, std::uint64_t unit) noexcept {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return saturatingMul(static_cast<std::int64_t>(std::min(count, max)),
                         static_cast<std::int64_t>(std::min(unit, max)));
}

// st_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096 bytes.
std::int64_t blocksOf(const struct stat& info) noexcept {
    return bytes(static_cast<std::uint64_t>(info.st_blocks), 512);
}

bool isFinderFile(const char* name) noexcept {
    return std::strcmp(name, ".DS_Store") == 0 || std::strcmp(name, ".localized") == 0;
}

} // namespace

bool exists(const std::string& path) noexcept {
    struct stat info {};
    return ownInfo(path, info);
}

bool isReachable(const std::string& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        return true;
    }
    // Only "no such entry" along the path counts as absent; a permission error or any other
    // failure still counts as reachable.
    return errno != ENOENT && errno != ENOTDIR;
}

bool isDirectory(const std::string& path) noexcept {
    struct stat info {};
    return ownInfo(path, info) && S_ISDIR(info.st_mode);
}

bool isSymlink(const std::string& path) noexcept {
    struct stat info {};
    return ownInfo(path, info) && S_ISLNK(info.st_mode);
}

std::optional<FileIdentity> identity(const std::string& path) noexcept {
    struct stat info {};
    if (!ownInfo(path, info)) {
        return std::nullopt;
    }
    return FileID::of(info);
}

bool sameFile(const std::string& a, const std::string& b) noexcept {
    const auto first = identity(a);
    // An absent first path is never the same file, even when the second is absent too.
    return first && first == identity(b);
}

bool isRegularFile(const std::string& path) noexcept {
    struct stat info {};
    return ownInfo(path, info) && S_ISREG(info.st_mode);
}

namespace {

// Calls `each` with the open folder and the name of each entry of `path` (relative to the folder open as
// `at`, AT_FDCWD for a path), as `children` lists them.
template <typename Each>
void eachListed(int at, const std::string& path, bool throughFinalLink, Each each) {
    if (path.empty()) {
        return;
    }
    const std::string folder(PathText::withoutTrailingSlashes(path));
    // Without touching the folder's access date where the system allows (ages are judged by it).
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (throughFinalLink ? 0 : O_NOFOLLOW);
    int fd = -1;
#ifdef O_NOATIME
    fd = ::openat(at, folder.c_str(), flags | O_NOATIME);
    // Only a refusal of O_NOATIME (EPERM, for a folder this user does not own) retries without it;
    // any other failure falls through to the check below with fd still negative.
    if (fd < 0 && errno == EPERM)
#endif
        fd = ::openat(at, folder.c_str(), flags);
    if (fd < 0) {
        // A folder that cannot be opened or listed lists nothing, with no error.
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || isFinderFile(name)) {
            continue;
        }
        // closedir below closes fd, so `each` must duplicate the descriptor if it keeps it.
        each(fd, name);
    }
    ::closedir(dir);
}

std::vector<std::string> listed(const std::string& path, bool throughFinalLink) {
    std::vector<std::string> out;
    eachListed(AT_FDCWD, path, throughFinalLink,
               [&](int, const char* name) { out.push_back(join(path, name)); });
    return out;
}

} // namespace

std::vector<std::string> children(const std::string& path) {
    return listed(path, false);
}

std::vector<std::string> childrenThroughLink(const std::string& path) {
    return listed(path, true);
}

std::vector<std::string> childNames(const std::string& path) {
    return childNames(AT_FDCWD, path);
}

std::vector<std::string> childNames(int at, const std::string& name) {
    std::vector<std::string> out;
    eachListed(at, name, false, [&](int, const char* entry) { out.emplace_back(entry); });
    return out;
}

Listing::Listing(const std::string& path) {
    eachListed(AT_FDCWD, path, false, [&](int folder, const char* name) {
        if (fd_ < 0) {
            // Duplicated at the first entry listed, because eachListed closes its own descriptor
            // when the listing ends.
            fd_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        }
        paths_.push_back(join(path, name));
    });
}

Listing::~Listing() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Listing::look(std::size_t index, struct stat& own) const noexcept {
    const std::string& path = paths_[index];
    const std::size_t slash = path.rfind('/');
    // Without a kept folder, or without a slash, the entry is looked at by its full path instead.
    if (fd_ < 0 || slash == std::string::npos) {
        return ::lstat(path.c_str(), &own) == 0;
    }
    // Each path was built as join(path, name), so the text after its last slash is the entry's
    // name in the kept folder.
    return ::fstatat(fd_, path.c_str() + slash + 1, &own, AT_SYMLINK_NOFOLLOW) == 0;
}

std::int64_t allocatedSize(const std::string& path, const std::function<bool()>& cancel) {
    struct stat info {};
    if (!ownInfo(path, info)) {
        return 0;
    }
    // A folder is measured by walking it; any other entry by its own blocks, a link counting
    // nothing.
    return S_ISDIR(info.st_mode) ? folderSize(path, cancel) : allocatedSize(info);
}

namespace {

// The sum of a folder's regular files as `walk` meets them: walk(visit) is one of DirWalker's walks.
template <typename Walk>
std::int64_t sizeOfWalk(const Walk& walk, const std::function<bool()>& cancel,
                        const std::function<void(const DirWalker::Entry&)>& eachEntry) {
    std::int64_t total = 0;
    std::int64_t entries = 0;
    walk([&](const DirWalker::Entry& entry) {
        if (eachEntry) {
            eachEntry(entry);
        }
        ++entries;
        // Cancellation is asked only every 2000 entries; on cancel the total so far is returned.
        if (entries % 2000 == 0 && cancel && cancel()) {
            return DirWalker::Step::stop;
        }
        // Hard links count once per path that reaches them, as the folder's listing shows them.
        if (entry.isRegular() && !entry.otherMount) {
            // Only regular files on the folder's own volume count; entries on another mount add
            // nothing.
            total = saturatingAdd(total, blocksOf(entry.info));
        }
        return DirWalker::Step::proceed;
    });
    return total;
}

} // namespace

std::int64_t folderSize(const std::string& folder, const std::function<bool()>& cancel,
                        const std::function<void(const DirWalker::Entry&)>& eachEntry) {
    return sizeOfWalk([&](const auto& visit) { DirWalker::walk(folder, visit); }, cancel, eachEntry);
}

std::optional<std::int64_t> folderSizeIn(int folder, const std::string& name, const std::string& path,
                                         const struct stat& own, const std::function<bool()>& cancel,
                                         const std::function<void(const DirWalker::Entry&)>& eachEntry) {
    // Opened by name in `folder` and matched against the device and inode already looked at.
    const Descriptor tree(DirWalker::openFolderAs(folder, name, own.st_dev, own.st_ino));
    if (tree.fd < 0) {
        return std::nullopt; // not the folder looked at: nothing is measured in its place
    }
    return sizeOfWalk([&](const auto& visit) { DirWalker::walkOpen(tree.fd, path, visit); }, cancel,
                      eachEntry);
}

std::int64_t allocatedSize(const struct stat& own) noexcept {
    // A link's or folder's own blocks count nothing here; folders are measured by walking them.
    return S_ISLNK(own.st_mode) || S_ISDIR(own.st_mode) ? 0 : blocksOf(own);
}

std::int64_t logicalSize(const std::string& path) noexcept {
    struct stat info {};
    // st_size for a regular file only; every other kind, or an absent path, is 0.
    return ownInfo(path, info) && S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

std::optional<Date> modificationDate(const std::string& path) noexcept {
    struct stat info {};
    if (!ownInfo(path, info)) {
        return std::nullopt;
    }
    return dateFromEpoch(info.st_mtim);
}

std::optional<Date> accessDate(const std::string& path) noexcept {
    struct stat info {};
    if (!ownInfo(path, info)) {
        return std::nullopt;
    }
    return dateFromEpoch(info.st_atim);
}

std::optional<Date> addedToFolderDate(const std::string& path) noexcept {
#ifdef STATX_BTIME
    struct statx info {};
    if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0 ||
        (info.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt;
    }
    return dateFromEpoch(
        timespec{static_cast<time_t>(info.stx_btime.tv_sec), static_cast<long>(info.stx_btime.tv_nsec)});
#else
    (void)path;
    return std::nullopt; // no birth time on this platform
#endif
}

std::optional<Date> lastUsedDate(const std::string& path) noexcept {
    struct stat info {};
    if (!ownInfo(path, info)) {
        return std::nullopt;
    }
    return lastUsedDate(info);
}

Date lastUsedDate(const struct stat& own) noexcept {
    // The later of access and modification, so either reading or writing counts as use.
    return std::max(dateFromEpoch(own.st_atim), dateFromEpoch(own.st_mtim));
}

std::optional<Date> newestModification(const std::string& path, int limit) {
    std::optional<Date> best = modificationDate(path);
    // A limit of zero or less, or a path that is no folder, gives the path's own modification
    // date.
    if (limit <= 0 || !isDirectory(path)) {
        return best;
    }
    int seen = 0;
    DirWalker::walk(path, [&](const DirWalker::Entry& entry) {
        // At most `limit` entries are looked at: with limit 3, the fourth entry stops the walk.
        if (++seen > limit) {
            return DirWalker::Step::stop;
        }
        const Date modified = dateFromEpoch(entry.info.st_mtim);
        if (!best || modified > *best) {
            best = modified;
        }
        return DirWalker::Step::proceed;
    });
    return best;
}

std::optional<std::string> volumeID(const std::string& path) noexcept {
    struct stat info {};
    // Unlike the lookups above, stat follows links, so a link reports the volume of what it points
    // to.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::to_string(static_cast<unsigned long long>(info.st_dev));
}

bool sameVolume(const std::string& a, const std::string& b) noexcept {
    const auto first = volumeID(a);
    const auto second = volumeID(b);
    return first && second && *first == *second;
}

bool isRemoteVolume(const std::string& path) noexcept {
    try {
        if (Volumes::isLocal(path) == false) {
            return true;
        }
        // An external local disk counts as remote too.
        const auto internal = Volumes::isInternal(path);
        // An internal disk, or one whose kind cannot be told, counts as local.
        return internal.has_value() && !*internal;
    } catch (...) {
        return false; // the mount table could not be read
    }
}

std::optional<std::int64_t> freeSpace(const std::string& path) noexcept {
    struct statvfs info {};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail is the space available to an unprivileged user; f_frsize is the unit it counts in,
    // with f_bsize used when it is zero.
    return bytes(info.f_bavail, info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
}

std::optional<VolumeSpace> volumeSpace(const std::string& path) noexcept {
    struct statvfs info {};
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    const auto unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return VolumeSpace{bytes(info.f_blocks, unit), bytes(info.f_bavail, unit)};
}

std::string extension(const std::string& path) {
    const std::string name = lastComponent(path);
    // The last dot: "archive.tar.gz" gives "gz", and "name." gives "".
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension (".bashrc").
    if (dot == std::string::npos || dot == 0) {
        return "";
    }
    return name.substr(dot + 1);
}

} // namespace vz::FS
