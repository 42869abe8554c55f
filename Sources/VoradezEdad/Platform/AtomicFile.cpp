#include "VoradezEdad/Platform/AtomicFile.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace vz::AtomicFile {

namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

Error saveFailure(const std::string& path, int error) {
    return Error("Couldn\u2019t save " + Text::curlyQuoted(path) + ": " + std::strerror(error) + ".", error);
}

namespace {

// What a writer gathers before it writes: large enough that a write costs little per byte, small enough
// that a file of many megabytes never stands whole in memory.
constexpr std::size_t writerBufferBytes = 256 * 1024;

} // namespace

Writer::Writer(std::string path, unsigned mode) : path_(std::move(path)) {
    const std::string folder = parentOf(path_);
    const auto slash = path_.rfind('/');
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // A hidden name in the same folder, so the final rename never crosses volumes; the name is cut so
    // that the temporary one stays within the file system's 255 bytes.
    std::string pattern = (folder == "/" ? "" : folder) + "/." + name.substr(0, 200) + ".tmp-XXXXXX";
    std::vector<char> chosen(pattern.begin(), pattern.end());
    chosen.push_back('\0');
    fd_ = ::mkostemp(chosen.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw saveFailure(path_, errno);
    }
    temporary_ = chosen.data();
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        abandon(errno);
    }
}

Writer::~Writer() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
}

void Writer::abandon(int error) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    throw saveFailure(path_, error);
}

void Writer::flush() {
    if (!writeAll(fd_, buffer_)) {
        abandon(errno);
    }
    buffer_.clear();
}

void Writer::add(std::string_view bytes) {
    if (fd_ < 0) {
        throw saveFailure(path_, EBADF);
    }
    if (buffer_.size() + bytes.size() > writerBufferBytes) {
        flush();
    }
    if (bytes.size() >= writerBufferBytes) {
        if (!writeAll(fd_, bytes)) {
            abandon(errno);
        }
        return;
    }
    buffer_.append(bytes);
}

void Writer::commit() {
    if (fd_ < 0) {
        throw saveFailure(path_, EBADF);
    }
    flush();
    // Flushed before the rename, so that a crash leaves the old or the new file, never an empty one.
    if (::fsync(fd_) != 0) {
        abandon(errno);
    }
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        throw saveFailure(path_, error);
    }
    // Makes the rename itself durable; the file is already in place, so a failure here is no failure.
    const int dir = ::open(parentOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void write(const std::string& path, std::string_view bytes, unsigned mode) {
    Writer writer(path, mode);
    writer.add(bytes);
    writer.commit();
}

std::optional<std::string> read(const std::string& path, std::int64_t maxBytes) noexcept {
    return FileReader::readText(path, maxBytes, FileReader::Links::refuse);
}

std::optional<std::string> setAside(const std::string& path) noexcept {
    try {
        const std::string stem = path + ".damaged-" + Iso8601::format(std::chrono::system_clock::now());
        // Two damaged files within one second each keep their own copy.
        for (int attempt = 1; attempt <= 100; ++attempt) {
            const std::string aside = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
            struct stat info {};
            if (::lstat(aside.c_str(), &info) == 0) {
                continue;
            }
            if (::rename(path.c_str(), aside.c_str()) == 0) {
                return aside;
            }
            return std::nullopt;
        }
    } catch (...) {
        // Out of memory: the file stays where it is.
    }
    return std::nullopt;
}

void makeDirectories(const std::string& path, unsigned mode) {
    auto failure = [&](int error) {
        return Error("Couldn\u2019t create the folder " + Text::curlyQuoted(path) + ": " +
                         std::strerror(error) + ".",
                     error);
    };
    if (path.empty()) {
        throw failure(ENOENT);
    }
    // Made already, as a folder almost always is where a file is written often: one look instead of a
    // mkdir and a look for every folder on the way.
    if (struct stat present{}; ::stat(path.c_str(), &present) == 0 && S_ISDIR(present.st_mode)) {
        return;
    }
    // Each prefix that ends before a "/" in turn, then the whole path.
    std::size_t pos = 0;
    for (;;) {
        const auto slash = path.find('/', pos);
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty()) {
            if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0) {
                const int error = errno;
                struct stat st {};
                // Present already is fine as long as it is a folder (or a link to one).
                if (error != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    throw failure(error == EEXIST ? ENOTDIR : error);
                }
            }
        }
        if (slash == std::string::npos) {
            return;
        }
        pos = slash + 1;
    }
}

