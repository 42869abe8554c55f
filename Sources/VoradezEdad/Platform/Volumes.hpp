#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::Volumes {

// The device an item lives on, as the walks and removals compare it to stay on one volume.
std::uint64_t deviceOf(const struct stat& info) noexcept;
// Test seam: the folder with this device and inode counts as the root of another volume (a mount point),
// where no real one can be mounted. A device of 0 and inode of 0 ends it.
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
