#include "VoradezEdad/Platform/StepJournal.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

namespace vz::StepJournal {

namespace {

constexpr std::string_view asidePrefix = ".kelvara-aside-";
constexpr std::string_view recordPrefix = "steps-";
// A file being made, locked, written out in full and then renamed to its record name, so that no settler
// ever takes a record whose owner has not locked it yet.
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

// ---- The room the records need ---------------------------------------------------------------------------

// Each record file is written out in full when it is made and only written over afterwards, so a record
// needs no block the volume lacks at the moment of its step: two paths and two names fit well within it.
constexpr std::size_t roomBytes = 16 * 1024;
// Record files a process makes its own when it starts keeping: more than the steps it has in hand at once.
constexpr std::size_t roomFiles = 4;
// Given up when a record file cannot be made or written for lack of space (a volume filled since the
// start, or one that writes every block anew), as a database gives up its reserve.
constexpr std::string_view reserveName = "reserve";
constexpr std::size_t reserveBytes = 256 * 1024;
constexpr std::string_view newReserveName = "new-reserve";

// The names in the folder `dir` (held open, perhaps only as a path) that start with one of `prefixes`.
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

// A new record file of full room in `dir`, locked: made under a name no settler takes as a record until it
// is locked and whole. The descriptor, or minus the errno.
int makeRecordFile(int dir) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string token = Random::hexToken(16);
        const std::string fresh = std::string(newPrefix) + token;
        const std::string made = std::string(recordPrefix) + token;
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

// Opens `name` in `dir` when it is a regular file of this user, looked at before it is opened so that
// nothing else (a device, a pipe) is ever opened; -1 otherwise.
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

// The length word a record starts with: 0 for a file that holds no record.
std::optional<std::uint32_t> recordLength(int fd) {
    std::uint32_t length = 0;
    const ssize_t got = ::pread(fd, &length, sizeof length, 0);
    if (got == 0) {
        return 0;
    }
    if (got != sizeof length) {
        return std::nullopt;
    }
    return length;
}

// The record files this process keeps its steps in, each held open and locked (the lock tells settlers
// that its owner still runs; the kernel drops it however the process ends), lent to one step at a time.
struct Pool {
    std::mutex lock;
    std::condition_variable returned;
    int dir = -1;                          // the folder, held open; -1 when not keeping
    int failure = 0;                       // why records cannot be kept, when the folder could not be had
    std::function<VerifiedFolder()> reach; // reaches the folder at the first step, when it is not there yet
    std::vector<int> spare;                // files not lent
    int lent = 0;                          // files lent to steps in hand
    std::uint64_t generation = 0; // moves on when the folder does, so files lent before are not taken back
};

Pool& pool() {
    static Pool* shared = new Pool; // never destroyed: a step may end while the process exits
    return *shared;
}

std::atomic<bool> keepingNow{false};
thread_local int lentHere = 0; // steps of this thread in hand, which waiting for a file would deadlock

// Takes the record files of earlier processes that are free and empty, up to the room wanted, then makes
// what is missing. Called with the pool locked.
void makeRoom(Pool& shared) {
    for (const std::string& name : namesIn(shared.dir, {recordPrefix})) {
        if (shared.spare.size() >= roomFiles) {
            break;
        }
        struct stat info {};
        Descriptor file{openOwnFile(shared.dir, name, info)};
        if (file.fd >= 0 && static_cast<std::size_t>(info.st_size) >= roomBytes &&
            ::flock(file.fd, LOCK_EX | LOCK_NB) == 0 && recordLength(file.fd) == 0u) {
            shared.spare.push_back(file.release());
        }
    }
    while (shared.spare.size() < roomFiles) {
        int made = makeRecordFile(shared.dir);
        if (made < 0 && isFull(-made) && giveUpReserve(shared.dir)) {
            made = makeRecordFile(shared.dir);
        }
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

// ---- Settling --------------------------------------------------------------------------------------------

TestSeam<std::function<void(const Step&)>>& recordedHook() {
    static TestSeam<std::function<void(const Step&)>> hook;
    return hook;
}
std::atomic<bool> recordedHookSet{false};

TestSeam<std::function<void()>>& settledHook() {
    static TestSeam<std::function<void()>> hook;
    return hook;
}

// The way from the home to `folder` ("" for the home itself), when `folder` is written as a path inside
// it (under the home's own spelling or the one its links resolve to) without "." or ".." components.
std::optional<std::string> wayInHome(const Home& home, const std::string& folder) {
    if (!PathText::isStandard(folder)) {
        return std::nullopt;
    }
    static thread_local std::string resolvedFor;
    static thread_local std::string resolved;
    if (resolvedFor != home.folder.path()) {
        resolvedFor = home.folder.path();
        resolved = PathText::resolveLinks(resolvedFor).value_or(resolvedFor);
    }
    for (const std::string& spelling : {home.folder.path(), resolved}) {
        const std::string base(PathText::withoutTrailingSlashes(spelling));
        if (folder == base) {
            return std::string();
        }
        if (PathText::isInside(folder, base)) {
            return folder.substr(base == "/" ? 1 : base.size() + 1);
        }
    }
    return std::nullopt;
}

// The way below the home to the folder `id`, found by a walk that follows no link and stays on the home's
// volume. Bounded: a home may hold millions of entries, and this is looked for only when a record's
// folder moved.
std::optional<std::string> findInHome(const VerifiedFolder& home, const FileID& id) {
    struct stat top {};
    if (::fstat(home.descriptor(), &top) != 0) {
        return std::nullopt;
    }
    std::size_t budget = 2'000'000; // entries looked at
    std::optional<std::string> found;
    const std::function<void(int, const std::string&, int)> walk = [&](int fd, const std::string& way,
                                                                       int depth) {
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) {
            ::close(fd);
            return;
        }
        while (!found && budget > 0) {
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                break;
            }
            --budget;
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) {
                continue;
            }
            const std::string below = way.empty() ? std::string(name) : way + "/" + std::string(name);
            const int child = ::openat(::dirfd(listing), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            struct stat info {};
            if (child < 0) {
                continue;
            }
            if (::fstat(child, &info) != 0 || info.st_dev != top.st_dev) {
                ::close(child);
                continue;
            }
            if (FileID::of(info) == id) {
                found = below;
                ::close(child);
            } else if (depth < 64) {
                walk(child, below, depth + 1);
            } else {
                ::close(child);
            }
        }
        ::closedir(listing);
    };
    const int start = ::openat(home.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start >= 0) {
        walk(start, "", 0);
    }
    return found;
}

// The folder of a record, reached from the home; when it is no longer where the record says (renamed,
// moved, replaced, a link now), it is looked for by its identity. Absent when it is not in the home.
std::optional<VerifiedFolder> reach(const Home& home, const std::string& way, const FileID& id) {
    try {
        VerifiedFolder folder = home.folder.openBelow(way);
        if (folder.id() == id) {
            return folder;
        }
    } catch (const Error&) {
        // Gone from its place, or another kind of file there now: looked for below.
    }
    if (const auto moved = findInHome(home.folder, id)) {
        try {
            VerifiedFolder folder = home.folder.openBelow(*moved);
            if (folder.id() == id) {
                return folder;
            }
        } catch (const Error&) {
            // Moved again meanwhile: left for the next start.
        }
    }
    return std::nullopt;
}

// Why a record may not be acted on, in this home; empty when it may.
std::string outOfBounds(const Step& step, const Home& home, std::string& fromWay, std::string& toWay) {
    const auto from = wayInHome(home, step.fromFolder);
    const auto to = wayInHome(home, step.toFolder);
    if (!from || !to) {
        const std::string& outside = from ? step.toFolder : step.fromFolder;
        return step.kind == Kind::aside
                   ? "it names a folder outside this home, " + Text::curlyQuoted(outside) + ", where " +
                         Text::curlyQuoted(step.name) + " would lie as " + Text::curlyQuoted(step.toName)
                   : "it names a folder outside this home, " + Text::curlyQuoted(outside);
    }
    fromWay = *from;
    toWay = *to;
    if (step.kind == Kind::move && step.purpose == Purpose::trash && toWay != home.trashWay) {
        return "the folder it names as the Trash is not this home\u2019s Trash";
    }
    if (step.kind == Kind::move && step.purpose == Purpose::quarantine &&
        !PathText::isInside(toWay, home.quarantineWay)) {
        return "the folder it names as the quarantine is not in this home\u2019s quarantine";
    }
    if (step.kind == Kind::move && step.purpose == Purpose::removal) {
        return "it names a move no removal makes";
    }
    return {};
}

// Why an entry could not be put back, said once: the errno's words, or that every name beside it is taken.
std::string putBackFailure(int error) {
    return error == EEXIST ? std::string("every name it could have beside what took its own is taken")
                           : std::string(std::strerror(error != 0 ? error : EIO));
}

// What a step left, settled; absent when it left nothing to do.
std::optional<Settled> settleStep(const Step& step, const Home& home) {
    Settled done;
    done.step = step;
    const auto outcome = [&](Settled::Outcome o, std::string reason = {}) {
        done.outcome = o;
        done.reason = std::move(reason);
        return std::optional<Settled>(done);
    };
    // A restore goes into the user's own place: what stands there and is not the stored item is theirs,
    // seen where they put it, and never goes into the quarantine; the stored item is the store's to find.
    if (step.kind == Kind::move && step.purpose == Purpose::restore) {
        return std::nullopt;
    }
    std::string fromWay;
    std::string toWay;
    if (std::string why = outOfBounds(step, home, fromWay, toWay); !why.empty()) {
        return outcome(Settled::Outcome::refused, std::move(why));
    }
    const std::optional<VerifiedFolder> to = reach(home, toWay, step.toID);
    if (!to) {
        // An entry taken aside lies in its folder wherever that went; what a move took lies in the Trash
        // or the quarantine, whose own reader finds it.
        return step.kind == Kind::aside ? outcome(Settled::Outcome::lost)
                                        : outcome(Settled::Outcome::folderChanged);
    }
    done.folder = to->path();
    struct stat info {};
    if (::fstatat(to->descriptor(), step.toName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::nullopt; // the step ended, or never began
        }
        return outcome(Settled::Outcome::notPutBack, putBackFailure(errno));
    }
    done.wasJudged = step.judged().isMetBy(info);
    if (step.kind == Kind::move && done.wasJudged) {
        return std::nullopt; // moved as asked: the store it went to knows of it
    }
    std::optional<VerifiedFolder> from;
    if (step.kind == Kind::move) {
        from = reach(home, fromWay, step.fromID);
        if (!from) {
            return outcome(Settled::Outcome::notPutBack, "the folder it came from is no longer in this home");
        }
        // The judged item still under its name: the move never took it, and what is there is not this
        // step's (a move is only written down to a name that was free).
        if (::fstatat(from->descriptor(), step.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            step.judged().isMetBy(info)) {
            return std::nullopt;
        }
    }
    const VerifiedFolder& back = step.kind == Kind::aside ? *to : *from;
    try {
        done.nowName = to->bringBack(step.toName, back, step.name);
        done.folder = back.path();
        return outcome(Settled::Outcome::putBack);
    } catch (const Error& error) {
        return outcome(Settled::Outcome::notPutBack, putBackFailure(error.code()));
    }
}

// The record in an open file, bounded; absent when the file holds none (a step ended); `damaged` when
// what it holds is not one.
std::optional<Step> readRecord(int fd, bool& damaged) {
    damaged = false;
    const auto length = recordLength(fd);
    if (length == 0u) {
        return std::nullopt;
    }
    struct stat info {};
    if (!length || *length > maxRecordBytes || ::fstat(fd, &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) < sizeof *length + std::uint64_t{*length}) {
        damaged = true;
        return std::nullopt;
    }
    std::string bytes(*length, '\0');
    if (::pread(fd, bytes.data(), *length, sizeof *length) != static_cast<ssize_t>(*length)) {
        damaged = true;
        return std::nullopt;
    }
    auto step = decode(bytes);
    damaged = !step;
    return step;
}

void callSettledHook() {
    if (const auto hook = settledHook().get()) {
        hook();
    }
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
    // A take-aside renames within one folder, to a private name and never from one.
    if (kind == static_cast<std::uint8_t>(Kind::aside) &&
        (!isAsideName(step.toName) || isAsideName(step.name) || step.fromFolder != step.toFolder ||
         !(step.fromID == step.toID))) {
        return std::nullopt;
    }
    step.kind = static_cast<Kind>(kind);
    step.purpose = static_cast<Purpose>(purpose);
    step.byContent = byContent == 1;
    return step;
}

namespace {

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

// No fsync: a write that returned is in the kernel's page cache, which a killed process cannot take back;
// only a power cut could lose it, and that is not what this record is for.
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
            int made = makeRecordFile(shared.dir);
            if (made < 0 && isFull(-made) && giveUpReserve(shared.dir)) {
                made = makeRecordFile(shared.dir);
            }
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
    // Length first, in the same write: a shorter record over a longer one reads as itself.
    thread_local std::string buffer;
    buffer.assign(sizeof(std::uint32_t), '\0');
    encodeTo(buffer, step);
    const auto length = static_cast<std::uint32_t>(buffer.size() - sizeof(std::uint32_t));
    std::memcpy(buffer.data(), &length, sizeof length);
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
        if (generation_ == shared.generation && shared.dir >= 0) {
            shared.spare.push_back(fd_);
        } else {
            ::close(fd_);
        }
    }
    fd_ = -1;
    shared.returned.notify_all();
}

void settle(const VerifiedFolder& folder, const Home& home, const Report& report) {
    const int dir = folder.descriptor();
    for (const std::string& name : namesIn(dir, {recordPrefix, newPrefix})) {
        Settled done;
        done.record = PathText::join(folder.path(), name);
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // settled by another start meanwhile
        }
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            done.outcome = Settled::Outcome::refused;
            done.reason = S_ISREG(info.st_mode) ? "it belongs to another user" : "it is not a file";
            report(done);
            continue;
        }
        Descriptor file{openOwnFile(dir, name, info)};
        // Held by a running process (this one's own included), or already settled by another start.
        if (file.fd < 0 || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(file.fd, &info) != 0 ||
            info.st_nlink == 0) {
            continue;
        }
        if (Text::startsWith(name, newPrefix)) {
            ::unlinkat(dir, name.c_str(), 0); // a file its maker did not finish
            continue;
        }
        bool damaged = false;
        const auto step = readRecord(file.fd, damaged);
        bool keep = false;
        if (damaged) {
            report(done);
        } else if (step) {
            if (auto settled = settleStep(*step, home)) {
                settled->record = done.record;
                keep = settled->outcome == Settled::Outcome::notPutBack;
                report(*settled);
            }
        }
        // An emptied file of full room is room for the next steps; any other goes.
        const std::uint32_t none = 0;
        const bool reusable = !damaged && static_cast<std::size_t>(info.st_size) >= roomBytes;
        if (!keep && (!reusable || (step && ::pwrite(file.fd, &none, sizeof none, 0) != sizeof none))) {
            ::unlinkat(dir, name.c_str(), 0);
        }
        if (step || damaged) {
            callSettledHook();
        }
    }
}

void setRecordedHookForTesting(std::function<void(const Step&)> hook) {
    recordedHookSet.store(static_cast<bool>(hook));
    recordedHook().set(std::move(hook));
}

void setSettledHookForTesting(std::function<void()> hook) {
    settledHook().set(std::move(hook));
}

bool isAsideName(std::string_view name) noexcept {
    return Text::startsWith(name, asidePrefix);
}

// The process's own token beside its number: a number a process before it had is not enough to make the
// name one no earlier step left.
std::string asideName() {
    static const std::string process = std::to_string(::getpid()) + "-" + Random::hexToken(8) + "-";
    static std::atomic<std::uint64_t> next{0};
    return std::string(asidePrefix) + process + std::to_string(next.fetch_add(1));
}

} // namespace vz::StepJournal
