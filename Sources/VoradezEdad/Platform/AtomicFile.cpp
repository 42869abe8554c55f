#include "VoradezEdad/Platform/AtomicFile.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/LockWait.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"
#include "VoradezEdad/Platform/StepRoom.hpp"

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

// What a writer's temporary files for `name` begin with: a hidden name in the same folder, so the final
// rename never crosses volumes, cut so that the whole name stays within the file system's 255 bytes.
std::string temporaryStem(const std::string& name) {
    return "." + name.substr(0, 200) + ".tmp-";
}

} // namespace

Writer::Writer(std::string path, unsigned mode) : path_(std::move(path)) {
    const auto slash = path_.rfind('/');
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // A path is written where it names now, its folder's links followed as a path follows them.
    folder_ = ::open(parentOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        throw saveFailure(path_, errno);
    }
    begin(mode);
}

Writer::Writer(const VerifiedFolder& folder, const std::string& name, unsigned mode, Hold hold)
    : path_(PathText::join(folder.path(), name)), name_(name), hold_(hold) {
    // A descriptor of its own, so the writer may outlive the folder it was given.
    folder_ = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
        throw saveFailure(path_, errno);
    }
    begin(mode);
}

void Writer::begin(unsigned mode) {
    const std::string stem = temporaryStem(name_);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        try {
            temporary_ = stem + Random::hexToken(6);
        } catch (...) {
            temporary_.clear();
        }
        fd_ = temporary_.empty() ? -1
                                 : ::openat(folder_, temporary_.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 && hold_ == Hold::locked && !holdTemporary()) {
            const int error = errno;
            if (error != EEXIST) {
                ::unlinkat(folder_, temporary_.c_str(), 0);
            }
            ::close(std::exchange(fd_, -1));
            errno = error;
        }
        if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
            const int error = temporary_.empty() ? ENOMEM : errno;
            ::close(std::exchange(folder_, -1));
            throw saveFailure(path_, error);
        }
    }
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        abandon(errno);
    }
}

bool Writer::holdTemporary() {
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // A start's sweep may have taken the file in the moment before its lock was held: then another name.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) == 0 &&
        ::fstatat(folder_, temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileID::of(held) == FileID::of(named)) {
        return true;
    }
    errno = EEXIST;
    return false;
}

Writer::~Writer() {
    if (fd_ >= 0) {
        // Unlinked before it is closed, so that a locked copy never stands unlocked.
        ::unlinkat(folder_, temporary_.c_str(), 0);
        ::close(fd_);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

void Writer::abandon(int error) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
    ::close(std::exchange(fd_, -1));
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
    // A locked copy is renamed while its lock is held, so that no sweep takes it between the two.
    const int closed = hold_ == Hold::locked ? 0 : ::close(std::exchange(fd_, -1));
    if (closed != 0 || ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder_, temporary_.c_str(), 0);
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
        throw saveFailure(path_, error);
    }
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    // Makes the rename itself durable; the file is already in place, so a failure here is no failure.
    ::fsync(folder_);
}

Writer::Placed Writer::commitExchanging() {
    if (fd_ < 0) {
        throw saveFailure(path_, EBADF);
    }
    flush();
    if (::fsync(fd_) != 0) {
        abandon(errno);
    }
    // Exchanged while a locked copy's lock is held, so that no sweep takes it between the two. A name
    // missing at the exchange is taken by a rename that never replaces; one made meanwhile is exchanged.
    Placed placed = Placed::exchanged;
    int error = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        error = FileOps::exchangeAt(folder_, temporary_, name_);
        if (error != ENOENT && error != ENOTSUP) {
            break;
        }
        const bool exchanges = error == ENOENT;
        placed = Placed::placed;
        error = FileOps::renameNoReplaceAt(folder_, temporary_, folder_, name_);
        if (error == EEXIST && !exchanges) {
            return Placed::unsupported; // the name is taken, and the file system cannot exchange
        }
        if (error != EEXIST) {
            break;
        }
        placed = Placed::exchanged; // made meanwhile: exchanged at the next try
    }
    if (error != 0) {
        abandon(error);
    }
    ::close(std::exchange(fd_, -1));
    // Makes the exchange itself durable; the file is already in place, so a failure here is no failure.
    ::fsync(folder_);
    return placed;
}

void write(const std::string& path, std::string_view bytes, unsigned mode) {
    Writer writer(path, mode);
    writer.add(bytes);
    writer.commit();
}

void write(const VerifiedFolder& folder, const std::string& name, std::string_view bytes, unsigned mode) {
    Writer writer(folder, name, mode);
    writer.add(bytes);
    writer.commit();
}

