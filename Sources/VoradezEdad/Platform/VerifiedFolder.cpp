#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/StepJournal.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace vz {

namespace {

// A folder on the way is only passed through: search rights are enough, as for a path.
#ifdef O_PATH
constexpr int wayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int wayFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
// A folder whose items are looked at is reached as stat reaches it, links and all.
#ifdef O_PATH
constexpr int folderLookFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folderLookFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// A folder being emptied is listed.
constexpr int listFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

TestSeam<VerifiedFolder::Hook>& folderHook() {
    static TestSeam<VerifiedFolder::Hook> hook;
    return hook;
}
std::atomic<bool> hookSet{false};
TestSeam<VerifiedFolder::Hook>& takenHook() {
    static TestSeam<VerifiedFolder::Hook> hook;
    return hook;
}
std::atomic<bool> takenHookSet{false};

void callHook(TestSeam<VerifiedFolder::Hook>& seam, const std::atomic<bool>& set, const std::string& path) {
    if (!set.load(std::memory_order_relaxed)) {
        return;
    }
    const VerifiedFolder::Hook hook = seam.get();
    if (hook) {
        hook(path);
    }
}

void callHook(const std::string& path) {
    callHook(folderHook(), hookSet, path);
}

void callTakenHook(const std::string& path) {
    callHook(takenHook(), takenHookSet, path);
}

// A refusal for lack of rights in one folder of a tree: that folder is named, since it is its permissions,
// not the item's, that keep what is in it.
std::string permissionSentence(const std::string& folder) {
    return "Couldn\u2019t remove what is in " + Text::curlyQuoted(folder) + ": permission denied.";
}

std::string holdsMountSentence(const std::string& name) {
    return Text::curlyQuoted(name) + " was left in place: another volume is mounted inside it.";
}

// Takes the entry `name` aside within its folder, to a private name no other program uses, so that what
// is looked at next is what the act holds. Before the rename, `record` writes the step down (when the
// journal is kept), so that a remover killed before it has looked has the entry put back at the next
// start. Returns 0 or the errno (ENOENT: nothing was at `name`); throws Error when the step could not be
// written down.
template <typename Record>
int takeAside(int folder, const std::string& name, std::string& aside, Record&& record) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        aside = StepJournal::asideName();
        record(aside);
        if (const int error = FileOps::renameNoReplaceAt(folder, name, folder, aside); error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

// Puts an entry taken to `taken` in `from` back under `name` in `home`, never over what came there
// meanwhile: then beside it, as "name 2", "name 3" ... 0 with the name it has in `back`, or the errno.
int putBackAs(int from, const std::string& taken, int home, const std::string& name, std::string& back) {
    for (int n = 1; n < 100; ++n) {
        back = numberedName(name, n);
        const int error = FileOps::renameNoReplaceAt(from, taken, home, back);
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

// The same, returning `why`, saying where the entry is when it is not back under its own name.
std::string putBack(int from, const std::string& taken, int home, const std::string& name,
                    const std::string& why) {
    std::string back;
    if (putBackAs(from, taken, home, name, back) != 0) {
        return why + " It could not be put back and is now " + Text::curlyQuoted(taken) + ".";
    }
    return back == name
               ? why
               : why + " Its name was taken meanwhile, so it is now " + Text::curlyQuoted(back) + ".";
}

// Whether the entry is the root of a mount other than `mount` (which no rename moves).
bool isMountPoint(int folder, const std::string& name, const Volumes::MountID& mount) {
    struct stat info {};
    Volumes::MountID its;
    return Volumes::lookAt(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, info, its) == 0 && !(its == mount);
}

// Bytes that leave the disk when this name goes: a file no other name holds, or a link itself.
std::int64_t bytesFreedByUnlinking(const struct stat& info) noexcept {
    if (S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink <= 1)) {
        return saturatingMul(static_cast<std::int64_t>(info.st_blocks), 512);
    }
    return 0;
}
// Bytes that stay on the disk when this name goes, held by another name of the file.
std::int64_t bytesKeptByOtherNames(const struct stat& info) noexcept {
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
        return saturatingMul(static_cast<std::int64_t>(info.st_blocks), 512);
    }
    return 0;
}

// The failed call's errno, read before anything else can change it.
[[noreturn]] void failWithErrno(const char* verb, const std::string& path) {
    const int error = errno;
    throw Error(FileOps::errorSentence(verb, path, error), error);
}

// The same for a path spelled out only now, after the errno is read.
template <typename Spell>
[[noreturn]] void failWithErrno(const char* verb, const Spell& spell) {
    const int error = errno;
    throw Error(FileOps::errorSentence(verb, spell(), error), error);
}

bool isLinkOrNotFolder(int error) noexcept {
    return error == ELOOP || error == ENOTDIR || error == EMLINK;
}

using Stop = WayStop;

struct WayEnd {
    Stop stop = Stop::none;
    int error = 0;
    int fd = -1;
    struct stat info {};
};

// From `start` (not closed) down `way`, one component at a time; every folder reached must lie on
// `mount` (any mount, when null). ".." never appears in a way the engine builds, and is refused rather than
// climbed.
WayEnd walkDown(int start, const Volumes::MountID* mount, std::string_view way) {
    WayEnd end;
    Descriptor current{::openat(start, ".", wayFlags)};
    if (current.fd < 0) {
        end.stop = Stop::refused;
        end.error = errno;
        return end;
    }
    while (!way.empty()) {
        const std::size_t slash = way.find('/');
        const std::string part(way.substr(0, slash));
        way = slash == std::string_view::npos ? std::string_view() : way.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            end.stop = Stop::link;
            return end;
        }
        Descriptor next{::openat(current.fd, part.c_str(), wayFlags)};
        if (next.fd < 0) {
            end.error = errno;
            end.stop = end.error == ENOENT            ? Stop::missing
                       : isLinkOrNotFolder(end.error) ? Stop::link
                                                      : Stop::refused;
            return end;
        }
        struct stat info {};
        Volumes::MountID reached;
        if (Volumes::lookAtOpen(next.fd, info, reached) != 0) {
            end.stop = Stop::refused;
            end.error = errno;
            return end;
        }
        if (mount != nullptr && !(reached == *mount)) {
            end.stop = Stop::otherVolume;
            return end;
        }
        ::close(current.release());
        current.fd = next.release();
    }
    if (::fstat(current.fd, &end.info) != 0) {
        end.stop = Stop::refused;
        end.error = errno;
        return end;
    }
    end.fd = current.release();
    return end;
}

// The error a stopped walk is for an item named `name` at `path`.
Error wayError(const WayEnd& end, const std::string& name, const std::string& path) {
    switch (end.stop) {
    case Stop::missing:
        return Error(FileOps::errorSentence("reach", path, ENOENT), ENOENT);
    case Stop::link:
        return Error(VerifiedFolder::wayChangedSentence(name));
    case Stop::otherVolume:
        return Error(VerifiedFolder::otherVolumeSentence(name));
    default:
        return Error(FileOps::errorSentence("reach", path, end.error), end.error);
    }
}

// Empties and removes one folder tree below an open folder, depth first, without following a link or
// leaving `mount`.
class TreeRemoval {
public:
    TreeRemoval(const Volumes::MountID& mount, std::string top) : mount_(mount), top_(std::move(top)) {}

