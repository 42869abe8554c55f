#include "VoradezEdad/Platform/StepRoom.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/Random.hpp"
#include "VoradezEdad/Platform/StepForm.hpp"
#include "VoradezEdad/Platform/StepJournal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace vz::StepJournal {

namespace {

// Each record file is written out in full when it is made and only written over afterwards, so a record
// needs no block the volume lacks at the moment of its step: two paths and two names fit well within it.
constexpr std::size_t roomBytes = 16 * 1024;
// Record files a process keeps as its own: more than the steps it usually has in hand at once. One made
// for a step beyond them goes when that step ends.
constexpr std::size_t roomFiles = 4;
// Given up when a record file cannot be made or written for lack of space (a volume filled since the
// start, or one that writes every block anew), as a database gives up its reserve.
constexpr std::string_view reserveName = "reserve";
constexpr std::size_t reserveBytes = 256 * 1024;
constexpr std::string_view newReserveName = "new-reserve";

bool isFull(int error) noexcept {
    return error == ENOSPC || error == EDQUOT;
}

// Writes zeros over the first `bytes` of `fd`, so that its blocks are there; 0 or the errno.
int fillWithZeros(int fd, std::size_t bytes) {
    static const std::string zeros(4096, '\0');
    for (std::size_t at = 0; at < bytes;) {
        const std::size_t size = std::min(zeros.size(), bytes - at);
        const ssize_t wrote = ::pwrite(fd, zeros.data(), size, static_cast<off_t>(at));
        if (wrote <= 0) {
            return wrote < 0 && errno != 0 ? errno : ENOSPC;
        }
        at += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// A new record file of full room in `dir`, locked, named `made`: made under a name no settler takes as a
// record until it is locked and whole. The descriptor, or minus the errno.
int makeRecordFile(int dir, std::string& made) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string token = Random::hexToken(16);
        const std::string fresh = std::string(newPrefix) + token;
        made = std::string(recordPrefix) + token;
        Descriptor file{
            ::openat(dir, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return -errno;
        }
        // A settler that locked the new file first (taking it for one a kill left) removes it: try again.
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            ::unlinkat(dir, fresh.c_str(), 0);
            continue;
        }
        int error = fillWithZeros(file.fd, roomBytes);
        if (error == 0 && ::renameat(dir, fresh.c_str(), dir, made.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlinkat(dir, fresh.c_str(), 0);
            return -error;
        }
        return file.release();
    }
    return -EAGAIN;
}

// Makes the reserve when it is missing; a volume without the room for it goes without.
void makeReserve(int dir) {
    struct stat info {};
    if (::fstatat(dir, std::string(reserveName).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT) {
        return;
    }
    const std::string fresh(newReserveName);
    ::unlinkat(dir, fresh.c_str(), 0); // one a killed start left half made
    Descriptor file{::openat(dir, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        return;
    }
    if (fillWithZeros(file.fd, reserveBytes) != 0 ||
        ::renameat(dir, fresh.c_str(), dir, std::string(reserveName).c_str()) != 0) {
        ::unlinkat(dir, fresh.c_str(), 0);
    }
}

// Gives the reserve back to the volume; whether there was one.
bool giveUpReserve(int dir) {
    return ::unlinkat(dir, std::string(reserveName).c_str(), 0) == 0;
}

// Whether the open file `fd` is a regular file of this user, and it is the file `expected` looked at.
bool isOwnFile(int fd, const struct stat& expected) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_dev == expected.st_dev && info.st_ino == expected.st_ino;
}

// The record files this process keeps its steps in, each held open and locked, lent to one step at a time.
struct Pool {
    std::mutex lock;
    std::condition_variable returned;
    int dir = -1;                          // the folder, held open; -1 when not keeping
    int failure = 0;                       // why records cannot be kept, when the folder could not be had
    std::function<VerifiedFolder()> reach; // reaches the folder at the first step, when it is not there yet
    std::vector<int> spare;                // files not lent
    std::vector<std::string> names;        // each held file's name, by its descriptor
    int lent = 0;                          // files lent to steps in hand
    std::uint64_t generation = 0; // moves on when the folder does, so files lent before are not taken back

    void hold(int fd, std::string name) {
        if (static_cast<std::size_t>(fd) >= names.size()) {
            names.resize(static_cast<std::size_t>(fd) + 1);
        }
        names[static_cast<std::size_t>(fd)] = std::move(name);
    }
};

Pool& pool() {
    static Pool* shared = new Pool; // never destroyed: a step may end while the process exits
    return *shared;
}

std::atomic<bool> keepingNow{false};
thread_local int lentHere = 0; // steps of this thread in hand, which waiting for a file would deadlock

// A record file made for a step, the reserve given up when the volume is full; the descriptor or minus
// the errno. Called with the pool locked.
int makeRoomFile(Pool& shared) {
    std::string made;
    int fd = makeRecordFile(shared.dir, made);
    if (fd < 0 && isFull(-fd) && giveUpReserve(shared.dir)) {
        fd = makeRecordFile(shared.dir, made);
    }
    if (fd >= 0) {
        shared.hold(fd, std::move(made));
    }
    return fd;
}

// Takes the record files of ended processes that are free and empty, up to the room wanted, and removes
// the others, then makes what is missing. Called with the pool locked.
void makeRoom(Pool& shared) {
    for (const std::string& name : namesIn(shared.dir, {recordPrefix})) {
        struct stat info {};
        Descriptor file{openOwnFile(shared.dir, name, info)};
        // Free, still named (not removed by a settler since it was opened), and holding no record.
        if (file.fd < 0 || static_cast<std::size_t>(info.st_size) < roomBytes ||
            ::flock(file.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(file.fd, &info) != 0 || info.st_nlink == 0 ||
            recordLength(file.fd) != 0u) {
            continue;
        }
        if (shared.spare.size() < roomFiles) {
            shared.hold(file.fd, name);
            shared.spare.push_back(file.release());
        } else {
            ::unlinkat(shared.dir, name.c_str(), 0);
        }
    }
    while (shared.spare.size() < roomFiles) {
        const int made = makeRoomFile(shared);
        if (made < 0) {
            break;
        }
        shared.spare.push_back(made);
    }
    makeReserve(shared.dir);
}

void closeAll(Pool& shared) {
    for (const int fd : shared.spare) {
        ::close(fd);
    }
    shared.spare.clear();
    if (shared.dir >= 0) {
        ::close(shared.dir);
    }
    shared.dir = -1;
    shared.failure = 0;
    shared.reach = nullptr;
    ++shared.generation;
}

// A step not written down is not made.
std::string unrecordedSentence(const std::string& name, int error) {
    return Text::curlyQuoted(name) +
           " was left in place: the record of what was about to be done to it "
           "could not be written (" +
           std::strerror(error) + ").";
}

// Writes `bytes` over the start of a record file; a volume out of space gives up the reserve and is asked
// once more. 0 or the errno.
int writeRecord(int fd, const std::string& bytes) {
    for (int attempt = 0;; ++attempt) {
        errno = 0;
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
            return 0;
        }
        const int error = errno != 0 ? errno : ENOSPC;
        if (attempt > 0 || !isFull(error)) {
            return error;
        }
        std::lock_guard guard(pool().lock);
        if (pool().dir < 0 || !giveUpReserve(pool().dir)) {
            return error;
        }
    }
}

TestSeam<std::function<void(const Step&)>>& recordedHook() {
    static TestSeam<std::function<void(const Step&)>> hook;
    return hook;
}
std::atomic<bool> recordedHookSet{false};

// Takes `folder` as the one the records go to, when it is this user's, and makes the room there. Called
// with the pool locked.
void adopt(Pool& shared, const VerifiedFolder& folder) {
    struct stat info {};
    if (::fstat(folder.descriptor(), &info) != 0 || info.st_uid != ::geteuid()) {
        shared.failure = EACCES;
        return;
    }
    shared.dir = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (shared.dir < 0) {
        shared.failure = errno;
        return;
    }
    makeRoom(shared);
}

} // namespace

std::vector<std::string> namesIn(int dir, std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        for (const std::string_view prefix : prefixes) {
            if (Text::startsWith(entry->d_name, prefix)) {
                names.emplace_back(entry->d_name);
                break;
            }
        }
    }
    ::closedir(listing);
    return names;
}

int openOwnFile(int dir, const std::string& name, struct stat& info) {
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return -1;
    }
    Descriptor file{::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0 || !isOwnFile(file.fd, info)) {
        return -1;
    }
    return file.release();
}

