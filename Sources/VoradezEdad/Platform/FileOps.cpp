/*
 * Wraps file system calls so that failures become `Error` values carrying a readable sentence that
 * names the item. `renameNoReplaceAt` moves an item without overwriting the destination: it uses
 * the platform's no-replace rename where that works, then a hard link followed by an unlink, and
 * finally a plain rename once the destination is seen to be free. `removeItem` records the item's
 * identity with `lstat` before removing it through a `VerifiedFolder` opened on its parent.
 * `moveItem` and `exchangeAt` are thin layers over these calls.
 */
#include "VoradezEdad/Platform/FileOps.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vz::FileOps {

namespace {

// The item's own attributes, or Error naming it with `verb`.
struct stat attributes(const std::string& verb, const std::string& path) {
    // Uses `lstat`, so a link reports its own attributes; a path whose last component is "/" is
    // refused with EINVAL even after `lstat` succeeds.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int code = errno;
        throw Error(errorSentence(verb, path, code), code);
    }
    if (PathText::lastComponent(path) == "/") {
        throw Error(errorSentence(verb, path, EINVAL), EINVAL);
    }
    return info;
}

} // namespace

// For example, "move", "/a/b.txt" and ENOENT give "Couldn't move “b.txt”: " followed by the
// system's text for ENOENT and a full stop.
std::string errorSentence(const std::string& verb, const std::string& path, int error) {
    return "Couldn\u2019t " + verb + " \u201c" + PathText::lastComponent(path) +
           "\u201d: " + std::strerror(error) + ".";
}

// True for immutable or append-only items; only attributes that the mask says the file system
// reports count, and any failure gives false.
bool isLocked(const std::string& path) noexcept {
#ifdef STATX_ATTR_IMMUTABLE
    struct statx info {};
    if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &info) != 0) {
        return false;
    }
    const std::uint64_t locks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    return (info.stx_attributes & info.stx_attributes_mask & locks) != 0;
#else
    (void)path;
    return false; // no such flags told here
#endif
}

// Returns 0 or an errno value and never throws. Errors other than "unsupported" from the platform
// call are final.
int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) noexcept {
#if defined(__APPLE__)
    if (::renameatx_np(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_EXCL) == 0) {
        return 0;
    }
    if (errno != ENOTSUP && errno != EINVAL) {
        return errno;
    }
#elif defined(RENAME_NOREPLACE)
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
#endif
    // `linkat` fails with EEXIST when `to` exists, so nothing is overwritten. The old name is
    // removed only if both names still refer to the same device and inode.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        struct stat left {};
        struct stat linked {};
        const bool same = ::fstatat(fromFolder, from.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
                          ::fstatat(toFolder, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
                          left.st_dev == linked.st_dev && left.st_ino == linked.st_ino;
        if (same && ::unlinkat(fromFolder, from.c_str(), 0) == 0) {
            return 0;
        }
        // Another file took the old name in between: it stays, and so does the linked one.
        const int error = same ? errno : EBUSY;
        ::unlinkat(toFolder, to.c_str(), 0);
        return error;
    }
    // These errors are final; other errors from `linkat`, such as a file system without hard
    // links, fall through to the plain rename.
    if (const int error = errno; error == EEXIST || error == ENOENT || error == EXDEV || error == EACCES) {
        return error;
    }
    // The plain rename is the last step, taken only when nothing is seen at `to`.
    struct stat taken {};
    if (::fstatat(toFolder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// Swaps the two names atomically within one folder. Errors meaning "unsupported" become ENOTSUP,
// and so does the case where no swap call exists on the platform.
int exchangeAt(int folder, const std::string& first, const std::string& second) noexcept {
#if defined(__APPLE__)
    if (::renameatx_np(folder, first.c_str(), folder, second.c_str(), RENAME_SWAP) == 0) {
        return 0;
    }
#elif defined(RENAME_EXCHANGE)
    if (::renameat2(folder, first.c_str(), folder, second.c_str(), RENAME_EXCHANGE) == 0) {
        return 0;
    }
#else
    errno = ENOTSUP;
#endif
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? ENOTSUP : errno;
}

// Throws only when the removal is refused; other outcomes return without error.
void removeItem(const std::string& written) {
    // "link/" would name the folder the link leads to: the item is always the link itself.
    const std::string path(PathText::withoutTrailingSlashes(written));
    const struct stat info = attributes("remove", path);
    const VerifiedFolder folder = VerifiedFolder::openRoot(PathText::parentPath(path));
    const RemovalResult result = folder.remove(PathText::lastComponent(path), FileID::of(info));
    if (result.outcome == RemovalResult::Outcome::refused) {
        throw Error(result.reason, result.error);
    }
}

// Relative paths resolve against the working directory; the destination is never replaced, and the
// error names `from`.
void moveItem(const std::string& from, const std::string& to) {
    if (const int code = renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to); code != 0) {
        throw Error(errorSentence("move", from, code), code);
    }
}

} // namespace vz::FileOps
