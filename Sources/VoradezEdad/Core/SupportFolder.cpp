#include "VoradezEdad/Core/SupportFolder.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/LockWait.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Why the home could not be opened as a folder when its opening names no errno (a link or a file on its
// way): what the home is now.
int homeRefusal(const std::string& home) {
    struct stat info {};
    if (::lstat(home.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EIO : ENOTDIR;
}

// A writer's road in a home of another user's, refused.
Error foreignHomeRefusal(const std::string& home) {
    return Error(SupportFolder::foreignHomeSentence(home), EACCES);
}

// The bits that let another user read, write, list or enter an entry (and so lock it).
constexpr mode_t othersBits = 077;
// Below the support folder there are no deeper folders of ours than a session's stored copies.
constexpr int deepestWalk = 8;

// The folders of the quarantine that hold stored copies, "Quarantine/<session>/items", by their way below
// the support folder.
bool holdsStoredCopies(std::string_view way) {
    constexpr std::string_view top = "Quarantine/";
    constexpr std::string_view items = "/items";
    if (way.size() <= top.size() + items.size() || way.substr(0, top.size()) != top ||
        way.substr(way.size() - items.size()) != items) {
        return false;
    }
    const std::string_view session = way.substr(top.size(), way.size() - top.size() - items.size());
    return session.find('/') == std::string_view::npos;
}

// Takes the others' bits off the entry `name` of this user's in the folder open as `folder`, a link never
// followed; `seen` is what it was found to be.
void closeEntry(int folder, const char* name, const struct stat& seen) {
    const mode_t closed = seen.st_mode & 07777 & ~othersBits;
    if (::fchmodat(folder, name, closed, AT_SYMLINK_NOFOLLOW) == 0 ||
        (errno != ENOTSUP && errno != EOPNOTSUPP)) {
        return;
    }
    // Where the system cannot change a mode without following a link, the entry is opened without
    // following one and changed once it is still the one looked at.
    const Descriptor open{::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat now {};
    if (open.fd >= 0 && ::fstat(open.fd, &now) == 0 && FileID::of(now) == FileID::of(seen)) {
        (void)::fchmod(open.fd, closed);
    }
}

// Where a walk that closes folders goes: the one mount of its top, which a bind mount of another folder
// shares the device of, so it is told apart by the mount itself.
struct ClosingWalk {
    Volumes::MountID mount;
    std::vector<SupportFolder::LeftOpen>& left;
};

// Closes the folder open as `fd` (found as `info`, at `path`, `way` below the walk's top) and what it holds.
// `exposed`: whether other users can reach it, and it was not said with a folder above it.
void closeFolder(int fd, const struct stat& info, const std::string& path, const std::string& way, int depth,
                 bool exposed, ClosingWalk& walk) {
    auto& left = walk.left;
    const bool ours = info.st_uid == ::geteuid();
    const bool open = !ours && exposed && (info.st_mode & 055) != 0;
    if (ours && (info.st_mode & othersBits) != 0) {
        (void)::fchmod(fd, info.st_mode & 07777 & ~othersBits);
    } else if (open) {
        left.push_back({path, FileID::of(info)}); // said for all it holds
    }
    // What is below a folder of ours is closed by it; below another's, as far as they let others in.
    const bool below = !ours && !open && exposed && (info.st_mode & 011) != 0;
    if (depth >= deepestWalk || holdsStoredCopies(way)) {
        return;
    }
    const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return;
    }
    while (const dirent* found = ::readdir(dir)) {
        const std::string name = found->d_name;
        struct stat entry {};
        Volumes::MountID mount;
        if (name == "." || name == ".." ||
            Volumes::lookAt(fd, name.c_str(), AT_SYMLINK_NOFOLLOW, entry, mount) != 0 ||
            S_ISLNK(entry.st_mode) || !(mount == walk.mount)) {
            continue;
        }
        const std::string entryPath = PathText::join(path, name);
        if (!S_ISDIR(entry.st_mode)) {
            if (entry.st_uid == ::geteuid()) {
                if ((entry.st_mode & othersBits) != 0) {
                    closeEntry(fd, name.c_str(), entry);
                }
            } else if (below && (entry.st_mode & 044) != 0) {
                left.push_back({entryPath, FileID::of(entry)});
            }
            continue;
        }
        const Descriptor sub{::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        struct stat opened {};
        Volumes::MountID reached;
        if (sub.fd < 0) {
            if (errno == EACCES && entry.st_uid == ::geteuid() && (entry.st_mode & othersBits) != 0) {
                closeEntry(fd, name.c_str(), entry); // a folder of ours that not even we may open
            }
            continue;
        }
        // Another folder (or another mount) put at the name since it was looked at is left as it is.
        if (Volumes::lookAtOpen(sub.fd, opened, reached) != 0 || !(FileID::of(opened) == FileID::of(entry)) ||
            !(reached == walk.mount)) {
            continue;
        }
        closeFolder(sub.fd, opened, entryPath, way.empty() ? name : way + "/" + name, depth + 1, below, walk);
    }
    ::closedir(dir);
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

VerifiedFolder reach(const VerifiedFolder& from, std::string_view way, bool create, mode_t mode) {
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
            if (::mkdirat(folder.descriptor(), name.c_str(), mode) != 0 && errno != EEXIST) {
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
        throw failure(PathText::join(paths.home, way),
                      error.code() != 0 ? error.code() : homeRefusal(paths.home));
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

std::string leftOpenSentence(const std::string& path) {
    return Text::curlyQuoted(path) +
           " stays open to other users: it belongs to another user, so only they or an administrator can "
           "close it.";
}

std::vector<LeftOpen> makePrivate(const VerifiedFolder& folder) noexcept {
    std::vector<LeftOpen> left;
    try {
        // Opened to be listed and changed (the road holds it only to find things in it).
        const Descriptor top{
            folder.isOpen() ? ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1};
        struct stat info {};
        ClosingWalk walk{{}, left};
        if (top.fd >= 0 && Volumes::lookAtOpen(top.fd, info, walk.mount) == 0) {
            // The folders above it are the system's (a home of mode 0755 is usual): taken as open.
            closeFolder(top.fd, info, folder.path(), "", 0, true, walk);
        }
    } catch (...) {
        // Out of memory: the next start closes what is left.
    }
    return left;
}

Turn holdForReplacing(const VerifiedFolder& folder) {
    Turn turn;
    turn.folder = Descriptor{::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (turn.folder.fd >= 0 && !LockWait::exclusive(turn.folder.fd)) {
        turn.folder = Descriptor{};
    }
    turn.own = Descriptor{::openat(folder.descriptor(), SupportNames::turn,
                                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)};
    // Only a file of this user's that nobody else could ever open: one that was open to others may be held
    // by them through a descriptor they kept.
    struct stat info {};
    if (turn.own.fd >= 0 &&
        (::fstat(turn.own.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
         (info.st_mode & othersBits) != 0 || !LockWait::exclusive(turn.own.fd))) {
        turn.own = Descriptor{};
    }
    if (!turn.held()) {
        errno = EWOULDBLOCK;
    }
    return turn;
}

} // namespace SupportFolder

} // namespace vz
