#include "VoradezEdad/Platform/StepJournal.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace vz::StepJournal {

namespace {

constexpr std::string_view asidePrefix = ".kelvara-aside-";
constexpr std::string_view recordPrefix = "steps-";
// A file being made, locked and then renamed to its record name, so that no settler ever takes a record
// whose owner has not locked it yet.
constexpr std::string_view newPrefix = "new-steps-";
constexpr std::uint8_t formatVersion = 1;
// Bounds a settler's read: a record holds two paths and two names.
constexpr std::size_t maxRecordBytes = 1 << 20;

// ---- The binary form ---------------------------------------------------------------------------------

template <typename Int>
void put(std::string& out, Int value) {
    char bytes[sizeof(Int)];
    std::memcpy(bytes, &value, sizeof(Int));
    out.append(bytes, sizeof(Int));
}

void putText(std::string& out, const std::string& text) {
    put(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

struct RecordReader {
    std::string_view rest;
    bool ok = true;

    template <typename Int>
    Int take() {
        Int value{};
        if (rest.size() < sizeof(Int)) {
            ok = false;
            return value;
        }
        std::memcpy(&value, rest.data(), sizeof(Int));
        rest.remove_prefix(sizeof(Int));
        return value;
    }
    std::string text() {
        const auto size = take<std::uint32_t>();
        if (!ok || size > rest.size()) {
            ok = false;
            return {};
        }
        std::string out(rest.substr(0, size));
        rest.remove_prefix(size);
        return out;
    }
    FileID id() {
        FileID out;
        out.device = take<std::uint64_t>();
        out.inode = take<std::uint64_t>();
        return out;
    }
};

void putID(std::string& out, const FileID& id) {
    put(out, id.device);
    put(out, id.inode);
}

// ---- Where this process writes ---------------------------------------------------------------------------

std::atomic<bool> keepingNow{false};
std::atomic<std::uint64_t> generation{0}; // moves on at each `keepIn`, so threads open their file afresh
std::atomic<std::uint64_t> forkCount{0};  // moves on in a forked child, whose files are its own
std::atomic<std::uint64_t> threadNumbers{0};
std::mutex folderLock;
std::string keptFolder; // guarded by folderLock

std::string& processToken() {
    static std::string token = Random::hexToken(12);
    return token;
}

void noteFork() {
    forkCount.fetch_add(1);
    processToken() = Random::hexToken(12);
}

// One thread's record file, held open and locked (the lock tells settlers its owner still runs; the kernel
// drops it however the process ends).
struct ThreadFile {
    int fd = -1;
    int dir = -1;
    std::string name;
    std::uint64_t generation = 0;
    std::uint64_t forks = 0;

    ~ThreadFile() { drop(); }

    void drop() noexcept {
        if (fd >= 0) {
            // A forked child shares its parent's file; only its owner removes it.
            if (forks == StepJournal::forkCount.load()) {
                ::unlinkat(dir, name.c_str(), 0);
            }
            ::close(fd);
            ::close(dir);
        }
        fd = dir = -1;
    }

    bool current() const noexcept {
        return fd >= 0 && generation == StepJournal::generation.load(std::memory_order_relaxed) &&
               forks == StepJournal::forkCount.load(std::memory_order_relaxed);
    }

    // Opens this thread's file in `folder`; 0 or the errno.
    int open(const std::string& folder) {
        try {
            AtomicFile::makeDirectories(folder, 0700);
        } catch (const Error& error) {
            return error.code() != 0 ? error.code() : EIO;
        }
        Descriptor held{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (held.fd < 0) {
            return errno;
        }
        const std::uint64_t number = threadNumbers.fetch_add(1);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::string made = std::string(recordPrefix) + std::to_string(::getpid()) + "-" +
                                     processToken() + "-" + std::to_string(number) + "-" +
                                     std::to_string(attempt);
            const std::string fresh = std::string("new-") + made;
            Descriptor file{
                ::openat(held.fd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
            if (file.fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return errno;
            }
            // A settler that locked the new file first (taking it for one a kill left) removes it: try again.
            if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 ||
                ::renameat(held.fd, fresh.c_str(), held.fd, made.c_str()) != 0) {
                ::unlinkat(held.fd, fresh.c_str(), 0);
                continue;
            }
            fd = file.release();
            dir = held.release();
            name = made;
            return 0;
        }
        return EAGAIN;
    }
};

thread_local ThreadFile threadFile;

// This thread's record file, opened at its first step in the folder kept now; -1 with the errno.
int recordFile(int& error) {
    if (threadFile.current()) {
        return threadFile.fd;
    }
    // A file of an earlier folder, or the parent's in a forked child, is left to its owner.
    if (threadFile.forks != forkCount.load()) {
        if (threadFile.fd >= 0) {
            ::close(threadFile.fd);
            ::close(threadFile.dir);
        }
        threadFile.fd = threadFile.dir = -1;
    } else {
        threadFile.drop();
    }
    std::string folder;
    std::uint64_t seen = 0;
    {
        std::lock_guard guard(folderLock);
        folder = keptFolder;
        seen = generation.load();
    }
    threadFile.generation = seen;
    threadFile.forks = forkCount.load();
    if (folder.empty()) {
        error = 0;
        return -1;
    }
    error = threadFile.open(folder);
    return error == 0 ? threadFile.fd : -1;
}

// A step not written down is not made.
std::string unrecordedSentence(const std::string& name, int error) {
    return Text::curlyQuoted(name) +
           " was left in place: the record of what was about to be done to it "
           "could not be written (" +
           std::strerror(error) + ").";
}

// ---- Settling --------------------------------------------------------------------------------------------

// The folder at `path` when it is still the file `id`; throws Error otherwise (ENOENT: gone).
VerifiedFolder reach(const std::string& path, const FileID& id, bool& changed) {
    VerifiedFolder folder = VerifiedFolder::openRoot(path);
    changed = !(folder.id() == id);
    return folder;
}

// What a step left, settled; absent when it left nothing to do.
std::optional<Settled> settleStep(const Step& step) {
    Settled done;
    done.step = step;
    const auto outcome = [&](Settled::Outcome o, std::string reason = {}) {
        done.outcome = o;
        done.reason = std::move(reason);
        return std::optional<Settled>(done);
    };
    try {
        bool changed = false;
        const VerifiedFolder to = reach(step.toFolder, step.toID, changed);
        if (changed) {
            return outcome(Settled::Outcome::folderChanged);
        }
        struct stat info {};
        if (::fstatat(to.descriptor(), step.toName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt; // the step ended, or never began
        }
        done.wasJudged = step.judged().isMetBy(info);
        if (step.kind == Kind::move && done.wasJudged) {
            return std::nullopt; // moved as asked: the store it went to knows of it
        }
        // A restore's destination is the user's own place: what stands there and is not the stored item is
        // theirs, seen where they put it, and never goes into the quarantine.
        if (step.kind == Kind::move && step.purpose == Purpose::restore) {
            return std::nullopt;
        }
        const VerifiedFolder from =
            step.kind == Kind::aside ? VerifiedFolder() : reach(step.fromFolder, step.fromID, changed);
        if (changed) {
            return outcome(Settled::Outcome::folderChanged);
        }
        // The judged item still under its name: the move never took it (its name was taken where it was to
        // go), and what is there is not this step's.
        if (step.kind == Kind::move &&
            ::fstatat(from.descriptor(), step.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            step.judged().isMetBy(info)) {
            return std::nullopt;
        }
        done.nowName = to.bringBack(step.toName, step.kind == Kind::aside ? to : from, step.name);
        return outcome(Settled::Outcome::putBack);
    } catch (const Error& error) {
        if (error.code() == ENOENT) {
            return std::nullopt; // a folder of the step went, and the entry with it
        }
        return outcome(Settled::Outcome::notPutBack, error.what());
    }
}

// The record in an open file, bounded; absent when the file holds none (a step ended); `damaged` when
// what it holds is not one.
std::optional<Step> readRecord(int fd, bool& damaged) {
    damaged = false;
    std::uint32_t length = 0;
    const ssize_t got = ::pread(fd, &length, sizeof length, 0);
    if (got == 0 || (got == sizeof length && length == 0)) {
        return std::nullopt;
    }
    struct stat info {};
    if (got != sizeof length || length > maxRecordBytes || ::fstat(fd, &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) < sizeof length + std::uint64_t{length}) {
        damaged = true;
        return std::nullopt;
    }
    std::string bytes(length, '\0');
    if (::pread(fd, bytes.data(), length, sizeof length) != static_cast<ssize_t>(length)) {
        damaged = true;
        return std::nullopt;
    }
    auto step = decode(bytes);
    damaged = !step;
    return step;
}

} // namespace

void Step::judging(const Judged& judged) noexcept {
    judgedID = judged.id;
    type = judged.type;
    byContent = judged.byContent;
    length = judged.length;
    modifiedSeconds = judged.modified.tv_sec;
    modifiedNanoseconds = judged.modified.tv_nsec;
}

Judged Step::judged() const noexcept {
    Judged out(judgedID);
    out.type = static_cast<mode_t>(type);
    out.byContent = byContent;
    out.length = length;
    out.modified.tv_sec = static_cast<time_t>(modifiedSeconds);
    out.modified.tv_nsec = static_cast<long>(modifiedNanoseconds);
    return out;
}

namespace {

void encodeTo(std::string& out, const Step& step) {
    put(out, formatVersion);
    put(out, static_cast<std::uint8_t>(step.kind));
    put(out, static_cast<std::uint8_t>(step.purpose));
    putText(out, step.fromFolder);
    putID(out, step.fromID);
    putText(out, step.name);
    putText(out, step.toFolder);
    putID(out, step.toID);
    putText(out, step.toName);
    putID(out, step.judgedID);
    put(out, step.type);
    put(out, static_cast<std::uint8_t>(step.byContent ? 1 : 0));
    put(out, step.length);
    put(out, step.modifiedSeconds);
    put(out, step.modifiedNanoseconds);
}

} // namespace

std::string encode(const Step& step) {
    std::string out;
    encodeTo(out, step);
    return out;
}

std::optional<Step> decode(std::string_view bytes) {
    RecordReader in{bytes};
    Step step;
    const auto version = in.take<std::uint8_t>();
    const auto kind = in.take<std::uint8_t>();
    const auto purpose = in.take<std::uint8_t>();
    step.fromFolder = in.text();
    step.fromID = in.id();
    step.name = in.text();
    step.toFolder = in.text();
    step.toID = in.id();
    step.toName = in.text();
    step.judgedID = in.id();
    step.type = in.take<std::uint32_t>();
    const auto byContent = in.take<std::uint8_t>();
    step.length = in.take<std::int64_t>();
    step.modifiedSeconds = in.take<std::int64_t>();
    step.modifiedNanoseconds = in.take<std::int64_t>();
    const auto isName = [](const std::string& name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    };
    if (!in.ok || !in.rest.empty() || version != formatVersion || (kind != 1 && kind != 2) || purpose > 3 ||
        byContent > 1 || step.fromFolder.empty() || step.fromFolder.front() != '/' || step.toFolder.empty() ||
        step.toFolder.front() != '/' || !isName(step.name) || !isName(step.toName)) {
        return std::nullopt;
    }
    step.kind = static_cast<Kind>(kind);
    step.purpose = static_cast<Purpose>(purpose);
    step.byContent = byContent == 1;
    return step;
}

void keepIn(const std::string& folder) {
    static std::once_flag atFork;
    std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, noteFork); });
    std::lock_guard guard(folderLock);
    keptFolder = folder;
    generation.fetch_add(1);
    keepingNow.store(!folder.empty());
}

bool keeping() noexcept {
    return keepingNow.load(std::memory_order_relaxed);
}

// No fsync: a write that returned is in the kernel's page cache, which a killed process cannot take back;
// only a power cut could lose it, and that is not what this record is for.
Record::Record(const Step& step) {
    if (!keeping()) {
        return;
    }
    int error = 0;
    const int fd = recordFile(error);
    if (fd < 0) {
        if (error == 0) {
            return; // stopped keeping meanwhile
        }
        throw Error(unrecordedSentence(step.name, error), error);
    }
    // Length first, in the same write: a shorter record over a longer one reads as itself.
    thread_local std::string buffer;
    buffer.assign(sizeof(std::uint32_t), '\0');
    encodeTo(buffer, step);
    const auto length = static_cast<std::uint32_t>(buffer.size() - sizeof(std::uint32_t));
    std::memcpy(buffer.data(), &length, sizeof length);
    if (::pwrite(fd, buffer.data(), buffer.size(), 0) != static_cast<ssize_t>(buffer.size())) {
        const int failed = errno != 0 ? errno : ENOSPC;
        throw Error(unrecordedSentence(step.name, failed), failed);
    }
    fd_ = fd;
}

Record::~Record() {
    if (fd_ >= 0) {
        const std::uint32_t none = 0;
        // A record left uncleared is settled as a step that found nothing to do, or put back what it took.
        (void)!::pwrite(fd_, &none, sizeof none, 0);
    }
}

std::vector<Settled> settle(const std::string& folder) {
    std::vector<Settled> out;
    Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) {
        return out;
    }
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(dir.fd)); listing != nullptr) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            if (Text::startsWith(name, recordPrefix) || Text::startsWith(name, newPrefix)) {
                names.emplace_back(name);
            }
        }
        ::closedir(listing);
    }
    for (const std::string& name : names) {
        Descriptor file{::openat(dir.fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
        struct stat info {};
        // Held by a running process (this one's own included), or already settled by another start.
        if (file.fd < 0 || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(file.fd, &info) != 0 ||
            !S_ISREG(info.st_mode) || info.st_nlink == 0) {
            continue;
        }
        bool damaged = false;
        const auto step = Text::startsWith(name, recordPrefix) ? readRecord(file.fd, damaged) : std::nullopt;
        if (damaged) {
            Settled dropped;
            dropped.record = PathText::join(folder, name);
            out.push_back(std::move(dropped));
        } else if (step) {
            if (auto done = settleStep(*step)) {
                done->record = PathText::join(folder, name);
                out.push_back(std::move(*done));
            }
        }
        ::unlinkat(dir.fd, name.c_str(), 0);
    }
    return out;
}

bool isAsideName(std::string_view name) noexcept {
    return Text::startsWith(name, asidePrefix);
}

std::string asideName() {
    static std::atomic<std::uint64_t> next{0};
    return std::string(asidePrefix) + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

} // namespace vz::StepJournal
