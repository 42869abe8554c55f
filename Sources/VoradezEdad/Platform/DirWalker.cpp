#include "VoradezEdad/Platform/DirWalker.hpp"

#include "VoradezEdad/Platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vz::DirWalker {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders kept open at once. A tree deeper than this would otherwise hold one descriptor per level and
// run out under a low descriptor limit, measuring the rest of the tree as empty without a word; the
// shallower folders are set aside instead (their remaining names read into memory) and opened again,
// level by level and never through a link, when the walk comes back to them.
constexpr std::size_t kHeldFolders = 16;

int openFolderFd(int parent, const char* name) {
    // Listing a folder must not make it look recently used: the scanners judge age by access dates.
    int fd = -1;
#ifdef O_NOATIME
    fd = ::openat(parent, name, kOpenFlags | O_NOATIME); // refused for folders of other owners
    if (fd < 0 && errno == EPERM)
#endif
        fd = ::openat(parent, name, kOpenFlags);
    return fd;
}

bool outOfDescriptors() noexcept {
    return errno == EMFILE || errno == ENFILE;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One folder of the walk. It either streams its entries from an open folder (`dir`), or, once set
// aside, hands out the names it had left (`names`, last one first) through a descriptor that is opened
// again when needed (`fd`, -1 while set aside).
struct Level {
    DIR* dir = nullptr;
    int fd = -1;
    std::vector<std::string> names;
    std::size_t pathLength = 0; // the folder's own path is path[0, pathLength)
    dev_t device = 0;
    ino_t inode = 0;

    bool held() const noexcept { return dir != nullptr || fd >= 0; }
    int descriptor() const noexcept { return dir != nullptr ? ::dirfd(dir) : fd; }

    void close() noexcept {
        if (dir != nullptr) {
            ::closedir(dir);
            dir = nullptr;
        } else if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }

    // Reads what is left of the listing and gives back the descriptor.
    void setAside() {
        if (dir != nullptr) {
            std::vector<std::string> rest;
            while (const dirent* item = ::readdir(dir)) {
                if (!isDotOrDotDot(item->d_name)) {
                    rest.emplace_back(item->d_name);
                }
            }
            names.assign(rest.rbegin(), rest.rend());
        }
        close();
    }
};

class Walk {
public:
    Walk(std::string root, const std::function<Step(const Entry&)>& visit, int maxDepth)
        : root_(std::move(root)), visit_(visit), maxDepth_(maxDepth) {}

    ~Walk() {
        for (Level& level : levels_) {
            level.close();
        }
    }

    bool run() {
        const int top = openFolderFd(AT_FDCWD, root_.c_str());
        if (top < 0 || !push(top, root_ == "/" ? 0 : root_.size())) {
            return true;
        }
        // One path buffer for the whole walk: each entry's name is appended to its folder's path and
        // cut off again, so a walk over millions of entries allocates only when the deepest path grows.
        path_ = root_ == "/" ? std::string() : root_;
        path_.reserve(path_.size() + 1024);

        struct stat info {};
        std::string name;
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (!level.held() && !reopen(levels_.size() - 1)) {
                pop(); // moved or replaced since it was set aside: nothing more of it is reachable
                continue;
            }
            if (!next(level, name)) {
                pop(); // end of the folder, or a read error: either way the walk goes on with the parent
                continue;
            }
            const int parentFd = level.descriptor();
            if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue; // vanished or unreadable: passed over
            }
            const std::size_t parentLength = level.pathLength;
            path_.resize(parentLength);
            path_ += '/';
            path_ += name;
            const int depth = static_cast<int>(levels_.size());
            const Entry entry{path_, std::string_view(path_).substr(parentLength + 1), depth, info};
            const Step step = visit_(entry);
            if (step == Step::stop) {
                return false;
            }
            // A mount point is as far as the walk goes: what lies on another volume is not this tree's.
            if (step == Step::proceed && S_ISDIR(info.st_mode) && (maxDepth_ < 1 || depth < maxDepth_) &&
                Volumes::deviceOf(info) == rootDevice_) {
                enter(name, info);
            }
        }
        return true;
    }

