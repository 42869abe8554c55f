/*
 * Mounts a small tmpfs on a folder and fills it through one filler file, so that writes there fail
 * for lack of space until release() unlinks that file. The destructor unmounts the tmpfs.
 */
#include "Support/FullDisk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vz::test {

FullDisk::FullDisk(std::string folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The && means mount is only tried when running as root; when it is refused, mounted_ stays
    // false and the destructor leaves the folder alone.
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

FullDisk::~FullDisk() {
    if (mounted_) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
}

void FullDisk::fill() const {
    const int fd = ::open((folder_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string block(4096, 'x');
    // Whole blocks, then single bytes, until not one more fits.
    for (const std::size_t size : {block.size(), std::size_t{1}}) {
        while (::write(fd, block.data(), size) > 0) {
        }
    }
    ::close(fd);
}

void FullDisk::release() const {
    ::unlink((folder_ + "/.filler").c_str());
}

} // namespace vz::test
