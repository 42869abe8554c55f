#include "VoradezEdad/Platform/FileOps.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vz::FileOps {

namespace {

// The item's own attributes, or Error naming it with `verb`.
struct stat attributes(const std::string& verb, const std::string& path) {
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

std::string errorSentence(const std::string& verb, const std::string& path, int error) {
    return "Couldn\u2019t " + verb + " \u201c" + PathText::lastComponent(path) +
           "\u201d: " + std::strerror(error) + ".";
}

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

void moveItem(const std::string& from, const std::string& to) {
#ifdef __linux__
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        const int code = errno;
        throw Error(errorSentence("move", from, code), code);
    }
#endif
    // No atomic no-replace rename here: check first, accepting the narrow race.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        throw Error(errorSentence("move", from, EEXIST));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int code = errno;
        throw Error(errorSentence("move", from, code), code);
    }
}

} // namespace vz::FileOps
