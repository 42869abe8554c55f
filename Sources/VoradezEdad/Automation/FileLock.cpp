#include "VoradezEdad/Automation/FileLock.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vz {

namespace {

// Close-on-exec: a tool started while the lock is held must not inherit it and keep it alive. A link in
// the lock's place is never followed (the fchmod below would change whatever it points to), and a pipe
// there is never waited on.
constexpr int openFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// The lock file `name` in the folder open as `folder` (AT_FDCWD for a path), opened for locking and made
// when missing: the descriptor, or -1 with errno.
int openLockFile(int folder, const std::string& name, int extra = 0) noexcept {
    // The user's alone: a lock another user could open is one they could hold, keeping every pass out.
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | openFlags | extra, 0600);
    if (fd >= 0) {
        // An earlier build made it readable to everyone.
        (void)::fchmod(fd, 0600);
    }
    return fd;
}

// A regular file of another user's at `name` in `folder`; its identity in `info`.
bool othersFileAt(int folder, const std::string& name, struct stat& info) noexcept {
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid != ::geteuid();
}

// A lock file that another user left in this user's own folder and this user may not even read (a run
// as root made it mode 600): it holds nothing, so it gives way to one of this user's. The support folder's
// turn orders the replacements, so two programs replacing it at once never each take a lock file of their
// own; the file must still be the one looked at once the turn is held. The new lock file's descriptor,
// or -1 with errno (that of the refused open when nothing could be replaced).
int replaceOthersLockFile(const VerifiedFolder& folder, const std::string& name) noexcept {
    const int refused = errno;
    struct stat folderInfo {};
    struct stat left {};
    if (::fstat(folder.descriptor(), &folderInfo) != 0 || folderInfo.st_uid != ::geteuid() ||
        !othersFileAt(folder.descriptor(), name, left)) {
        errno = refused;
        return -1;
    }
    const SupportFolder::Turn turn = SupportFolder::holdForReplacing(folder);
    if (!turn.held()) {
        errno = refused; // the lock file that is not the user's is the reason, not the wait for the folder
        return -1;
    }
    struct stat now {};
    if (othersFileAt(folder.descriptor(), name, now) && FileID::of(now) == FileID::of(left) &&
        ::unlinkat(folder.descriptor(), name.c_str(), 0) != 0) {
        return -1;
    }
    // Made anew, or already replaced by another program meanwhile: either way the name now leads to a file
    // of this user's (the turn is let go as it closes).
    return openLockFile(folder.descriptor(), name);
}

} // namespace

std::unique_ptr<FileLock> FileLock::acquire(const std::string& path) {
    try {
        AtomicFile::makeDirectories(FS::parentPath(path));
    } catch (const Error&) {
        // Not reported: the open below fails if the folder is really missing.
    }
    return lockOpen(openLockFile(AT_FDCWD, path));
}

std::unique_ptr<FileLock> FileLock::acquire(const SupportFile& file, int* why) {
    std::unique_ptr<FileLock> lock;
    int error = 0;
    try {
        const VerifiedFolder folder = SupportFolder::open(file.paths, true);
        int fd = openLockFile(folder.descriptor(), file.name);
        if (fd < 0 && errno == EACCES) {
            // Another user's lock file that this user may read: its lock is taken as well read-only.
            fd = ::openat(folder.descriptor(), file.name.c_str(), O_RDONLY | openFlags);
            if (fd < 0 && errno == EACCES) {
                fd = replaceOthersLockFile(folder, file.name);
            } else if (fd < 0) {
                // The first refusal is the cause: no lock file to read in a folder the user may not write.
                errno = EACCES;
            }
        }
        lock = lockOpen(fd);
        error = lock ? 0 : errno;
    } catch (const Error& refused) {
        error = refused.code() != 0 ? refused.code() : EIO;
    }
    if (why) {
        *why = error;
    }
    return lock;
}

std::unique_ptr<FileLock> FileLock::lockOpen(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL; // a pipe, a device or a folder in the lock's place: not a lock file
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EAGAIN ? EWOULDBLOCK : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() noexcept {
    if (fd_ < 0) {
        return;
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace vz
