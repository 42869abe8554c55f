#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::Volumes {

// Which mount an item lies on: its device and the mount's own id. A bind mount shows a folder of the
// same device somewhere else, so only the mount tells it apart from the folders around it.
struct MountID {
    std::uint64_t device = 0;
    std::uint64_t mount = 0; // 0 where the system does not tell (the device alone then)
    bool operator==(const MountID&) const = default;
};

// fstatat(folder, name, &info, flags) that also tells the mount the item lies on, in the same one system
// call (statx). `flags`: AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH. 0, or -1 with errno set, as fstatat.
int lookAt(int folder, const char* name, int flags, struct stat& info, MountID& mount) noexcept;
// The same for an open descriptor (fstat).
int lookAtOpen(int fd, struct stat& info, MountID& mount) noexcept;
// When the open file `fd` was made, in nanoseconds since the epoch, where the file system keeps it: with
// its device and inode it tells a folder from a later one that took its number. 0 where none is kept.
std::uint64_t birthOf(int fd) noexcept;
// Whether a mount point lies anywhere below the entry `name` of the open folder `folder` (the entry
// itself aside): a move would carry that mount along. Reads the mount table; false when nothing is
// mounted below it or the table cannot be read.
bool holdsMountPoint(int folder, const std::string& name);

// Test seam: the item at `path` counts as the root of another mount (a mount point), where no real one
// can be mounted. An empty path ends it.
void setMountPointForTesting(const std::string& path);
// The same by the item's device and inode alone (not seen by `holdsMountPoint`); 0 and 0 end it.
void setMountPointForTesting(std::uint64_t device, std::uint64_t inode) noexcept;

// From the mount table: network and FUSE file systems are not local, removable media not internal.
// Absent when the volume cannot be classified.
std::optional<bool> isLocal(const std::string& path);
std::optional<bool> isInternal(const std::string& path);

// One line of the mount table.
struct Mount {
    std::string point;  // where it is mounted, unescaped
    std::string type;   // "ext4", "nfs4", "fuse.sshfs"...
    std::string device; // "major:minor"
    bool operator==(const Mount&) const = default;
};

// The mount holding `resolvedPath` (absolute, links resolved) among the lines of a mountinfo table:
// the longest mount point that is the path or one of its parent folders, the later line on a tie.
std::optional<Mount> mountFor(std::string_view mountinfo, const std::string& resolvedPath);
// Network and FUSE file-system types.
bool isNetworkType(std::string_view type);

} // namespace vz::Volumes