std::optional<std::string> read(const std::string& path, std::int64_t maxBytes) noexcept {
    return FileReader::readText(path, maxBytes, FileReader::Links::refuse);
}

std::optional<std::string> read(const VerifiedFolder& folder, const std::string& name,
                                std::int64_t maxBytes) noexcept {
    const Descriptor file{::openat(folder.descriptor(), name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        return std::nullopt;
    }
    try {
        std::string text(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break; // shorter than it said: what was read is the file
            }
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        return text;
    } catch (...) {
        return std::nullopt; // out of memory
    }
}

namespace {

// "<name>.<why>-<date>" for the `attempt`th try (from 1): two files kept within one second each keep their
// own.
std::string keptName(const std::string& name, const std::string& stamp, int attempt) {
    return name + (attempt == 1 ? stamp : stamp + "-" + std::to_string(attempt));
}

std::string keptStamp(std::string_view why) {
    return "." + std::string(why) + "-" + Iso8601::format(std::chrono::system_clock::now());
}

// Renames the entry `entry` of the folder open as `folder` (AT_FDCWD for a path) to a kept name of `name`
// beside it, `planned` first when given, never over another entry. The kept name, or absent.
std::optional<std::string> keepIn(int folder, const std::string& entry, const std::string& name,
                                  std::string_view why, const std::string& planned = {}) noexcept {
    try {
        if (!planned.empty()) {
            if (const int error = FileOps::renameNoReplaceAt(folder, entry, folder, planned); error == 0) {
                return planned;
            } else if (error != EEXIST) {
                return std::nullopt;
            }
        }
        const std::string stamp = keptStamp(why);
        for (int attempt = 1; attempt <= 100; ++attempt) {
            const std::string aside = keptName(name, stamp, attempt);
            if (const int error = FileOps::renameNoReplaceAt(folder, entry, folder, aside); error == 0) {
                return aside;
            } else if (error != EEXIST) {
                return std::nullopt;
            }
        }
    } catch (...) {
        // Out of memory: the file stays where it is.
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> setAside(const std::string& path) noexcept {
    return keepIn(AT_FDCWD, path, path, "damaged");
}

std::optional<std::string> setAside(const VerifiedFolder& folder, const std::string& name,
                                    std::string_view why) noexcept {
    try {
        if (const auto kept = keepIn(folder.descriptor(), name, name, why)) {
            return PathText::join(folder.path(), *kept);
        }
    } catch (...) {
        // Out of memory: the file stays where it is.
    }
    return std::nullopt;
}

std::optional<std::string> freeKeptName(const VerifiedFolder& folder, const std::string& name,
                                        std::string_view why) noexcept {
    try {
        const std::string stamp = keptStamp(why);
        for (int attempt = 1; attempt <= 100; ++attempt) {
            std::string aside = keptName(name, stamp, attempt);
            struct stat info {};
            if (::fstatat(folder.descriptor(), aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT) {
                return aside;
            }
        }
    } catch (...) {
        // Out of memory: none.
    }
    return std::nullopt;
}

std::optional<std::string> keepAs(const VerifiedFolder& folder, const std::string& entry,
                                  const std::string& name, std::string_view why,
                                  const std::string& planned) noexcept {
    return keepIn(folder.descriptor(), entry, name, why, planned);
}

void sweepCopies(const VerifiedFolder& folder, const std::string& name,
                 std::string_view keepOthersAs) noexcept {
    try {
        if (!folder.isOpen() || folder.belongsToAnotherUser()) {
            return;
        }
        const int dir = folder.descriptor();
        for (const std::string& copy : StepJournal::namesIn(dir, {temporaryStem(name)})) {
            struct stat info {};
            const Descriptor file{StepJournal::openOwnFile(dir, copy, info)};
            struct stat found {};
            if (file.fd < 0 && !keepOthersAs.empty() &&
                ::fstatat(dir, copy.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode) &&
                found.st_uid != ::geteuid()) {
                (void)keepIn(dir, copy, name, keepOthersAs); // what an exchange cut short left beside
                continue;
            }
            // Its writer's lock gone with its writer, and the name still leading to it once held.
            struct stat named {};
            if (file.fd >= 0 && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0 &&
                ::fstatat(dir, copy.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                FileID::of(named) == FileID::of(info)) {
                ::unlinkat(dir, copy.c_str(), 0);
            }
        }
    } catch (...) {
        // Out of memory: the copies wait for the next start.
    }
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

// The flags a log is opened with for appending. Non-blocking, and regular files only: a pipe put in the
// log's place must not stall the writer. A link is never followed: lines meant for our log must not land
// in the file it names. `readable`: also open for reading, so the writer can look at the file's last byte.
int appendFlags(bool readable) {
    return (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
           O_NOFOLLOW;
}

// Opens the log `name` in the folder open as `folder` for appending; a link in its place is set aside
// and a fresh log begun. -1 with errno set when it cannot be opened, or is no regular file.
int openForAppendIn(int folder, const std::string& name, bool readable,
                    const std::function<bool()>& setLinkAside) {
    int fd = ::openat(folder, name.c_str(), appendFlags(readable), 0600);
    if (fd < 0 && errno == ELOOP && setLinkAside()) {
        fd = ::openat(folder, name.c_str(), appendFlags(readable), 0600); // a fresh log where the link was
    }
    return FileReader::regularOnly(fd);
}

// Opens the log by its path, making its folder when it is missing.
int openForAppend(const std::string& path, bool readable) {
    const auto open = [&] {
        return openForAppendIn(AT_FDCWD, path, readable, [&] { return setAside(path).has_value(); });
    };
    int fd = open();
    if (fd < 0 && errno == ENOENT) {
        // Its folder is made only when missing: a log written line by line does not pay for it each time.
        try {
            makeDirectories(PathText::parentPath(path));
        } catch (...) {
            // The open below fails too.
        }
        fd = open();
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

int LineAppender::openLog(bool readable) const {
    if (!openFolder_) {
        return openForAppend(path_, readable);
    }
    try {
        const VerifiedFolder folder = openFolder_();
        const std::string name = PathText::lastComponent(path_);
        return openForAppendIn(folder.descriptor(), name, readable,
                               [&] { return setAside(folder, name).has_value(); });
    } catch (const Error& error) {
        errno = error.code() != 0 ? error.code() : EIO;
    } catch (...) {
        errno = ENOMEM;
    }
    return -1;
}

namespace {

// After a batch was cut short, the bytes of the line it cut are taken back when nobody has written after
// them, so no reader meets half a line: the log ends with the batch's last whole line. `start` is where
// the batch began; `result.written` then counts the whole lines only.
void cutBackTornLine(int fd, std::int64_t start, std::string_view lines, Appended& result, bool locked) {
    const std::size_t newline = lines.substr(0, result.written).rfind('\n');
    const std::size_t whole = newline == std::string_view::npos ? 0 : newline + 1;
    if (whole == result.written) {
        return;
    }
    // Without the lock another writer may have written after the batch: the torn line then stays, and
    // the next batch starts on a line of its own.
    if (!locked && !LockWait::exclusive(fd)) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size == start + static_cast<std::int64_t>(result.written) &&
        ::ftruncate(fd, static_cast<off_t>(start + static_cast<std::int64_t>(whole))) == 0) {
        result.written = whole;
    }
    if (!locked) {
        ::flock(fd, LOCK_UN);
    }
}

} // namespace

Appended LineBacklog::writeTo(LineAppender& file) {
    if (lines_.empty()) {
        return {};
    }
    std::string buffer;
    for (const auto& line : lines_) {
        buffer += line;
    }
    const Appended appended = file.append(buffer);
    // The append keeps whole lines only, so `written` ends exactly after the last line that reached it.
    std::size_t end = 0;
    std::size_t reached = 0;
    while (reached < lines_.size() && end + lines_[reached].size() <= appended.written) {
        end += lines_[reached].size();
        ++reached;
    }
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(reached));
    return appended;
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
        Appended result = appendSome(fd_, lines);
        if (result.error != 0) {
            cutBackTornLine(fd_, lastEnd_, lines, result, false);
        }
        lastEnd_ = result.error == 0 ? lastEnd_ + static_cast<std::int64_t>(result.written) : -1;
        return result;
    }
    bool opened = false; // `open` holds the open file's state, taken under the lock
    for (;;) {
        const bool fresh = fd_ < 0;
        if (fresh) {
            fd_ = openLog(true);
            if (fd_ < 0) {
                const int error = errno != 0 ? errno : EIO;
                lastEnd_ = -1;
                return Appended{0, error};
            }
        }
        // A writer that must look at the file's end holds the file's lock from the look to the end of its
        // write, so that it never takes another's batch, half written, for a torn line. A batch written
        // without the lock (above, on a file system that has none, or past a wait for a lock held longer
        // than any writer of ours holds it: another user's, on a log an earlier build left open) can still
        // be caught half-way: the wrong guess then costs an empty line, which readers skip.
        (void)LockWait::exclusive(fd_);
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
        if (result.error != 0) {
            cutBackTornLine(fd_, before, lines, result, true);
        }
    }
    lastEnd_ = opened && result.error == 0 && !lines.empty() && lines.back() == '\n'
                   ? before + static_cast<std::int64_t>(result.written)
                   : -1;
    ::flock(fd_, LOCK_UN);
    return result;
}

} // namespace vz::AtomicFile
