#include "VoradezEdad/Platform/DirWalker.hpp"

#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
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

// A trailing "/" would make open() follow a link at the folder itself.
std::string withoutTrailingSlashes(const std::string& path) {
    return std::string(PathText::withoutTrailingSlashes(path));
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entries of one open folder, read straight from its descriptor: a directory stream would look at
// the folder once more, ask for its flags and allocate a buffer, for every folder of a walk.
class Listing {
public:
    void reset() noexcept {
        used_ = 0;
        at_ = 0;
    }

    // The next entry but "." and ".."; false at the end of the folder or on a read error (either way
    // there is nothing more to read).
    bool next(int fd, const char*& name, unsigned char& type) {
        for (;;) {
            if (at_ >= used_) {
                const ssize_t got = ::getdents64(fd, buffer_.get(), bufferBytes);
                if (got <= 0) {
                    reset();
                    return false;
                }
                used_ = static_cast<std::size_t>(got);
                at_ = 0;
            }
            const auto* item = reinterpret_cast<const struct dirent64*>(buffer_.get() + at_);
            at_ += item->d_reclen;
            if (!isDotOrDotDot(item->d_name)) {
                name = item->d_name;
                type = item->d_type;
                return true;
            }
        }
    }

private:
    static constexpr std::size_t bufferBytes = 32 * 1024;
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(bufferBytes);
    std::size_t used_ = 0;
    std::size_t at_ = 0;
};

// A folder met by the walk, to be entered once its parent's entries have all been met.
struct Subfolder {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// One folder of the walk. It either streams its entries from its open descriptor (`streaming`), or,
// once set aside, hands out the names it had left (`names`, last one first) through a descriptor that
// is opened again when needed (`fd`, -1 while set aside).
struct Level {
    int fd = -1;
    bool streaming = false;
    std::vector<std::string> names;
    std::size_t pathLength = 0; // the folder's own path is path[0, pathLength)
    dev_t device = 0;
    ino_t inode = 0;
    // Subfolders met and not entered yet (Order::afterTheFolder), the next one to enter last.
    std::vector<Subfolder> later;

    bool held() const noexcept { return fd >= 0; }
    int descriptor() const noexcept { return fd; }

    void close() noexcept {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }
};

class Walk {
public:
    // `anchor` and `rootName`: how the root is opened (and opened again), `rootName` relative to `anchor`.
    Walk(std::string root, const std::function<Step(const Entry&)>& visit, int maxDepth, Order order,
         int anchor, std::string rootName)
        : root_(std::move(root)), visit_(visit), maxDepth_(maxDepth), order_(order), anchor_(anchor),
          rootName_(std::move(rootName)) {}

    ~Walk() {
        for (Level& level : levels_) {
            level.close();
        }
    }

    bool run() {
        const int top = openFolderFd(anchor_, rootName_.c_str());
        struct stat own {};
        if (top >= 0 && Volumes::lookAtOpen(top, own, rootMount_) != 0) {
            ::close(top);
            return true;
        }
        if (top < 0 || !push(top, root_ == "/" ? 0 : root_.size(), own)) {
            return true;
        }
        // One path buffer for the whole walk: each entry's name is appended to its folder's path and
        // cut off again, so a walk over millions of entries allocates only when the deepest path grows.
        path_ = root_ == "/" ? std::string() : root_;
        path_.reserve(path_.size() + 1024);

        struct stat info {};
        Volumes::MountID mount;
        std::string name;
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (!level.held() && !reopen(levels_.size() - 1)) {
                pop(); // moved or replaced since it was set aside: nothing more of it is reachable
                continue;
            }
            if (!next(levels_.size() - 1, name)) {
                if (level.later.empty()) {
                    pop(); // end of the folder, or a read error: either way the walk goes on with the parent
                    continue;
                }
                // Every entry of the folder met: on to its subfolders, the last one met first.
                level.streaming = false;
                const Subfolder subfolder = std::move(level.later.back());
                level.later.pop_back();
                path_.resize(level.pathLength);
                path_ += '/';
                path_ += subfolder.name;
                enter(subfolder.name, subfolder.device, subfolder.inode);
                continue;
            }
            const int parentFd = level.descriptor();
            if (Volumes::lookAt(parentFd, name.c_str(), AT_SYMLINK_NOFOLLOW, info, mount) != 0) {
                continue; // vanished or unreadable: passed over
            }
            const std::size_t parentLength = level.pathLength;
            path_.resize(parentLength);
            path_ += '/';
            path_ += name;
            const int depth = static_cast<int>(levels_.size());
            const bool otherMount = !(mount == rootMount_);
            const Entry entry{path_, std::string_view(path_).substr(parentLength + 1), depth, info,
                              otherMount};
            const Step step = visit_(entry);
            if (step == Step::stop) {
                return false;
            }
            // A mount point is as far as the walk goes: what lies on another mount is not this tree's.
            if (step == Step::proceed && S_ISDIR(info.st_mode) && (maxDepth_ < 1 || depth < maxDepth_) &&
                !otherMount) {
                if (order_ == Order::afterTheFolder) {
                    level.later.push_back({name, info.st_dev, info.st_ino});
                } else {
                    enter(name, info.st_dev, info.st_ino);
                }
            }
        }
        return true;
    }

private:
    bool next(std::size_t index, std::string& name) {
        Level& level = levels_[index];
        if (level.streaming) {
            const char* listed = nullptr;
            unsigned char type = DT_UNKNOWN;
            if (!listings_[index].next(level.fd, listed, type)) {
                return false;
            }
            name = listed;
            return true;
        }
        if (level.names.empty()) {
            return false;
        }
        name = std::move(level.names.back());
        level.names.pop_back();
        return true;
    }

    // Opens the folder `name` of the current level, met as the file `device`, `inode` (path_ its path), and
    // makes it the current level.
    void enter(const std::string& name, dev_t device, ino_t inode) {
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
        Volumes::MountID mount;
        // O_NOFOLLOW: a folder swapped for a link since the look is not entered; nor one swapped for another,
        // nor the same folder mounted over itself meanwhile.
        if (Volumes::lookAtOpen(fd, opened, mount) != 0 || opened.st_dev != device ||
            opened.st_ino != inode || !(mount == rootMount_)) {
            ::close(fd);
            return;
        }
        push(fd, path_.size(), opened);
    }

    // `own`: the folder's attributes, as its descriptor gave them.
    bool push(int fd, std::size_t pathLength, const struct stat& own) {
        if (!S_ISDIR(own.st_mode)) {
            ::close(fd);
            return false;
        }
        Level level;
        level.fd = fd;
        level.streaming = true;
        level.pathLength = pathLength;
        level.device = own.st_dev;
        level.inode = own.st_ino;
        levels_.push_back(std::move(level));
        // One listing buffer per depth, used by every folder the walk opens at that depth.
        if (listings_.size() < levels_.size()) {
            listings_.emplace_back();
        }
        listings_[levels_.size() - 1].reset();
        return true;
    }

    // Reads what is left of a level's listing and gives back its descriptor.
    void setAside(std::size_t index) {
        Level& level = levels_[index];
        if (level.streaming) {
            std::vector<std::string> rest;
            const char* name = nullptr;
            unsigned char type = DT_UNKNOWN;
            while (listings_[index].next(level.fd, name, type)) {
                rest.emplace_back(name);
            }
            level.names.assign(rest.rbegin(), rest.rend());
            level.streaming = false;
        }
        level.close();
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
                setAside(i);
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
                k == 0 ? rootName_
                       : path_.substr(levels_[k - 1].pathLength + 1,
                                      levels_[k].pathLength - levels_[k - 1].pathLength - 1);
            const int child = openFolderFd(k == 0 ? anchor_ : fd, name.c_str());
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
    Order order_;
    int anchor_;
    std::string rootName_;
    std::string path_;
    std::vector<Level> levels_;
    Volumes::MountID rootMount_;
    std::vector<Listing> listings_;
};

} // namespace

bool list(const std::string& folder, const std::function<void(std::string_view name, Kind kind)>& visit) {
    const std::string path = withoutTrailingSlashes(folder);
    const int fd = path.empty() ? -1 : openFolderFd(AT_FDCWD, path.c_str());
    if (fd < 0) {
        return false;
    }
    // Closed however the visits end.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd,
                                                                  [](const int* open) { ::close(*open); });
    Listing listing;
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (listing.next(fd, name, type)) {
        Kind kind = Kind::unknown;
        switch (type) {
        case DT_DIR:
            kind = Kind::folder;
            break;
        case DT_LNK:
            kind = Kind::link;
            break;
        case DT_REG:
            kind = Kind::file;
            break;
        case DT_UNKNOWN:
            break;
        default:
            kind = Kind::other;
            break;
        }
        visit(name, kind);
    }
    return true;
}

bool walk(const std::string& root, const std::function<Step(const Entry&)>& visit, int maxDepth,
          Order order) {
    if (root.empty()) {
        return true;
    }
    std::string top = withoutTrailingSlashes(root);
    std::string name = top;
    return Walk(std::move(top), visit, maxDepth, order, AT_FDCWD, std::move(name)).run();
}

int openFolderAs(int folder, const std::string& name, dev_t device, ino_t inode) {
    const int fd = name.empty() ? -1 : openFolderFd(folder, withoutTrailingSlashes(name).c_str());
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_dev != device || info.st_ino != inode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool walkOpen(int folder, const std::string& root, const std::function<Step(const Entry&)>& visit,
              int maxDepth) {
    if (folder < 0) {
        return true;
    }
    // "." of the folder: an open of its own, reading from the start whatever the caller's descriptor read.
    return Walk(withoutTrailingSlashes(root), visit, maxDepth, Order::asMet, folder, ".").run();
}

} // namespace vz::DirWalker
