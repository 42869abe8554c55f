/*
 * Opens files read-only, either by path from the working folder or by name in an open folder, and
 * hands back the descriptor only after `regularOnly` has checked it is a regular file. `readAll`
 * and `readText` share `readWhole`. It opens through `open`, compares the size fstat reports with
 * the limit before reading any byte, and then reads into a buffer one byte longer than that size.
 * If the file grows, the buffer doubles, but never past the limit plus one. Every failure, an
 * allocation failure included, comes back as an empty optional.
 */
#include "VoradezEdad/Platform/FileReader.hpp"

#include "VoradezEdad/Platform/Descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vz::FileReader {

namespace {

int openReadOnly(int at, const std::string& path, int extraFlags) noexcept {
    // Non-blocking so that opening a pipe cannot hang; the flag changes nothing for regular files.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags;
    int fd = -1;
#ifdef O_NOATIME
    // Any failure of this first try leads to the plain retry, not only the owner refusal, so errno
    // afterwards is the second open's.
    fd = ::openat(at, path.c_str(), flags | O_NOATIME); // refused for files of other owners
#endif
    if (fd < 0) {
        fd = ::openat(at, path.c_str(), flags);
    }
    return fd;
}

template <typename Buffer>
std::optional<Buffer> readWhole(const std::string& path, std::int64_t maxBytes, Links links) noexcept {
    try {
        const Descriptor file{open(path, links)};
        // The limit is checked only after the open, so a negative `maxBytes` still opens the file
        // before refusing.
        if (file.fd < 0 || maxBytes < 0) {
            return std::nullopt;
        }
        struct stat info {};
        if (::fstat(file.fd, &info) != 0 || info.st_size > maxBytes) {
            return std::nullopt;
        }
        const auto limit = static_cast<std::size_t>(maxBytes);
        // Example: a 10-byte file under a limit of 100 gets an 11-byte buffer, and the read that
        // returns 0 in the spare byte ends the loop. If that file had grown to 11 bytes, the full
        // buffer would be resized to min(22, 101).
        const std::size_t expected = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
        // One byte more than expected, so that the end of the file is seen without another allocation.
        Buffer data(expected + 1, 0);
        std::size_t filled = 0;
        for (;;) {
            if (filled == data.size()) {
                // The file grew while it was read (or reports no size): never past the limit.
                if (filled > limit) {
                    return std::nullopt;
                }
                data.resize(std::min(data.size() * 2, limit + 1));
            }
            const ssize_t got =
                ::read(file.fd, reinterpret_cast<char*>(data.data()) + filled, data.size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return std::nullopt;
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        if (filled > limit) {
            return std::nullopt;
        }
        data.resize(filled);
        return data;
    } catch (...) {
        return std::nullopt; // out of memory reads as unreadable
    }
}

} // namespace

int openSeen(const std::string& path) noexcept {
    return openReadOnly(AT_FDCWD, path, O_NOFOLLOW);
}

int open(const std::string& path, std::int64_t& size, Links links) noexcept {
    // `Links::refuse` adds O_NOFOLLOW, so a symbolic link as the last component fails the open.
    // `size` is written only when the descriptor is kept.
    return regularOnly(openReadOnly(AT_FDCWD, path, links == Links::refuse ? O_NOFOLLOW : 0), &size);
}

int openIn(int folder, const std::string& name) noexcept {
    // A link in the folder's place of `name` is refused here, whatever the caller wants.
    return regularOnly(openReadOnly(folder, name, O_NOFOLLOW));
}

int regularOnly(int fd, std::int64_t* size) noexcept {
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // The descriptor passed in is closed on refusal, so a caller must not use it after a -1. errno
    // is set after the close so that close cannot overwrite it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (size != nullptr) {
        *size = static_cast<std::int64_t>(info.st_size);
    }
    return fd;
}

int open(const std::string& path, Links links) noexcept {
    std::int64_t size = 0;
    return open(path, size, links);
}

std::optional<std::vector<std::uint8_t>> readAll(const std::string& path, std::int64_t maxBytes) noexcept {
    // Unlike `readText`, this always follows links.
    return readWhole<std::vector<std::uint8_t>>(path, maxBytes, Links::follow);
}

std::optional<std::string> readText(const std::string& path, std::int64_t maxBytes, Links links) noexcept {
    return readWhole<std::string>(path, maxBytes, links);
}

} // namespace vz::FileReader