    RemovalResult run(int parent, const std::string& name, const struct stat& expected) {
        RemovalResult result;
        const int fd = ::openat(parent, name.c_str(), listFlags);
        if (fd < 0) {
            return failedToOpen(errno);
        }
        struct stat opened {};
        Volumes::MountID mount;
        if (Volumes::lookAtOpen(fd, opened, mount) != 0 || !(FileID::of(opened) == FileID::of(expected))) {
            ::close(fd);
            return refused(VerifiedFolder::changedSentence(top_), 0);
        }
        if (!(mount == mount_)) { // mounted over since the look: what shows there now is not the item's
            ::close(fd);
            return refused(VerifiedFolder::otherVolumeSentence(top_), EXDEV);
        }
        if (!push(fd, name)) {
            const int error = errno;
            return refused(FileOps::errorSentence("remove", top_, error), error);
        }
        bool topRemoved = false;
        while (!levels_.empty()) {
            Level& level = levels_.back();
            errno = 0;
            const dirent* entry = ::readdir(level.dir);
            if (entry == nullptr) {
                if (const int error = errno; error != 0) {
                    noteIn(relative(), relative(), error);
                    level.kept = true;
                }
                topRemoved = finishLevel(parent) || topRemoved;
                continue;
            }
            const char* child = entry->d_name;
            if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) {
                continue;
            }
            handle(level, child);
        }
        result.bytesRemoved = bytes_;
        result.bytesStillLinked = linked_;
        if (topRemoved) {
            result.outcome = RemovalResult::Outcome::removed;
        } else if (!reason_.empty()) {
            result.outcome = RemovalResult::Outcome::refused;
            result.reason = reason_;
            result.error = error_;
        } else {
            result.outcome = RemovalResult::Outcome::gone; // another remover took the folder itself
        }
        return result;
    }