private:
    bool next(Level& level, std::string& name) {
        if (level.dir != nullptr) {
            errno = 0;
            for (const dirent* item = ::readdir(level.dir); item != nullptr; item = ::readdir(level.dir)) {
                if (!isDotOrDotDot(item->d_name)) {
                    name = item->d_name;
                    return true;
                }
            }
            return false;
        }
        if (level.names.empty()) {
            return false;
        }
        name = std::move(level.names.back());
        level.names.pop_back();
        return true;
    }

    // Opens the folder just visited and makes it the current level.
    void enter(const std::string& name, const struct stat& info) {
        makeRoomFor(1);
        int fd = openFolderFd(levels_.back().descriptor(), name.c_str());
        if (fd < 0 && outOfDescriptors()) {
            // Other work of the process holds descriptors too: keep only the current folder open.
            makeRoomFor(kHeldFolders);
            fd = openFolderFd(levels_.back().descriptor(), name.c_str());
        }
        if (fd < 0) {
            return;
        }
        struct stat opened {};
        // O_NOFOLLOW: a folder swapped for a link since fstatat is not entered; nor one swapped for another.
        if (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            ::close(fd);
            return;
        }
        push(fd, path_.size());
    }

    bool push(int fd, std::size_t pathLength) {
        struct stat own {};
        DIR* dir = ::fstat(fd, &own) == 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            ::close(fd);
            return false;
        }
        Level level;
        level.dir = dir;
        level.pathLength = pathLength;
        level.device = own.st_dev;
        level.inode = own.st_ino;
        if (levels_.empty()) {
            rootDevice_ = Volumes::deviceOf(own);
        }
        levels_.push_back(std::move(level));
        return true;
    }

    void pop() {
        levels_.back().close();
        levels_.pop_back();
    }

    // Sets aside the shallowest held folders (never the current one) until `count` more may be opened
    // within the limit.
    void makeRoomFor(std::size_t count) {
        std::size_t held = 0;
        for (const Level& level : levels_) {
            held += level.held() ? 1 : 0;
        }
        for (std::size_t i = 0; i + 1 < levels_.size() && held + count > kHeldFolders; ++i) {
            if (levels_[i].held()) {
                levels_[i].setAside();
                --held;
            }
        }
    }

    // Opens a set-aside folder again from its nearest open ancestor (or the root's path), one name at a
    // time and never through a link, and checks that each folder on the way is the one the walk left.
    bool reopen(std::size_t index) {
        makeRoomFor(1);
        std::size_t from = index;
        while (from > 0 && !levels_[from - 1].held()) {
            --from;
        }
        int fd = from == 0 ? -1 : levels_[from - 1].descriptor();
        bool owned = false; // whether `fd` is one of ours to close
        for (std::size_t k = from; k <= index; ++k) {
            const std::string name =
                k == 0 ? root_
                       : path_.substr(levels_[k - 1].pathLength + 1,
                                      levels_[k].pathLength - levels_[k - 1].pathLength - 1);
            const int child = openFolderFd(k == 0 ? AT_FDCWD : fd, name.c_str());
            if (owned) {
                ::close(fd);
            }
            struct stat info {};
            if (child < 0 || ::fstat(child, &info) != 0 || info.st_dev != levels_[k].device ||
                info.st_ino != levels_[k].inode) {
                if (child >= 0) {
                    ::close(child);
                }
                return false;
            }
            fd = child;
            owned = true;
        }
        levels_[index].fd = fd;
        return true;
    }

    std::string root_;
    const std::function<Step(const Entry&)>& visit_;
    int maxDepth_;
    std::string path_;
    std::vector<Level> levels_;
    std::uint64_t rootDevice_ = 0;
};

} // namespace

bool walk(const std::string& root, const std::function<Step(const Entry&)>& visit, int maxDepth) {
    if (root.empty()) {
        return true;
    }
    std::string top = root;
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back(); // a trailing "/" would make open() follow a link at the root
    }
    return Walk(std::move(top), visit, maxDepth).run();
}

} // namespace vz::DirWalker