bool emptyOrRemove(int dir, const std::string& name, int fd, const struct stat& info) {
    const std::uint32_t none = 0;
    if (static_cast<std::size_t>(info.st_size) >= roomBytes &&
        ::pwrite(fd, &none, sizeof none, 0) == sizeof none) {
        return true;
    }
    return ::unlinkat(dir, name.c_str(), 0) == 0;
}

void keepIn(const VerifiedFolder& folder) {
    Pool& shared = pool();
    std::lock_guard guard(shared.lock);
    closeAll(shared);
    adopt(shared, folder);
    keepingNow.store(true);
}

void keepOnceReached(std::function<VerifiedFolder()> reach) {
    Pool& shared = pool();
    std::lock_guard guard(shared.lock);
    closeAll(shared);
    shared.reach = std::move(reach);
    keepingNow.store(true);
}

void cannotKeep(int error) {
    Pool& shared = pool();
    std::lock_guard guard(shared.lock);
    closeAll(shared);
    shared.failure = error != 0 ? error : EIO;
    keepingNow.store(true);
}

void stopKeeping() noexcept {
    Pool& shared = pool();
    std::lock_guard guard(shared.lock);
    closeAll(shared);
    keepingNow.store(false);
}

bool keeping() noexcept {
    return keepingNow.load(std::memory_order_relaxed);
}