    ~TreeRemoval() {
        for (Level& level : levels_) {
            ::closedir(level.dir);
        }
    }

private:
    struct Level {
        DIR* dir = nullptr;
        std::string name;  // in its parent
        bool kept = false; // something in it stays, so it stays too
    };

    static RemovalResult refused(std::string reason, int error) {
        RemovalResult result;
        result.reason = std::move(reason);
        result.error = error;
        return result;
    }

    RemovalResult failedToOpen(int error) const {
        if (error == ENOENT) {
            RemovalResult gone;
            gone.outcome = RemovalResult::Outcome::gone;
            return gone;
        }
        if (isLinkOrNotFolder(error)) {
            return refused(VerifiedFolder::changedSentence(top_), 0);
        }
        return refused(error == EACCES ? permissionSentence(top_)
                                       : FileOps::errorSentence("remove", top_, error),
                       error);
    }

    bool push(int fd, const std::string& name) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return false;
        }
        levels_.push_back(Level{dir, name, false});
        return true;
    }

    // The path of the current folder from the item's own name: "com.app/data".
    std::string relative(const char* child = nullptr) const {
        std::string out = top_;
        for (std::size_t i = 1; i < levels_.size(); ++i) {
            out += "/" + levels_[i].name;
        }
        if (child != nullptr) {
            out += "/";
            out += child;
        }
        return out;
    }

    // A refusal met in `folder` (from the item's own name) at its entry `entry`: lack of rights there is
    // the folder's, other errors are the entry's own.
    void noteIn(const std::string& folder, const std::string& entry, int error) {
        note(error == EACCES ? permissionSentence(folder) : FileOps::errorSentence("remove", entry, error),
             error);
    }

    // The first reason something stays is the one told.
    void note(std::string reason, int error) {
        if (reason_.empty()) {
            reason_ = std::move(reason);
            error_ = error;
        }
    }

    void handle(Level& level, const char* child) {
        const int folder = ::dirfd(level.dir);
        struct stat info {};
        Volumes::MountID mount;
        if (Volumes::lookAt(folder, child, AT_SYMLINK_NOFOLLOW, info, mount) != 0) {
            if (const int error = errno; error != ENOENT) {
                noteIn(relative(), relative(child), error);
                level.kept = true;
            }
            return;
        }
        if (!(mount == mount_)) {
            note(VerifiedFolder::mountInsideSentence(top_, relative(child)), EXDEV);
            level.kept = true;
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            if (::unlinkat(folder, child, 0) == 0) {
                bytes_ = saturatingAdd(bytes_, bytesFreedByUnlinking(info));
                linked_ = saturatingAdd(linked_, bytesKeptByOtherNames(info));
            } else if (const int error = errno; error != ENOENT) {
                noteIn(relative(), relative(child), error);
                level.kept = true;
            }
            return;
        }
        const int fd = ::openat(folder, child, listFlags);
        if (fd < 0) {
            if (const int error = errno; isLinkOrNotFolder(error)) {
                note(VerifiedFolder::changedSentence(top_), 0);
                level.kept = true;
            } else if (error != ENOENT) {
                noteIn(relative(child), relative(child), error); // the folder that cannot be listed
                level.kept = true;
            }
            return;
        }
        struct stat opened {};
        Volumes::MountID reached;
        // Swapped for another folder between the look and the open, or mounted over: not the folder that
        // was looked at.
        if (Volumes::lookAtOpen(fd, opened, reached) != 0 || !(FileID::of(opened) == FileID::of(info)) ||
            !(reached == mount_)) {
            ::close(fd);
            note(VerifiedFolder::changedSentence(top_), 0);
            level.kept = true;
            return;
        }
        const std::string name = child;
        if (!push(fd, name)) {
            const int error = errno;
            note(FileOps::errorSentence("remove", relative(name.c_str()), error), error);
            level.kept = true;
        }
    }

    // Closes the current folder and removes it from its parent unless something in it stays; true when
    // that was the item itself.
    bool finishLevel(int itemParent) {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        ::closedir(done.dir);
        const bool isTop = levels_.empty();
        const int parent = isTop ? itemParent : ::dirfd(levels_.back().dir);
        if (done.kept) {
            if (!isTop) {
                levels_.back().kept = true;
            }
            return false;
        }
        if (::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) == 0) {
            return isTop;
        }
        if (const int error = errno; error != ENOENT && isTop) {
            note(FileOps::errorSentence("remove", top_, error), error);
        } else if (error != ENOENT) {
            noteIn(relative(), relative(done.name.c_str()), error);
            if (!isTop) {
                levels_.back().kept = true;
            }
        }
        return false;
    }

    const Volumes::MountID mount_;
    const std::string top_;
    std::vector<Level> levels_;
    std::int64_t bytes_ = 0;
    std::int64_t linked_ = 0;
    std::string reason_;
    int error_ = 0;
};

} // namespace

