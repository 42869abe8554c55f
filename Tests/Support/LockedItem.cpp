#include "Support/LockedItem.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace vz::test {

namespace {

// Sets or clears the immutable attribute; false when the file system or the user's rights refuse.
bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

LockedItem::LockedItem(std::string path) : path_(std::move(path)) {
    locked_ = setImmutable(path_, true);
}

LockedItem::~LockedItem() {
    if (locked_) {
        setImmutable(path_, false);
    }
}

} // namespace vz::test
