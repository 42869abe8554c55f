#include "VoradezEdad/Platform/FileOps.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vz::FileOps {

std::string errorSentence(const std::string& verb, const std::string& path, int error) {
    return "Couldn\u2019t " + verb + " \u201c" + PathText::lastComponent(path) + "\u201d: " + std::strerror(error) + ".";
}

void removeItem(const std::string& written) {
    // "link/" would name the folder the link leads to: the item is always the link itself.
    std::string path = written;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int code = errno;
        throw Error(errorSentence("remove", path, code), code);
    }
    std::error_code ec;
    // remove_all removes a link itself and never descends through one.
    std::filesystem::remove_all(path, ec);
    if (ec) {
        throw Error(errorSentence("remove", path, ec.value()), ec.value());
    }
    if (::lstat(path.c_str(), &st) == 0) {
        throw Error(errorSentence("remove", path, ENOTEMPTY));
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
