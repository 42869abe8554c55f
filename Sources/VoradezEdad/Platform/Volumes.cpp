/*
 * Tells which mount an item lies on and what kind of volume holds a path. `lookAt` asks statx for
 * the stat fields and the mount id in one call and copies them into a `struct stat`; without statx
 * mount ids it falls back to fstatat and the device alone. Both routes pass through the test seam,
 * which flips the mount id of one chosen inode so that it reads as a mount of its own.
 * `holdsMountPoint`, `isLocal` and `isInternal` read /proc/self/mountinfo instead, and the last
 * two resolve the path and take the longest mount point covering it.
 */
#include "VoradezEdad/Platform/Volumes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace vz::Volumes {

namespace {

// Device and inode of the seam's item. An inode of 0 means no seam, which is why `applySeam` tests
// the inode first.
std::atomic<std::uint64_t> seamDevice{0};
std::atomic<std::uint64_t> seamInode{0};
std::mutex seamLock;
std::string seamPath; // resolved; guarded by seamLock

// The seam's item stands on a mount of its own, whose id no real mount has.
void applySeam(const struct stat& info, MountID& mount) noexcept {
    const std::uint64_t inode = seamInode.load(std::memory_order_relaxed);
    if (inode != 0 && inode == static_cast<std::uint64_t>(info.st_ino) &&
        mount.device == seamDevice.load(std::memory_order_relaxed)) {
        // Complementing the id makes the item's MountID differ from the folder around it, so walks
        // that compare MountIDs see a mount boundary there.
        mount.mount = ~mount.mount;
    }
}

#ifdef STATX_MNT_ID
// struct stat from what statx told: the walks and removals read the one form.
void fill(const struct statx& x, struct stat& info) noexcept {
    // Zeroing first leaves every field statx does not supply at 0 rather than at stale values.
    info = {};
    info.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    info.st_ino = static_cast<ino_t>(x.stx_ino);
    info.st_mode = x.stx_mode;
    info.st_nlink = x.stx_nlink;
    info.st_uid = x.stx_uid;
    info.st_gid = x.stx_gid;
    info.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    info.st_size = static_cast<off_t>(x.stx_size);
    info.st_blksize = static_cast<blksize_t>(x.stx_blksize);
    info.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    info.st_atim = {static_cast<time_t>(x.stx_atime.tv_sec), static_cast<long>(x.stx_atime.tv_nsec)};
    info.st_mtim = {static_cast<time_t>(x.stx_mtime.tv_sec), static_cast<long>(x.stx_mtime.tv_nsec)};
    info.st_ctim = {static_cast<time_t>(x.stx_ctime.tv_sec), static_cast<long>(x.stx_ctime.tv_nsec)};
}
#endif

} // namespace

int lookAt(int folder, const char* name, int flags, struct stat& info, MountID& mount) noexcept {
#ifdef STATX_MNT_ID
    struct statx x {};
    // AT_NO_AUTOMOUNT keeps the look from triggering an automount at the entry, so the point is
    // seen as it stands.
    if (::statx(folder, name, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &x) != 0) {
        return -1;
    }
    fill(x, info);
    // The device comes from st_dev after `fill`, so both parts of the MountID describe the same
    // look.
    mount.device = static_cast<std::uint64_t>(info.st_dev);
    // Without a mount id, the mark of a mount's root still tells a mount point from what is around it.
    mount.mount = (x.stx_mask & STATX_MNT_ID) != 0                  ? x.stx_mnt_id
                  : (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? ~static_cast<std::uint64_t>(x.stx_ino)
                                                                    : 0;
#else
    // With fstatat the mount part stays 0, so a bind mount of the same device cannot be told from
    // its surroundings.
    if (::fstatat(folder, name, &info, flags) != 0) {
        return -1;
    }
    mount = {static_cast<std::uint64_t>(info.st_dev), 0};
#endif
    applySeam(info, mount);
    return 0;
}

int lookAtOpen(int fd, struct stat& info, MountID& mount) noexcept {
    // The empty name with AT_EMPTY_PATH makes statx look at `fd` itself.
    return lookAt(fd, "", AT_EMPTY_PATH, info, mount);
}

std::uint64_t birthOf(int fd) noexcept {
#ifdef STATX_BTIME
    struct statx x {};
    // Used only when the kernel marks btime as filled and its seconds are not negative, since a
    // negative value would wrap in the unsigned result. For example, 2 s and 5 ns give 2000000005.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_BTIME, &x) == 0 &&
        (x.stx_mask & STATX_BTIME) != 0 && x.stx_btime.tv_sec >= 0) {
        return static_cast<std::uint64_t>(x.stx_btime.tv_sec) * 1'000'000'000u + x.stx_btime.tv_nsec;
    }
#endif
    (void)fd;
    return 0;
}

