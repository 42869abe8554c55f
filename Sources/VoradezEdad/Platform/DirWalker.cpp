#include "VoradezEdad/Platform/DirWalker.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vz::DirWalker {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One open folder of the walk: its stream and the length of its own path in the shared path buffer.
struct Level {
    DIR* dir;
    std::size_t pathLength;
};

// Closes every folder still open, also when `visit` throws.
struct OpenLevels {
    std::vector<Level> levels;
    ~OpenLevels() {
        for (const Level& level : levels) {
            ::closedir(level.dir);
        }
    }
    void pop() {
        ::closedir(levels.back().dir);
        levels.pop_back();
    }
};

DIR* openFolder(int parent, const char* name) {
    // Listing a folder must not make it look recently used: the scanners judge age by access dates.
    int fd = -1;
#ifdef O_NOATIME
    fd = ::openat(parent, name, kOpenFlags | O_NOATIME); // refused for folders of other owners
    if (fd < 0 && errno == EPERM)
#endif
        fd = ::openat(parent, name, kOpenFlags);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
    }
    return dir;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

bool walk(const std::string& root, const std::function<Step(const Entry&)>& visit, int maxDepth) {
    if (root.empty()) {
        return true;
    }
    // One path buffer for the whole walk: each entry's name is appended to its folder's path and cut
    // off again, so a walk over millions of entries allocates only when the deepest path grows.
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back(); // a trailing "/" would make open() follow a link at the root
    }
    OpenLevels open;
    DIR* top = openFolder(AT_FDCWD, path.c_str());
    if (top == nullptr) {
        return true;
    }
    if (path == "/") {
        path.clear();
    }
    path.reserve(path.size() + 1024);
    open.levels.push_back({top, path.size()});

    struct stat info {};
    while (!open.levels.empty()) {
        const Level level = open.levels.back();
        errno = 0;
        const dirent* item = ::readdir(level.dir);
        if (item == nullptr) {
            // End of the folder, or a read error: either way the walk goes on with the parent.
            open.pop();
            continue;
        }
        const char* name = item->d_name;
        if (isDotOrDotDot(name)) {
            continue;
        }
        const int parentFd = ::dirfd(level.dir);
        if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // vanished or unreadable: passed over
        }
        path.resize(level.pathLength);
        path += '/';
        path.append(name);
        const int depth = static_cast<int>(open.levels.size());
        const Entry entry{path, std::string_view(path).substr(level.pathLength + 1), depth, info};
        const Step step = visit(entry);
        if (step == Step::stop) {
            return false;
        }
        if (step == Step::proceed && S_ISDIR(info.st_mode) && (maxDepth < 1 || depth < maxDepth)) {
            // O_NOFOLLOW: a folder swapped for a link since fstatat is not entered.
            if (DIR* child = openFolder(parentFd, name)) {
                open.levels.push_back({child, path.size()});
            }
        }
    }
    return true;
}

} // namespace vz::DirWalker
