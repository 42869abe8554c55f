#include "VoradezEdad/Platform/FileReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vz::FileReader {

int open(const std::string& path) noexcept {
    // Non-blocking so that opening a pipe cannot hang; the flag changes nothing for regular files.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
#ifdef O_NOATIME
    fd = ::open(path.c_str(), flags | O_NOATIME); // refused for files of other owners
#endif
    if (fd < 0) {
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::vector<std::uint8_t>> readAll(const std::string& path) {
    const int fd = open(path);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    const std::size_t expected =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    // One byte more than expected, so that the end of the file is seen without another allocation.
    std::vector<std::uint8_t> data(expected + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            data.resize(data.size() * 2);
        }
        const ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    data.resize(filled);
    return data;
}

} // namespace vz::FileReader