void setMountPointForTesting(std::uint64_t device, std::uint64_t inode) noexcept {
    // Passing 0 and 0 ends the seam, because `applySeam` requires a nonzero inode.
    seamDevice.store(device);
    seamInode.store(inode);
}

void setMountPointForTesting(const std::string& path) {
    struct stat info {};
    char buffer[PATH_MAX];
    // The path must exist and resolve. Otherwise the seam is cleared as a whole: `seamPath`
    // becomes empty and the inode becomes 0.
    const bool found =
        !path.empty() && ::lstat(path.c_str(), &info) == 0 && ::realpath(path.c_str(), buffer) != nullptr;
    {
        std::lock_guard guard(seamLock);
        seamPath = found ? buffer : "";
    }
    setMountPointForTesting(found ? static_cast<std::uint64_t>(info.st_dev) : 0,
                            found ? static_cast<std::uint64_t>(info.st_ino) : 0);
}

namespace {

// The mount table writes space, tab, newline and backslash in names as "\ooo".
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by exactly three octal digits is decoded; any other backslash
        // is kept. For example, "\040" gives 0·64+4·8+0 = 32, a space.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto octal = [](char c) {
                return c >= '0' && c <= '7';
            };
            if (octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
                out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                         (text[i + 3] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        // `find` returns npos on the last field, and `min` clamps it to the end. Runs of spaces
        // give empty pieces, which are skipped.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) {
            out.push_back(line.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

// The mount point covers the path when it is the path or one of its parent folders ("/mnt/a" does
// not cover "/mnt/ab").
bool covers(const std::string& point, const std::string& path) {
    if (point == "/") {
        return true;
    }
    // For "/mnt/a" and "/mnt/ab" the prefix matches, but the next character is 'b', not '/', so
    // there is no cover.
    return path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

std::string readAll(const char* file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty string, which callers read as a table with no
    // lines.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The volume's own path with links resolved; a link counts as living where the link itself is.
std::optional<std::string> resolved(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    std::string target = path;
    std::string name;
    // For a link, only its folder goes through realpath and the link's own name is added back. For
    // example, "/home/u/l/" loses its trailing slash, `name` becomes "l" and `target` becomes
    // "/home/u".
    if (S_ISLNK(info.st_mode)) {
        while (target.size() > 1 && target.back() == '/') {
            target.pop_back();
        }
        const std::size_t slash = target.rfind('/');
        name = target.substr(slash == std::string::npos ? 0 : slash + 1);
        target = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    }
    char buffer[PATH_MAX];
    if (::realpath(target.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    std::string out = buffer;
    if (!name.empty()) {
        // Keeps the result from beginning with "//" when the folder is "/".
        out += (out == "/" ? "" : "/") + name;
    }
    return out;
}

std::optional<Mount> mountOf(const std::string& path) {
    const auto real = resolved(path);
    if (!real) {
        return std::nullopt;
    }
    return mountFor(readAll("/proc/self/mountinfo"), *real);
}

// "1" in the block device's "removable" flag; a partition carries the flag on its parent disk.
std::optional<bool> isRemovable(const std::string& device) {
    // `device` is "major:minor" from the mount table. realpath follows the sysfs link, so the
    // parent of a partition's folder is its disk.
    const std::string base = "/sys/dev/block/" + device;
    char buffer[PATH_MAX];
    if (::realpath(base.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    const std::string folder = buffer;
    for (const std::string& file :
         {folder + "/removable", folder.substr(0, folder.rfind('/')) + "/removable"}) {
        const std::string flag = readAll(file.c_str());
        if (!flag.empty() && (flag[0] == '0' || flag[0] == '1')) {
            return flag[0] == '1';
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Mount> mountFor(std::string_view mountinfo, const std::string& resolvedPath) {
    std::optional<Mount> best;
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        const std::size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
        const auto parts = fields(mountinfo.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root point options [optional fields...] - type source super-options
        std::size_t separator = 6;
        while (separator < parts.size() && parts[separator] != "-") {
            ++separator;
        }
        // A line with no separator, or nothing after it, is skipped.
        if (separator + 1 >= parts.size()) {
            continue;
        }
        Mount mount{unescape(parts[4]), std::string(parts[separator + 1]), std::string(parts[2])};
        // With >=, a later line for the same point wins over an earlier one.
        if (covers(mount.point, resolvedPath) && (!best || mount.point.size() >= best->point.size())) {
            best = std::move(mount);
        }
    }
    return best;
}

bool holdsMountPoint(int folder, const std::string& name) {
    // Where the open folder is, as the system itself names it; the mount table names mounts the same way.
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    // One byte is kept spare, and readlink writes no terminator, so `length` bounds the text. A
    // target that does not start with '/' gives false.
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0 || buffer[0] != '/') {
        return false;
    }
    std::string item(buffer, static_cast<std::size_t>(length));
    item += item == "/" ? "" : "/";
    item += name;
    // The trailing slash means that only points strictly below the entry match: the entry's own
    // point "…/name" is shorter than `item` and fails `below`.
    item += '/';
    const auto below = [&](const std::string& point) {
        return point.size() > item.size() && point.compare(0, item.size(), item) == 0;
    };
    {
        std::lock_guard guard(seamLock);
        // Only the path form of the seam is seen here; the device-and-inode form is not.
        if (!seamPath.empty() && below(seamPath)) {
            return true;
        }
    }
    const std::string table = readAll("/proc/self/mountinfo");
    std::size_t at = 0;
    while (at < table.size()) {
        const std::size_t end = std::min(table.find('\n', at), table.size());
        const auto parts = fields(std::string_view(table).substr(at, end - at));
        at = end + 1;
        // Only field 4, the mount point, is needed, so lines with fewer fields are skipped.
        if (parts.size() > 4 && below(unescape(parts[4]))) {
            return true;
        }
    }
    return false;
}

bool isNetworkType(std::string_view type) {
    static constexpr std::array<std::string_view, 10> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "9p", "afs", "ceph", "glusterfs"};
    for (std::string_view name : network) {
        if (type == name) {
            return true;
        }
    }
    // Every type beginning "fuse." counts, whatever it serves.
    return type.substr(0, 5) == "fuse.";
}

std::optional<bool> isLocal(const std::string& path) {
    const auto mount = mountOf(path);
    if (!mount) {
        return std::nullopt;
    }
    return !isNetworkType(mount->type);
}

std::optional<bool> isInternal(const std::string& path) {
    const auto mount = mountOf(path);
    if (!mount) {
        return std::nullopt;
    }
    if (isNetworkType(mount->type)) {
        return false;
    }
    // Network mounts are judged before the flag is read. A device number with no entry under
    // /sys/dev/block gives absent.
    const auto removable = isRemovable(mount->device);
    if (!removable) {
        return std::nullopt;
    }
    return !*removable;
}

} // namespace vz::Volumes
