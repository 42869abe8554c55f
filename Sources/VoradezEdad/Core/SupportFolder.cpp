#include "VoradezEdad/Core/SupportFolder.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <fcntl.h>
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

// "Couldn’t reach “/Users/u/Library/…”: Too many levels of symbolic links.", naming the whole path.
Error failure(const char* verb, const std::string& path, int code) {
    return Error(std::string("Couldn\u2019t ") + verb + " " + Text::curlyQuoted(path) + ": " +
                     std::strerror(code) + ".",
                 code);
}

// One folder below `folder`, made first when it is missing and `create` says so.
VerifiedFolder step(const VerifiedFolder& folder, const std::string& name, bool create) {
    for (int attempt = 0;; ++attempt) {
        try {
            return folder.openBelow(name);
        } catch (const Error& error) {
            const int code = whyRefused(folder, name, error.code());
            const std::string path = PathText::join(folder.path(), name);
            if (code != ENOENT || !create || attempt > 0) {
                throw failure("reach", path, code);
            }
            // Made in the folder held open, so it is made on the road and nowhere else; one made by
            // another process meanwhile is as good.
            if (::mkdirat(folder.descriptor(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                throw failure("create", path, errno);
            }
        }
    }
}

} // namespace

namespace SupportFolder {

VerifiedFolder openFromHome(const Paths& paths, std::string_view way, bool create) {
    VerifiedFolder folder = VerifiedFolder::openRoot(paths.home);
    while (!way.empty()) {
        const std::size_t slash = way.find('/');
        const std::string name(way.substr(0, slash));
        way = slash == std::string_view::npos ? std::string_view() : way.substr(slash + 1);
        folder = step(folder, name, create);
    }
    return folder;
}

VerifiedFolder open(const Paths& paths, bool create) {
    return open(paths, std::string_view(), create);
}

VerifiedFolder open(const Paths& paths, std::string_view way, bool create) {
    std::string whole = std::string("Library/Application Support/") + AppInfo::name;
    if (!way.empty()) {
        whole += '/';
        whole += way;
    }
    return openFromHome(paths, whole, create);
}

VerifiedFolder openLogs(const Paths& paths, bool create) {
    return openFromHome(paths, std::string("Library/Logs/") + AppInfo::name, create);
}

std::function<VerifiedFolder()> opener(const Paths& paths) {
    return [paths] {
        return open(paths, true);
    };
}

} // namespace SupportFolder

} // namespace vz
