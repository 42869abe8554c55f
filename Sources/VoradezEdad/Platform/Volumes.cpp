#include "VoradezEdad/Platform/Volumes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace vz::Volumes {

namespace {

std::atomic<std::uint64_t> seamDevice{0};
std::atomic<std::uint64_t> seamInode{0};

} // namespace

std::uint64_t deviceOf(const struct stat& info) noexcept {
    const auto device = static_cast<std::uint64_t>(info.st_dev);
    const std::uint64_t inode = seamInode.load(std::memory_order_relaxed);
    if (inode != 0 && inode == static_cast<std::uint64_t>(info.st_ino) &&
        device == seamDevice.load(std::memory_order_relaxed)) {
        return ~device; // no real device has every bit set
    }
    return device;
}

void setMountPointForTesting(std::uint64_t device, std::uint64_t inode) noexcept {
    seamDevice.store(device);
    seamInode.store(inode);
}

namespace {

// The mount table writes space, tab, newline and backslash in names as "\ooo".
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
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
    return path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

std::string readAll(const char* file) {
    std::ifstream in(file, std::ios::binary);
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
        if (separator + 1 >= parts.size()) {
            continue;
        }
        Mount mount{unescape(parts[4]), std::string(parts[separator + 1]), std::string(parts[2])};
        if (covers(mount.point, resolvedPath) && (!best || mount.point.size() >= best->point.size())) {
            best = std::move(mount);
        }
    }
    return best;
}

bool isNetworkType(std::string_view type) {
    static constexpr std::array<std::string_view, 10> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "9p", "afs", "ceph", "glusterfs"};
    for (std::string_view name : network) {
        if (type == name) {
            return true;
        }
    }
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
    const auto removable = isRemovable(mount->device);
    if (!removable) {
        return std::nullopt;
    }
    return !*removable;
}

} // namespace vz::Volumes