namespace {

// Opens the log for appending, making its folder; -1 with errno set when it cannot be, or is no regular file.
// `readable`: also open for reading, so the writer can look at the file's last byte.
int openForAppend(const std::string& path, bool readable) {
    // Non-blocking, and regular files only: a pipe put in the log's place must not stall the writer. A
    // link is never followed: lines meant for our log must not land in the file it names.
    const int flags =
        (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0 && errno == ENOENT) {
        // Its folder is made only when missing: a log written line by line does not pay for it each time.
        try {
            makeDirectories(PathText::parentPath(path));
        } catch (...) {
            // The open below fails too.
        }
        fd = ::open(path.c_str(), flags, 0644);
    }
    if (fd < 0 && errno == ELOOP && setAside(path)) {
        fd = ::open(path.c_str(), flags, 0644); // a fresh log where the link was
    }
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Writes what it can; the bytes written and the errno that stopped it.
Appended appendSome(int fd, std::string_view bytes) {
    Appended result;
    while (result.written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + result.written, bytes.size() - result.written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        if (n == 0) {
            result.error = EIO;
            break;
        }
        result.written += static_cast<std::size_t>(n);
    }
    return result;
}

// True when the file open as `fd` is not empty and its last byte is no newline.
bool endsInsideALine(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
        return false;
    }
    char last = '\n';
    return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

} // namespace

bool append(const std::string& path, std::string_view bytes) noexcept {
    const int fd = openForAppend(path, false);
    if (fd < 0) {
        return false;
    }
    const Appended result = appendSome(fd, bytes);
    ::close(fd);
    return result.error == 0;
}

Appended appendLines(const std::string& path, std::string_view lines) noexcept {
    return LineAppender(path).append(lines);
}

void LineAppender::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock, were it still held
        fd_ = -1;
    }
    lastEnd_ = -1;
}

Appended LineAppender::append(std::string_view lines) noexcept {
    struct stat open {};
    // The name still leads to the open file, and the file still ends where this appender's last batch
    // ended it: nobody has written since, so the file ends a line and the batch goes out as it is, without
    // the lock. Another writer's append that lands first is whole (appends are never interleaved); one
    // that the name's look catches half-way finds its way below.
    if (fd_ >= 0 && lastEnd_ >= 0 && !lines.empty() && lines.back() == '\n' &&
        ::lstat(path_.c_str(), &open) == 0 && S_ISREG(open.st_mode) && open.st_size == lastEnd_ &&
        static_cast<std::uint64_t>(open.st_dev) == heldDevice_ &&
        static_cast<std::uint64_t>(open.st_ino) == heldInode_) {
        const Appended result = appendSome(fd_, lines);
        lastEnd_ = result.error == 0 ? lastEnd_ + static_cast<std::int64_t>(result.written) : -1;
        return result;
    }
    bool opened = false; // `open` holds the open file's state, taken under the lock
    for (;;) {
        const bool fresh = fd_ < 0;
        if (fresh) {
            fd_ = openForAppend(path_, true);
            if (fd_ < 0) {
                const int error = errno != 0 ? errno : EIO;
                lastEnd_ = -1;
                return Appended{0, error};
            }
        }
        // A writer that must look at the file's end holds the file's lock from the look to the end of its
        // write, so that it never takes another's batch, half written, for a torn line. A batch written
        // without the lock (above, or on a file system that has none) can still be caught half-way: the
        // wrong guess then costs an empty line, which readers skip.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (fresh) {
            // Opened just now, the file is the one the name leads to.
            opened = ::fstat(fd_, &open) == 0;
            heldDevice_ = opened ? static_cast<std::uint64_t>(open.st_dev) : 0;
            heldInode_ = opened ? static_cast<std::uint64_t>(open.st_ino) : 0;
            break;
        }
        // Held from before, it must still be the file the name leads to. Under the lock, the name's look
        // is also the file's state as this write finds it.
        if (::lstat(path_.c_str(), &open) == 0 && S_ISREG(open.st_mode) &&
            static_cast<std::uint64_t>(open.st_dev) == heldDevice_ &&
            static_cast<std::uint64_t>(open.st_ino) == heldInode_ && heldInode_ != 0) {
            opened = true;
            break;
        }
        close();
    }
    Appended result;
    const bool atOwnEnd = opened && lastEnd_ >= 0 && open.st_size == lastEnd_;
    if (!lines.empty() && !atOwnEnd && endsInsideALine(fd_)) {
        result = appendSome(fd_, "\n");
    }
    const std::int64_t before = open.st_size + static_cast<std::int64_t>(result.written);
    if (result.error == 0) {
        result = appendSome(fd_, lines);
    }
    lastEnd_ = opened && result.error == 0 && !lines.empty() && lines.back() == '\n'
                   ? before + static_cast<std::int64_t>(result.written)
                   : -1;
    ::flock(fd_, LOCK_UN);
    return result;
}

} // namespace vz::AtomicFile
