#include "VoradezEdad/Automation/FileLock.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz {

std::unique_ptr<FileLock> FileLock::acquire(const std::string& path) {
    try {
        AtomicFile::makeDirectories(FS::parentPath(path));
    } catch (const Error&) {
        // Not reported: the open below fails if the folder is really missing.
    }
    return lockIn(AT_FDCWD, path);
}

std::unique_ptr<FileLock> FileLock::acquire(const SupportFile& file) {
    try {
        return lockIn(SupportFolder::open(file.paths, true).descriptor(), file.name);
    } catch (const Error&) {
        return nullptr;
    }
}

std::unique_ptr<FileLock> FileLock::lockIn(int folder, const std::string& name) {
    // Close-on-exec: a tool started while the lock is held must not inherit it and keep it alive. A link
    // in the lock's place is never followed (the fchmod below would change whatever it points to): the
    // lock then counts as held.
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return nullptr;
    }
    // The mode asked for at creation is cut by the umask.
    (void)::fchmod(fd, 0644);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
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