FileID FileID::of(const struct stat& info) noexcept {
    return FileID{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string ItemPlace::folder() const {
    return PathText::join(root, way);
}

std::string ItemPlace::path() const {
    // join(join(root, way), name), built at once.
    const std::string_view base = PathText::withoutTrailingSlashes(root);
    std::string out;
    out.reserve(base.size() + way.size() + name.size() + 2);
    out += base;
    for (std::string_view part : {std::string_view(way), std::string_view(name)}) {
        while (!part.empty() && part.front() == '/') {
            part.remove_prefix(1);
        }
        if (part.empty()) {
            continue;
        }
        if (!out.empty() && out.back() != '/') {
            out += '/';
        }
        out += part;
    }
    return out;
}

bool ItemPlace::isIn(std::string_view folder) const noexcept {
    // As join puts them together, without building the path.
    std::string_view part = way;
    while (!part.empty() && part.front() == '/') {
        part.remove_prefix(1);
    }
    const std::string_view base = PathText::withoutTrailingSlashes(root);
    if (part.empty()) {
        return folder == base;
    }
    const std::size_t gap = !base.empty() && base.back() != '/' ? 1 : 0;
    return folder.size() == base.size() + gap + part.size() && folder.starts_with(base) &&
           (gap == 0 || folder[base.size()] == '/') && folder.ends_with(part);
}

std::optional<FileID> FolderLooks::of(std::string_view folder) {
    if (const auto found = known_.find(folder); found != known_.end()) {
        return found->second;
    }
    std::string name(folder);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return known_.emplace(std::move(name), FileID::of(info)).first->second;
}

std::optional<FileID> FolderLooks::lookIn(std::string_view folder, const std::string& path,
                                          const std::string& name, struct stat& item) {
    if (held_ < 0 || heldPath_ != folder) {
        forgetHeld();
        std::string opened(folder);
        // Reached as stat reaches it; search rights are enough where the system can open it for that.
        const int fd = ::open(opened.c_str(), folderLookFlags);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            // Looked at by its path instead, as a folder that cannot be opened here can still be.
            if (::lstat(path.c_str(), &item) != 0) {
                return std::nullopt;
            }
            return of(folder);
        }
        held_ = fd;
        heldID_ = FileID::of(info);
        known_.insert_or_assign(opened, heldID_);
        heldPath_ = std::move(opened);
    }
    if (::fstatat(held_, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return heldID_;
}

void FolderLooks::forget() noexcept {
    known_.clear();
    forgetHeld();
}

void FolderLooks::forgetHeld() noexcept {
    if (held_ >= 0) {
        ::close(held_);
        held_ = -1;
    }
    heldPath_.clear();
}

std::optional<ItemPlace> ItemPlace::look(const std::string& root, const std::string& path,
                                         FolderLooks* folders) {
    std::string_view rest;
    if (root == "/") {
        rest = std::string_view(path).substr(path.empty() ? 0 : 1);
    } else if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
               path[root.size()] == '/') {
        rest = std::string_view(path).substr(root.size() + 1);
    } else {
        return std::nullopt;
    }
    if (path.empty() || path.front() != '/' || rest.empty() || rest.back() == '/') {
        return std::nullopt;
    }
    ItemPlace place;
    place.root = root;
    const std::size_t slash = rest.rfind('/');
    place.way = slash == std::string_view::npos ? std::string() : std::string(rest.substr(0, slash));
    place.name = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    if (place.name == "." || place.name == "..") {
        return std::nullopt;
    }
    struct stat item {};
    std::optional<FileID> folderID;
    if (folders != nullptr) {
        folderID = folders->lookIn(PathText::parentView(path), path, place.name, item);
    } else if (::lstat(path.c_str(), &item) == 0) {
        FolderLooks once;
        folderID = once.of(PathText::parentView(path));
    }
    if (!folderID) {
        return std::nullopt;
    }
    place.folderID = *folderID;
    place.itemID = FileID::of(item);
    place.type = item.st_mode & S_IFMT;
    place.ownBytes = saturatingMul(static_cast<std::int64_t>(item.st_blocks), 512);
    place.length = static_cast<std::int64_t>(item.st_size);
    place.modified = item.st_mtim;
    return place;
}

VerifiedFolder::VerifiedFolder(int fd, const struct stat& info, const Volumes::MountID& mount,
                               std::string path) noexcept
    : fd_(fd), id_(FileID::of(info)), owner_(info.st_uid), mount_(mount), path_(std::move(path)) {}

VerifiedFolder::~VerifiedFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

VerifiedFolder::VerifiedFolder(VerifiedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), id_(other.id_), owner_(other.owner_), mount_(other.mount_),
      path_(std::move(other.path_)), birth_(other.birth_.load(std::memory_order_relaxed)) {}

VerifiedFolder& VerifiedFolder::operator=(VerifiedFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        id_ = other.id_;
        owner_ = other.owner_;
        mount_ = other.mount_;
        path_ = std::move(other.path_);
        birth_.store(other.birth_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
}

// Looked at once, when the first step in the folder is written down: most folders never need it.
std::uint64_t VerifiedFolder::birth() const noexcept {
    constexpr std::uint64_t known = std::uint64_t{1} << 63; // no birth time in ns reaches it
    std::uint64_t held = birth_.load(std::memory_order_relaxed);
    if ((held & known) == 0) {
        held = Volumes::birthOf(fd_) | known;
        birth_.store(held, std::memory_order_relaxed);
    }
    return held & ~known;
}

bool VerifiedFolder::belongsToAnotherUser() const noexcept {
    // Asked afresh: a process may change whom it acts as (a child that drops root).
    return owner_ != ::geteuid();
}

std::string VerifiedFolder::otherVolumeSentence(const std::string& name) {
    return Text::curlyQuoted(name) + " was left in place: it lies on another volume.";
}

std::string VerifiedFolder::mountInsideSentence(const std::string& name, const std::string& inside) {
    return Text::curlyQuoted(name) + " was not removed entirely: " + Text::curlyQuoted(inside) +
           " is another volume, left in place.";
}

std::string VerifiedFolder::changedSentence(const std::string& name) {
    return Text::curlyQuoted(name) + " was left in place: it changed since it was checked.";
}

std::string VerifiedFolder::wayChangedSentence(const std::string& name) {
    return Text::curlyQuoted(name) +
           " was left in place: a folder on its way changed since it was checked, or is a link.";
}

void VerifiedFolder::setHookForTesting(Hook hook) {
    folderHook().change([&](Hook& held) {
        hookSet.store(static_cast<bool>(hook));
        held = std::move(hook);
    });
}

void VerifiedFolder::setTakenHookForTesting(Hook hook) {
    takenHook().change([&](Hook& held) {
        takenHookSet.store(static_cast<bool>(hook));
        held = std::move(hook);
    });
}

std::string VerifiedFolder::bringBack(const std::string& taken, const VerifiedFolder& home,
                                      const std::string& name) const {
    std::string back;
    if (const int error = putBackAs(fd_, taken, home.fd_, name, back); error != 0) {
        throw Error(FileOps::errorSentence("put back", PathText::join(home.path_, name), error), error);
    }
    return back;
}

VerifiedFolder VerifiedFolder::openRoot(const std::string& root) {
    const auto resolved = PathText::resolveLinks(root);
    if (!resolved || resolved->empty() || resolved->front() != '/') {
        const int error = resolved ? EINVAL : errno;
        throw Error(FileOps::errorSentence("open", root, error), error);
    }
    Descriptor top{::open("/", wayFlags)};
    if (top.fd < 0) {
        failWithErrno("open", root);
    }
    struct stat info {};
    if (::fstat(top.fd, &info) != 0) {
        failWithErrno("open", root);
    }
    // Below "/" the volume may change (the home on a volume of its own): the root's own is what counts.
    std::string_view way(*resolved);
    while (!way.empty()) {
        const std::size_t slash = way.find('/');
        const std::string part(way.substr(0, slash));
        way = slash == std::string_view::npos ? std::string_view() : way.substr(slash + 1);
        if (part.empty()) {
            continue;
        }
        Descriptor next{::openat(top.fd, part.c_str(), wayFlags)};
        if (next.fd < 0) {
            const int error = errno;
            throw Error(FileOps::errorSentence("open", root, error), isLinkOrNotFolder(error) ? 0 : error);
        }
        ::close(top.release());
        top.fd = next.release();
    }
    Volumes::MountID mount;
    if (Volumes::lookAtOpen(top.fd, info, mount) != 0) {
        failWithErrno("open", root);
    }
    return VerifiedFolder(top.release(), info, mount, root);
}

VerifiedFolder VerifiedFolder::openBelow(const std::string& way) const {
    const std::string path = PathText::join(path_, way);
    WayEnd end = walkDown(fd_, &mount_, way);
    if (end.stop != Stop::none) {
        throw wayError(end, PathText::lastComponent(path), path);
    }
    return VerifiedFolder(end.fd, end.info, mount_, path);
}

FolderReach VerifiedFolder::reachBelow(const std::string& way) const {
    FolderReach reach;
    WayEnd end = walkDown(fd_, &mount_, way);
    reach.stop = end.stop;
    reach.error = end.error;
    if (end.stop == Stop::none) {
        reach.folder = VerifiedFolder(end.fd, end.info, mount_, PathText::join(path_, way));
    }
    return reach;
}

FolderReach VerifiedFolder::reachPath(const std::string& path) {
    FolderReach reach;
    const auto resolved = PathText::resolveLinks(path);
    if (!resolved) {
        reach.stop = errno == EACCES || errno == EPERM || errno == EIO ? Stop::refused : Stop::missing;
        reach.error = errno;
        return reach;
    }
    Descriptor top{::open("/", wayFlags)};
    if (resolved->empty() || resolved->front() != '/' || top.fd < 0) {
        reach.stop = Stop::refused;
        reach.error = top.fd < 0 ? errno : EINVAL;
        return reach;
    }
    WayEnd end = walkDown(top.fd, nullptr, std::string_view(*resolved).substr(1));
    reach.stop = end.stop;
    reach.error = end.error;
    Volumes::MountID mount;
    if (end.stop == Stop::none && Volumes::lookAtOpen(end.fd, end.info, mount) != 0) {
        reach.stop = Stop::refused;
        reach.error = errno;
        ::close(end.fd);
    } else if (end.stop == Stop::none) {
        reach.folder = VerifiedFolder(end.fd, end.info, mount, path);
    }
    return reach;
}

VerifiedFolder VerifiedFolder::openFolderOf(const ItemPlace& place, const VerifiedFolder* root) {
    VerifiedFolder opened;
    if (root == nullptr || !root->isOpen()) {
        opened = openRoot(place.root);
        root = &opened;
    }
    WayEnd end = walkDown(root->fd_, &root->mount_, place.way);
    if (end.stop != Stop::none) {
        throw wayError(end, place.name, place.path());
    }
    VerifiedFolder folder(end.fd, end.info, root->mount_, place.folder());
    if (!(folder.id_ == place.folderID)) {
        throw Error(wayChangedSentence(place.name));
    }
    return folder;
}

RemovalResult VerifiedFolder::remove(const std::string& name, const Judged& judged) const {
    const std::string path = PathText::join(path_, name);
    callHook(path);
    RemovalResult result;
    // Where the act finds the entry: its private name once taken aside, else its own name.
    std::string entry = name;
    std::optional<StepJournal::Record> record;
    const auto writeDown = [&](const std::string& aside) {
        if (!StepJournal::keeping()) {
            return;
        }
        thread_local StepJournal::Step step;
        step.kind = StepJournal::Kind::aside;
        step.purpose = MoveFor::removal;
        step.fromFolder = step.toFolder = path_;
        step.fromID = step.toID = id_;
        step.fromBirth = step.toBirth = birth();
        step.name = name;
        step.toName = aside;
        step.judging(judged);
        record.reset();
        record.emplace(step);
    };
    int error = 0;
    try {
        error = judged.takesAside ? takeAside(fd_, name, entry, writeDown) : 0;
    } catch (const Error& unrecorded) {
        result.error = unrecorded.code();
        result.reason = unrecorded.what();
        return result;
    }
    if (error == 0 && judged.takesAside) {
        callTakenHook(path);
    }
    if (error != 0) {
        if (error == ENOENT) {
            result.outcome = RemovalResult::Outcome::gone;
        } else {
            result.error =
                (error == EBUSY || error == EXDEV) && isMountPoint(fd_, name, mount_) ? EXDEV : error;
            result.reason = result.error == EXDEV ? otherVolumeSentence(name)
                                                  : FileOps::errorSentence("remove", path, error);
        }
        return result;
    }
    // What was taken and stays goes back under its name; an entry not taken stays where it is.
    const auto leave = [&](const std::string& why) {
        return entry == name ? why : putBack(fd_, entry, fd_, name, why);
    };
    struct stat info {};
    Volumes::MountID mount;
    if (Volumes::lookAt(fd_, entry.c_str(), AT_SYMLINK_NOFOLLOW, info, mount) != 0) {
        if (const int error = errno; error != ENOENT) {
            result.error = error;
            result.reason = leave(FileOps::errorSentence("remove", path, error));
        } else {
            result.outcome = RemovalResult::Outcome::gone; // taken by another remover
        }
        return result;
    }
    if (const bool isJudged = judged.isMetBy(info); !isJudged || !(mount == mount_)) {
        result.changed = !isJudged;
        result.error = isJudged ? EXDEV : 0;
        result.reason = leave(isJudged ? otherVolumeSentence(name) : changedSentence(name));
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result = TreeRemoval(mount_, name).run(fd_, entry, info);
        if (result.outcome == RemovalResult::Outcome::refused) {
            result.reason = leave(result.reason); // what stays keeps its name
        }
        return result;
    }
    if (::unlinkat(fd_, entry.c_str(), 0) == 0) {
        result.outcome = RemovalResult::Outcome::removed;
        result.bytesRemoved = bytesFreedByUnlinking(info);
        result.bytesStillLinked = bytesKeptByOtherNames(info);
    } else if (const int error = errno; error == ENOENT) {
        result.outcome = RemovalResult::Outcome::gone;
    } else if (error == EISDIR) {
        result.changed = true; // a folder took its place after the look
        result.reason = leave(changedSentence(name));
    } else {
        result.error = error;
        result.reason = leave(FileOps::errorSentence("remove", path, error));
    }
    return result;
}

bool VerifiedFolder::removed() const noexcept {
    struct stat info {};
    return ::fstat(fd_, &info) != 0 || info.st_nlink == 0;
}

void VerifiedFolder::move(const std::string& name, const Judged& judged, const VerifiedFolder& destination,
                          const std::string& toName, MoveFor purpose) const {
    // The item's path is spelled out only for a hook or a failure.
    const auto path = [&] {
        return PathText::join(path_, name);
    };
    if (hookSet.load(std::memory_order_relaxed)) {
        callHook(path());
    }
    // Only a folder can hold a mount point; the look at the mount table is for folders alone, made before
    // the move, as the table names the mounts by where they are.
    if (S_ISDIR(judged.type) && Volumes::holdsMountPoint(fd_, name)) {
        throw Error(holdsMountSentence(name), EXDEV);
    }
    std::optional<StepJournal::Record> record;
    if (StepJournal::keeping()) {
        // Written down only for a name that is free, so that what stood there before is never taken for
        // this step's when a kill cuts it short; one taken meanwhile fails the rename below all the same.
        // A restore's record never takes anything out of the user's place, so it needs no look.
        struct stat there {};
        if (purpose != MoveFor::restore &&
            ::fstatat(destination.fd_, toName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            throw Error(FileOps::errorSentence("move", path(), EEXIST), EEXIST);
        }
        // One a thread, whose strings keep their room from one step to the next.
        thread_local StepJournal::Step step;
        step.kind = StepJournal::Kind::move;
        step.purpose = purpose;
        step.fromFolder = path_;
        step.fromID = id_;
        step.fromBirth = birth();
        step.name = name;
        step.toFolder = destination.path_;
        step.toID = destination.id_;
        step.toBirth = destination.birth();
        step.toName = toName;
        step.judging(judged);
        record.emplace(step);
    }
    if (const int error = FileOps::renameNoReplaceAt(fd_, name, destination.fd_, toName); error != 0) {
        if (error == EBUSY && isMountPoint(fd_, name, mount_)) {
            throw Error(otherVolumeSentence(name), EXDEV);
        }
        throw Error(FileOps::errorSentence("move", path(), error), error);
    }
    if (takenHookSet.load(std::memory_order_relaxed)) {
        callTakenHook(path());
    }
    struct stat info {};
    Volumes::MountID mount;
    if (Volumes::lookAt(destination.fd_, toName.c_str(), AT_SYMLINK_NOFOLLOW, info, mount) != 0) {
        failWithErrno("move", path); // taken from where it went, by another remover
    }
    if (!judged.isMetBy(info)) {
        throw ChangedSinceCheck(putBack(destination.fd_, toName, fd_, name, changedSentence(name)));
    }
    if (!(mount == mount_)) {
        throw Error(putBack(destination.fd_, toName, fd_, name, otherVolumeSentence(name)), EXDEV);
    }
    if (judged.type == 0 && S_ISDIR(info.st_mode) && Volumes::holdsMountPoint(destination.fd_, toName)) {
        throw Error(putBack(destination.fd_, toName, fd_, name, holdsMountSentence(name)), EXDEV);
    }
}

std::optional<std::string> VerifiedFolder::refusalOf(const std::string& name, const Judged& judged,
                                                     bool moving) const {
    struct stat info {};
    Volumes::MountID mount;
    if (Volumes::lookAt(fd_, name.c_str(), AT_SYMLINK_NOFOLLOW, info, mount) != 0) {
        return std::nullopt; // gone: the act would say so
    }
    if (!judged.isMetBy(info)) {
        return changedSentence(name);
    }
    if (!(mount == mount_)) {
        return otherVolumeSentence(name);
    }
    if (moving && S_ISDIR(info.st_mode) && Volumes::holdsMountPoint(fd_, name)) {
        return holdsMountSentence(name);
    }
    return std::nullopt;
}

namespace {

// The held folder was reached as this item's would be, and is the file the check saw. It may still be a
// folder removed since, whose number a new one has taken: a removed folder holds nothing, so only a
// removal or move in it that did not find its item asks whether it was removed, and then goes the long
// way.
bool holds(const VerifiedFolder* held, const ItemPlace& place) {
    return held != nullptr && held->holds(place);
}

} // namespace

bool VerifiedFolder::holds(const ItemPlace& place) const {
    return isOpen() && id() == place.folderID && place.isIn(path());
}

RemovalResult removeItemAt(const ItemPlace& place, const VerifiedFolder* root, VerifiedFolder* held) {
    if (holds(held, place)) {
        RemovalResult result = held->remove(place.name, Judged::of(place));
        if (result.outcome == RemovalResult::Outcome::removed || !held->removed()) {
            return result;
        }
    }
    try {
        VerifiedFolder folder = VerifiedFolder::openFolderOf(place, root);
        RemovalResult result = folder.remove(place.name, Judged::of(place));
        if (held != nullptr) {
            *held = std::move(folder);
        }
        return result;
    } catch (const Error& error) {
        RemovalResult result;
        if (error.code() == ENOENT) {
            result.outcome = RemovalResult::Outcome::gone; // its folder went, and the item with it
        } else {
            result.reason = error.what();
            result.error = error.code();
        }
        return result;
    }
}

void moveItemAt(const ItemPlace& place, const VerifiedFolder& destination, const std::string& toName,
                const VerifiedFolder* root, VerifiedFolder* held, MoveFor purpose) {
    if (holds(held, place)) {
        try {
            held->move(place.name, Judged::of(place), destination, toName, purpose);
            return;
        } catch (const Error&) {
            if (!held->removed()) {
                throw;
            }
        }
    }
    VerifiedFolder folder = VerifiedFolder::openFolderOf(place, root);
    folder.move(place.name, Judged::of(place), destination, toName, purpose);
    if (held != nullptr) {
        *held = std::move(folder);
    }
}

std::optional<std::string> refusalAt(const ItemPlace& place, bool moving, const VerifiedFolder* root) {
    try {
        return VerifiedFolder::openFolderOf(place, root).refusalOf(place.name, Judged::of(place), moving);
    } catch (const Error& error) {
        if (error.code() == ENOENT) {
            return std::nullopt; // its folder went, and the item with it
        }
        return std::string(error.what());
    }
}

std::string numberedName(const std::string& name, int n) {
    if (n <= 1) {
        return name;
    }
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name + " " + std::to_string(n);
    }
    return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

Judged Judged::of(const ItemPlace& place) noexcept {
    Judged judged(place.itemID);
    judged.takesAside = true;
    judged.type = place.type;
    judged.byContent = place.heldToContent;
    judged.length = place.length;
    judged.modified = place.modified;
    return judged;
}

bool Judged::isMetBy(const struct stat& now) const noexcept {
    if (!(FileID::of(now) == id) || (type != 0 && (now.st_mode & S_IFMT) != type)) {
        return false;
    }
    return !byContent || (static_cast<std::int64_t>(now.st_size) == length &&
                          now.st_mtim.tv_sec == modified.tv_sec && now.st_mtim.tv_nsec == modified.tv_nsec);
}

} // namespace vz
