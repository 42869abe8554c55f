#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vz::DirWalker {

// One entry met by the walk, with its own (lstat) attributes.
struct Entry {
    const std::string& path; // full path: root + "/" + relative path
    std::string_view name;   // last component
    int depth;               // 1 for the root's own children
    const struct stat& info;
    // The root of another mount (a mount point, a bind mount of a folder of the same device too): reported,
    // never entered.
    bool otherMount = false;

    bool isDirectory() const noexcept { return S_ISDIR(info.st_mode); }
    bool isSymlink() const noexcept { return S_ISLNK(info.st_mode); }
    bool isRegular() const noexcept { return S_ISREG(info.st_mode); }
    // Bytes on disk: st_blocks × 512.
    std::int64_t allocatedBytes() const noexcept { return static_cast<std::int64_t>(info.st_blocks) * 512; }
    std::int64_t logicalBytes() const noexcept { return static_cast<std::int64_t>(info.st_size); }
};

enum class Step { proceed, skipChildren, stop };

// When a folder's subfolders are entered: each as soon as it is met (`asMet`), or once every entry of the
// folder has been met, the last one met first (`afterTheFolder`).
enum class Order { asMet, afterTheFolder };

// Walks the tree below `root` depth-first, parents before their children, on openat/fstatat: links
// are reported but never followed, unreadable entries and folders are passed over and the walk goes
// on. It stays on the root's mount: a folder on another one (a mount point, a bind mount included) is
// reported but never entered. The root itself is not reported. Entries within one folder come in the file
// system's order. `maxDepth` < 1 means no limit. Returns false when `visit` stopped the walk.
bool walk(const std::string& root, const std::function<Step(const Entry&)>& visit, int maxDepth = 0,
          Order order = Order::asMet);
// The same for the folder the caller holds open at `folder` (kept open by the caller for the walk's
// length), whose path is `root`: the walk reads that very folder, wherever its path leads meanwhile.
bool walkOpen(int folder, const std::string& root, const std::function<Step(const Entry&)>& visit,
              int maxDepth = 0);

// Opens the folder `name` in the open folder `folder` (AT_FDCWD: `name` is a path) for `walkOpen`, never
// through a link at `name`, when it is the file `device`, `inode`: the entry a listing looked at, not one
// put in its place since. -1 otherwise. The caller closes it.
int openFolderAs(int folder, const std::string& name, dev_t device, ino_t inode);

// What a folder's listing tells of an entry without a look at the entry itself; `unknown` where the file
// system does not tell (the caller then looks for itself).
enum class Kind { folder, link, file, other, unknown };

// Lists the entries of `folder` (never through a link at `folder` itself) in the file system's order,
// without "." and "..", and without reading any entry's attributes: a listing that only needs names and
// kinds costs no look per entry. False when the folder cannot be listed.
bool list(const std::string& folder, const std::function<void(std::string_view name, Kind kind)>& visit);

} // namespace vz::DirWalker
