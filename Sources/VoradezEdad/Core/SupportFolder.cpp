#include "VoradezEdad/Core/SupportFolder.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vz {

namespace {

// Why `name` in `folder` could not be stepped into, as an errno: the step refuses links, files and other
// volumes alike, and says which only by its sentence.
int whyRefused(const VerifiedFolder& folder, const std::string& name, int code) {
    if (code != 0) {
        return code;
    }
    struct stat info {};
    if (::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    return S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EXDEV : ENOTDIR;
}

// "Couldn’t reach “/Users/u/Library/…”: Too many levels of symbolic links.", naming the whole folder.
Error failure(const std::string& path, int code) {
    return Error(std::string("Couldn\u2019t reach ") + Text::curlyQuoted(path) + ": " + std::strerror(code) +
                     ".",
                 code);
}

// A writer's road in a home of another user's, refused.
Error foreignHomeRefusal(const std::string& home) {
    return Error(SupportFolder::foreignHomeSentence(home), EACCES);
}

// The way from the home to the support folder, and `way` below it.
std::string supportWay(std::string_view way) {
    std::string whole = std::string("Library/Application Support/") + AppInfo::name;
    if (!way.empty()) {
        whole += '/';
        whole += way;
    }
    return whole;
}

} // namespace

namespace SupportFolder {

VerifiedFolder reach(const VerifiedFolder& from, std::string_view way, bool create) {
    VerifiedFolder folder = from.openBelow("");
    while (!way.empty()) {
        const std::size_t slash = way.find('/');
        const std::string name(way.substr(0, slash));
        way = slash == std::string_view::npos ? std::string_view() : way.substr(slash + 1);
        for (int attempt = 0;; ++attempt) {
            try {
                folder = folder.openBelow(name);
                break;
            } catch (const Error& error) {
                const int code = whyRefused(folder, name, error.code());
                if (code != ENOENT || !create || attempt > 0) {
                    throw Error(error.what(), code);
                }
            }
            // Made in the folder held open, so it is made on the road and nowhere else; one made by
            // another process meanwhile is as good.
            if (::mkdirat(folder.descriptor(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                const int made = errno;
                throw Error(FileOps::errorSentence("create", PathText::join(folder.path(), name), made),
                            made);
            }
        }
    }
    return folder;
}

std::string foreignHomeSentence(const std::string& home) {
    return std::string(AppInfo::name) + " changes nothing in " + Text::curlyQuoted(home) +
           ": that home folder belongs to another user.";
}

std::optional<std::string> foreignHome(const Paths& paths) noexcept {
    try {
        if (VerifiedFolder::openRoot(paths.home).belongsToAnotherUser()) {
            return foreignHomeSentence(paths.home);
        }
    } catch (...) {
        // No home to open holds nothing to change.
    }
    return std::nullopt;
}

VerifiedFolder openFromHome(const Paths& paths, std::string_view way, bool create) {
    try {
        VerifiedFolder home = VerifiedFolder::openRoot(paths.home);
        if (!create || !home.belongsToAnotherUser()) {
            return reach(home, way, create);
        }
    } catch (const Error& error) {
        throw failure(PathText::join(paths.home, way), error.code() != 0 ? error.code() : EIO);
    }
    throw foreignHomeRefusal(paths.home);
}

VerifiedFolder open(const Paths& paths, bool create) {
    return open(paths, std::string_view(), create);
}

VerifiedFolder open(const Paths& paths, std::string_view way, bool create) {
    return openFromHome(paths, supportWay(way), create);
}

VerifiedFolder open(const VerifiedFolder& home, std::string_view way, bool create) {
    if (create && home.belongsToAnotherUser()) {
        throw foreignHomeRefusal(home.path());
    }
    return reach(home, supportWay(way), create);
}

VerifiedFolder openLogs(const Paths& paths, bool create) {
    return openFromHome(paths, std::string("Library/Logs/") + AppInfo::name, create);
}

std::function<VerifiedFolder()> opener(const Paths& paths) {
    return [paths] {
        return open(paths, true);
    };
}

Descriptor holdForReplacing(const VerifiedFolder& folder) {
    Descriptor held{::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    while (held.fd >= 0 && ::flock(held.fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Descriptor{};
        }
    }
    return held;
}

} // namespace SupportFolder

} // namespace vz