// No fsync: a write that returned is in the kernel's page cache, which a killed process cannot take back.
// A power cut may leave it half written: its checksum then drops it.
Record::Record(const Step& step) {
    if (!keeping()) {
        return;
    }
    Pool& shared = pool();
    int fd = -1;
    {
        std::unique_lock guard(shared.lock);
        while (fd < 0) {
            if (shared.dir < 0 && shared.failure == 0 && shared.reach) {
                try {
                    adopt(shared, shared.reach());
                } catch (const Error& error) {
                    throw Error(unrecordedSentence(step.name, error.code() != 0 ? error.code() : EIO),
                                error.code());
                }
            }
            if (shared.dir < 0) {
                if (shared.failure == 0) {
                    return; // stopped keeping meanwhile
                }
                throw Error(unrecordedSentence(step.name, shared.failure), shared.failure);
            }
            if (!shared.spare.empty()) {
                fd = shared.spare.back();
                shared.spare.pop_back();
                break;
            }
            const int made = makeRoomFile(shared);
            if (made >= 0) {
                fd = made;
                break;
            }
            // Another step of this process gives its file back in a moment; one of this thread never does.
            if (shared.lent == 0 || lentHere > 0) {
                throw Error(unrecordedSentence(step.name, -made), -made);
            }
            shared.returned.wait(guard);
        }
        ++shared.lent;
        generation_ = shared.generation;
    }
    ++lentHere;
    fd_ = fd;
    thread_local std::string buffer;
    frameInto(buffer, step);
    if (const int error = writeRecord(fd_, buffer); error != 0) {
        // What the write left is no record: its length word is cleared as the file goes back.
        giveBack();
        throw Error(unrecordedSentence(step.name, error), error);
    }
    if (recordedHookSet.load(std::memory_order_relaxed)) {
        if (const auto hook = recordedHook().get()) {
            hook(step);
        }
    }
}

Record::~Record() {
    giveBack();
}

void Record::giveBack() noexcept {
    if (fd_ < 0) {
        return;
    }
    const std::uint32_t none = 0;
    // A record left uncleared is settled as a step that found nothing to do, or put back what it took.
    (void)!::pwrite(fd_, &none, sizeof none, 0);
    --lentHere;
    Pool& shared = pool();
    {
        std::lock_guard guard(shared.lock);
        --shared.lent;
        if (generation_ == shared.generation && shared.dir >= 0 && shared.spare.size() < roomFiles) {
            shared.spare.push_back(fd_);
        } else {
            // Made for a step beyond the room, or kept in a folder this process left: it goes, so the
            // folder holds no more files than the room of the processes that use it. Unlinked while
            // still locked, so no other process takes it meanwhile.
            if (generation_ == shared.generation && shared.dir >= 0) {
                ::unlinkat(shared.dir, shared.names[static_cast<std::size_t>(fd_)].c_str(), 0);
            }
            ::close(fd_);
        }
    }
    fd_ = -1;
    shared.returned.notify_all();
}

void setRecordedHookForTesting(std::function<void(const Step&)> hook) {
    recordedHookSet.store(static_cast<bool>(hook));
    recordedHook().set(std::move(hook));
}

} // namespace vz::StepJournal
