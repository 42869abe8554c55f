/*
 * Gives the quarantine's raw file operations: folders are opened by descriptor without following a
 * link, session folders are locked, and entries are removed, moved in, moved back, looked at and
 * measured. Every operation that uses `QuarantineFolders` calls `heldHome` before it takes
 * `folders.lock`. `heldHome` takes that same non-recursive mutex itself, so calling it with the
 * lock held would deadlock. The lock covers the held folders (`home`, `items`, `back`), so one
 * thread at a time reaches and uses them. Stored folders are measured by walking their tree on one
 * volume only.
 */
#include "VoradezEdad/Removal/QuarantineFolders.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vz {

namespace QuarantineFiles {

// Uses `lstat`, so a link counts as present even when its target is gone.
bool lexists(const std::string& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

int openFolderAt(int at, const std::string& name) noexcept {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int lockFolderAt(int at, const std::string& name) noexcept {
    const int fd = openFolderAt(at, name);
    if (fd < 0) {
        return -1;
    }
    // With `LOCK_NB` the call fails at once when another process holds the lock, instead of
    // waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // `close` may overwrite errno, so flock's error is saved and put back for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void removeIn(const VerifiedFolder& folder, const std::string& name,
              const std::function<void(const struct stat&)>& before) {
    struct stat info {};
    // The entry is read without following a link, and that identity is what `folder.remove` is
    // handed, so the removal is tied to the file `before` was shown.
    if (::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        throw Error(FileOps::errorSentence("remove", PathText::join(folder.path(), name), error), error);
    }
    if (before) {
        before(info);
    }
    const RemovalResult removed = folder.remove(name, FileID::of(info));
    // Only a refusal throws; any other outcome returns quietly.
    if (removed.outcome == RemovalResult::Outcome::refused) {
        throw Error(removed.reason, removed.error);
    }
}

void storedAmong(const VerifiedFolder& session, const FileIDs& items, FileIDs& found) {
    const Descriptor stored{openFolderAt(session.descriptor(), "items")};
    // A name that vanished or can't be read between the listing and `fstatat` is skipped.
    for (const auto& name : FS::childNames(stored.fd, ".")) {
        struct stat info {};
        if (::fstatat(stored.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            items.contains(FileID::of(info))) {
            found.insert(FileID::of(info));
        }
    }
}

std::string homeOf(const Paths& paths) {
    return SafetyPolicy::normalize(paths.home, paths.home);
}

// Example: with folder "/a", "/a/b" is below, while "/ab", "/a/" and "/a" are not, because at
// least one character must follow the slash.
bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

namespace {

// How deep a stored folder is measured: each level holds one descriptor open.
constexpr int measuredDepth = 256;

// The bytes of the regular files below the folder open as `fd` (taken and closed), reached without a link
// and on `device` only, as a scan measures a folder.
std::int64_t filesBelow(int fd, dev_t device, int depth) noexcept {
    // On success `fdopendir` owns `fd` and `closedir` closes it; on failure it is closed here, so
    // the descriptor never leaks.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    std::int64_t total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        struct stat info {};
        // Entries on another device are skipped, so a volume mounted inside the folder adds
        // nothing.
        if (name == "." || name == ".." ||
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_dev != device) {
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            // Allocated blocks are counted rather than `st_size`, so a sparse file counts only
            // what it occupies. Example: 8 blocks give 4096 bytes. The saturating math caps the
            // total instead of wrapping.
            total = saturatingAdd(total, saturatingMul(static_cast<std::int64_t>(info.st_blocks), 512));
        } else if (S_ISDIR(info.st_mode) && depth < measuredDepth) {
            const int child =
                ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                total = saturatingAdd(total, filesBelow(child, device, depth + 1));
            }
        }
    }
    ::closedir(dir);
    return total;
}

} // namespace

// A file's figure is the one its check compared with what stood there before it moved; a folder's contents
// may have changed since the scan.
std::optional<std::int64_t> storedBytes(const VerifiedFolder& items, const std::string& name) noexcept {
    struct stat info {};
    if (::fstatat(items.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    const int folder = openFolderAt(items.descriptor(), name);
    if (folder < 0) {
        return std::nullopt;
    }
    // The stored folder's own device bounds the walk.
    return filesBelow(folder, info.st_dev, 0);
}

std::optional<std::int64_t> storeItem(const Paths& paths, QuarantineFolders& folders, const ItemPlace& place,
                                      const VerifiedFolder* root, const std::string& sessionID,
                                      const std::string& storedName) {
    // Called before taking the lock, because `heldHome` locks `folders.lock` itself.
    folders.heldHome(paths);
    std::lock_guard guard(folders.lock);
    const VerifiedFolder& items = folders.itemsFolder(paths, sessionID);
    moveItemAt(place, items, storedName, root, &folders.source, MoveFor::quarantine);
    // A file moves whole, as its check saw it; only a folder's contents may differ from what was scanned.
    return S_ISDIR(place.type) ? storedBytes(items, storedName) : std::nullopt;
}

void moveBack(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
              const std::string& storedName, const std::string& original, std::optional<FileID> stored,
              const std::string& root) {
    // The held home is used only when `root` is the normalized home; any other root is opened
    // afresh in `reach`.
    const VerifiedFolder* home = root == homeOf(paths) ? folders.heldHome(paths) : nullptr;
    const std::string parent = PathText::parentPath(original);
    std::lock_guard guard(folders.lock);
    // Items of one folder go back into the folder opened for the first of them, while it is still there:
    // a folder removed since takes nothing in, and is only asked about when a move into it fails.
    const auto reach = [&] {
        // Cleared first, so if reaching throws, `back` stays closed and the next call reaches
        // again.
        folders.back = {};
        VerifiedFolder opened;
        if (home == nullptr) {
            opened = VerifiedFolder::openRoot(root);
        }
        const VerifiedFolder& from = home != nullptr ? *home : opened;
        // A folder of the user's that is gone is made again as `mkdir -p` would, not as the ones we keep.
        folders.back =
            SupportFolder::reach(from, parent == root ? "" : parent.substr(root.size() + 1), true, 0777);
    };
    const bool openedNow = !folders.back.isOpen() || folders.back.path() != parent;
    if (openedNow) {
        reach();
    }
    const VerifiedFolder& items = folders.itemsFolder(paths, sessionID);
    // With no identity given, the one now stored under `storedName` is what the move is handed.
    if (!stored) {
        struct stat info {};
        if (::fstatat(items.descriptor(), storedName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            throw Error(FileOps::errorSentence("move", FS::join(items.path(), storedName), error), error);
        }
        stored = FileID::of(info);
    }
    try {
        items.move(storedName, *stored, folders.back, PathText::lastComponent(original), MoveFor::restore);
    } catch (const Error&) {
        // Retries once, and only when `back` was reused from an earlier item and has since been
        // removed; a failure right after a fresh reach is rethrown.
        if (openedNow || !folders.back.removed()) {
            throw;
        }
        reach();
        items.move(storedName, *stored, folders.back, PathText::lastComponent(original), MoveFor::restore);
    }
}

StoredCopy lookAtStored(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
                        const std::string& storedName, const std::string& storedPath) {
    folders.heldHome(paths);
    {
        std::lock_guard guard(folders.lock);
        try {
            const VerifiedFolder& items = folders.itemsFolder(paths, sessionID);
            struct stat info {};
            if (::fstatat(items.descriptor(), storedName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                return {true, FileID::of(info)};
            }
            // A plain absence returns not present. Other errors fall through to the path check
            // below.
            if (errno == ENOENT) {
                return {};
            }
        } catch (const Error&) {
            // Looked at by its path below.
        }
    }
    // Here the items folder could not be reached or stat failed for another reason, so presence
    // comes from the path and no identity is known.
    return {lexists(storedPath), std::nullopt};
}

void deleteStored(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
                  const std::string& name, const std::function<void()>& markFolder) {
    folders.heldHome(paths);
    std::lock_guard guard(folders.lock);
    // `markFolder` runs only for a directory, after its identity is read and before its removal
    // begins.
    removeIn(folders.itemsFolder(paths, sessionID), name, [&](const struct stat& info) {
        if (S_ISDIR(info.st_mode) && markFolder) {
            markFolder();
        }
    });
}

std::optional<std::int64_t> storedFolderBytes(const Paths& paths, QuarantineFolders& folders,
                                              const std::string& sessionID, const std::string& name) {
    folders.heldHome(paths);
    std::lock_guard guard(folders.lock);
    try {
        return storedBytes(folders.itemsFolder(paths, sessionID), name);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace QuarantineFiles

} // namespace vz
