#pragma once

#include "VoradezEdad/Platform/DirWalker.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/VolumeSpace.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vz::FS {

// File-system queries. None of them throws or changes anything on disk: an unreadable item gives
// false, an empty list, 0 or no value. Symbolic links in the last component are never followed
// unless said.

// Which file a path leads to (st_dev, st_ino): hard links and second mounts of one file compare equal.
using FileIdentity = FileID;

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.inode * 0x9e3779b97f4a7c15ULL ^ id.device);
    }
};

bool exists(const std::string& path) noexcept;      // lstat succeeds; a dangling link exists
bool isReachable(const std::string& path) noexcept; // false only for ENOENT/ENOTDIR
bool isDirectory(const std::string& path) noexcept; // a real folder, not a link to one
bool isSymlink(const std::string& path) noexcept;
bool isRegularFile(const std::string& path) noexcept;
// The file at `path` (a link is its own file); absent when nothing is there.
std::optional<FileIdentity> identity(const std::string& path) noexcept;
// Whether two paths lead to one file, however they are spelled (a hard link, "//", another case).
bool sameFile(const std::string& a, const std::string& b) noexcept;
// Immediate entries as full paths, without ".DS_Store" and ".localized"; file-system order.
std::vector<std::string> children(const std::string& path);
// The same entries by name alone.
std::vector<std::string> childNames(const std::string& path);
// The same for the folder `name` in the folder open as `at` ("." for that folder itself), a link in its
// place listing nothing; a descriptor of -1 lists nothing.
std::vector<std::string> childNames(int at, const std::string& name);
// The same, but a link at `path` itself is followed to the folder it names (the children keep `path`
// as their parent); links further down are never followed.
std::vector<std::string> childrenThroughLink(const std::string& path);
// The entries `children` lists, with their folder held open while the listing lives, so that each can be
// looked at (lstat) from the folder itself rather than by walking its path again.
class Listing {
public:
    explicit Listing(const std::string& path);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // The entries' full paths; the caller may take them once it has looked at them.
    std::vector<std::string>& paths() noexcept { return paths_; }
    // The entry paths()[index], as it was listed, looked at now; false when it cannot be (gone since).
    bool look(std::size_t index, struct stat& own) const noexcept;

private:
    int fd_ = -1;
    std::vector<std::string> paths_;
};

// Bytes the item occupies on disk (st_blocks × 512, the logical size when blocks are unknown);
// a folder's regular files summed, links never counted, nothing on another volume mounted inside (a
// removal leaves that in place). `cancel` is asked every 2000 entries and ends the walk with the
// partial sum when it answers true.
std::int64_t allocatedSize(const std::string& path, const std::function<bool()>& cancel = {});
// The same for a folder the caller has just looked at, without a second look at it; `eachEntry`, when
// given, is told of every entry the walk meets (before `cancel` is asked about it).
std::int64_t folderSize(const std::string& folder, const std::function<bool()>& cancel = {},
                        const std::function<void(const DirWalker::Entry&)>& eachEntry = {});
// The same for the folder `name` in the folder held open at `folder` (AT_FDCWD: `name` is a path), whose
// own attributes `own` the caller has read there: it is opened from `folder` without following a link
// and measured only when it is the folder `own` describes; absent otherwise. `path`: its path, as the
// entries name it.
std::optional<std::int64_t> folderSizeIn(int folder, const std::string& name, const std::string& path,
                                         const struct stat& own, const std::function<bool()>& cancel = {},
                                         const std::function<void(const DirWalker::Entry&)>& eachEntry = {});
// What allocatedSize answers for an item whose own attributes (lstat) the caller has read, when it is
// not a folder: a file's blocks, 0 for a link.
std::int64_t allocatedSize(const struct stat& own) noexcept;
// The logical size of a regular file; 0 otherwise.
std::int64_t logicalSize(const std::string& path) noexcept;

std::optional<Date> modificationDate(const std::string& path) noexcept;
std::optional<Date> accessDate(const std::string& path) noexcept;
// Birth time when the file system keeps one, else absent.
std::optional<Date> addedToFolderDate(const std::string& path) noexcept;
// The later of access and modification date.
std::optional<Date> lastUsedDate(const std::string& path) noexcept;
// The same from an item's own attributes (lstat) that the caller has read.
Date lastUsedDate(const struct stat& own) noexcept;
// The newest modification date in a tree, looking at `limit` entries at most.
std::optional<Date> newestModification(const std::string& path, int limit);

std::optional<std::string> volumeID(const std::string& path) noexcept; // follows links
bool sameVolume(const std::string& a, const std::string& b) noexcept;
bool isRemoteVolume(const std::string& path) noexcept;
std::optional<std::int64_t> freeSpace(const std::string& path) noexcept;
std::optional<VolumeSpace> volumeSpace(const std::string& path) noexcept;

// Path text helpers.
// Path text helpers live with the platform layer; FS offers them under its own name too.
using PathText::join;
using PathText::lastComponent;
using PathText::parentPath;
std::string extension(const std::string& path); // without the dot, as written; "" when none

} // namespace vz::FS
