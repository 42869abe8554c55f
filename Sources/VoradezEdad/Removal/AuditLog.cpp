#include "VoradezEdad/Removal/AuditLog.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Platform/LockWait.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vz {

using nlohmann::json;

AuditEntry AuditEntry::make(std::string action, std::string target, std::int64_t size,
                            std::optional<CleanCategory> category, TriggerSource trigger, bool success,
                            std::optional<std::string> message, std::optional<Date> date) {
    AuditEntry entry;
    entry.id = Random::uuid();
    entry.date = date ? *date : std::chrono::system_clock::now();
    entry.action = std::move(action);
    entry.target = std::move(target);
    entry.size = size;
    entry.category = category;
    entry.trigger = std::move(trigger);
    entry.success = success;
    entry.message = std::move(message);
    return entry;
}

void to_json(json& j, const AuditEntry& value) {
    j = json::object();
    j["id"] = value.id;
    j["date"] = Json::dateValue(value.date);
    j["action"] = value.action;
    j["target"] = value.target;
    j["size"] = value.size;
    if (value.category) {
        j["category"] = *value.category;
    }
    j["trigger"] = value.trigger;
    j["success"] = value.success;
    Json::putOptional(j, "message", value.message);
}

void from_json(const json& j, AuditEntry& value) {
    AuditEntry entry;
    const std::string id = Json::string(j, "id");
    const auto uuid = Text::canonicalUUID(id);
    if (!uuid) {
        Json::fail("Attempted to decode UUID from invalid UUID string.");
    }
    entry.id = *uuid;
    entry.date = Json::date(j, "date");
    entry.action = Json::string(j, "action");
    entry.target = Json::string(j, "target");
    entry.size = Json::int64(j, "size");
    if (const json* category = Json::optionalMember(j, "category")) {
        entry.category = category->get<CleanCategory>();
    }
    entry.trigger = Json::member(j, "trigger").get<TriggerSource>();
    entry.success = Json::boolean(j, "success");
    entry.message = Json::optionalString(j, "message");
    value = std::move(entry);
}

namespace {

// Entries that gave space back for good; quarantined items free nothing until purged.
bool freesSpace(const AuditEntry& entry) {
    return entry.success && (entry.action == "delete" || entry.action == "trash" ||
                             entry.action == "command" || entry.action == "purge");
}

// The running lifetime figure: the sum of the freed sizes in the log's first `offset` bytes, and `kept`,
// what an earlier log freed that had to be kept aside unread (counted in `freed` too).
struct RunningFreed {
    std::int64_t offset = 0;
    std::int64_t freed = 0;
    std::int64_t kept = 0;
};

// The log, read in the support folder as its road reaches it.
SupportFile logFile(const Paths& paths) {
    return SupportFile{paths, SupportNames::audit};
}

// Where the running figure is kept, beside the log.
SupportFile freedFile(const Paths& paths) {
    return SupportFile{paths, "audit-freed.json"};
}

std::optional<RunningFreed> loadRunning(const SupportFile& file) {
    const auto j = JSONStore::loadJson(file);
    try {
        if (j) {
            return RunningFreed{Json::int64(*j, "offset"), Json::int64(*j, "freed"),
                                Json::optionalInt64(*j, "kept").value_or(0)};
        }
    } catch (const json::exception&) {
        // A damaged figure is rebuilt from the log.
    }
    return std::nullopt;
}

// The figure brought up to the last complete line of the log open as `fd`, reading only what follows
// `from.offset`, LineFile::maxScanBytes at most; absent when the figure does not fit the log (the log was
// replaced or cut) or it cannot be read.
std::optional<RunningFreed> catchUp(int fd, RunningFreed from) {
    if (from.offset < 0 || from.freed < 0 || from.kept < 0 || from.kept > from.freed) {
        return std::nullopt;
    }
    if (from.offset > 0) {
        // The figure must end where a line of this log ends.
        char last = 0;
        if (fd < 0 || ::pread(fd, &last, 1, static_cast<off_t>(from.offset - 1)) != 1 || last != '\n') {
            return std::nullopt;
        }
    }
    RunningFreed running = from;
    const std::int64_t end = LineFile::eachFrom(fd, from.offset, [&](std::string_view line, std::int64_t) {
        if (const auto value = Json::parseBounded(line); !value.is_discarded()) {
            try {
                if (const auto entry = value.get<AuditEntry>(); freesSpace(entry)) {
                    running.freed = saturatingAdd(running.freed, entry.size);
                }
            } catch (const json::exception&) {
                // A foreign or damaged line frees nothing.
            }
        }
    });
    if (end < 0) {
        return std::nullopt;
    }
    running.offset = end;
    return running;
}

// The figure over the log open as `fd`: the stored one caught up, or rebuilt from the log's start (with
// what a log kept aside before it freed) when it does not fit this log; absent when there is no log.
std::optional<RunningFreed> figureOver(int fd, const std::optional<RunningFreed>& stored) {
    std::optional<RunningFreed> running = stored ? catchUp(fd, *stored) : std::nullopt;
    if (!running) {
        const std::int64_t kept =
            stored && stored->kept > 0 && stored->kept <= stored->freed ? stored->kept : 0;
        running = catchUp(fd, RunningFreed{0, kept, kept});
    }
    return running;
}

void saveRunning(const SupportFile& file, const RunningFreed& running) noexcept {
    try {
        json figure{{"offset", running.offset}, {"freed", running.freed}};
        if (running.kept != 0) {
            figure["kept"] = running.kept;
        }
        JSONStore::saveJson(figure, file);
    } catch (...) {
        // The figure is only a shortcut: the next read catches up or rebuilds it from the log.
    }
}

// The entry's line as json(entry).dump() writes it, built without a tree: false when a text in it is not
// UTF-8, for the library to write with those bytes replaced. A clean writes one for every item.
bool appendEntryJson(std::string& out, const AuditEntry& entry) {
    const auto key = [&](const char* name) {
        out += out.back() == '{' ? "\"" : ",\"";
        out += name;
        out += "\":";
    };
    // In the order dump() writes an object's members: by name.
    out += '{';
    key("action");
    bool utf8 = Json::appendString(out, entry.action);
    if (entry.category) {
        key("category");
        utf8 = utf8 && Json::appendString(out, rawValue(*entry.category));
    }
    key("date");
    utf8 = utf8 && Json::appendString(out, Iso8601::format(entry.date));
    key("id");
    utf8 = utf8 && Json::appendString(out, entry.id);
    if (entry.message) {
        key("message");
        utf8 = utf8 && Json::appendString(out, *entry.message);
    }
    key("size");
    out += std::to_string(entry.size);
    key("success");
    out += entry.success ? "true" : "false";
    key("target");
    utf8 = utf8 && Json::appendString(out, entry.target);
    key("trigger");
    if (entry.trigger.is<TriggerSource::Manual>()) {
        out += "{\"manual\":{}}";
    } else if (const auto* schedule = entry.trigger.as<TriggerSource::Schedule>()) {
        out += "{\"schedule\":{\"ruleName\":";
        utf8 = utf8 && Json::appendString(out, schedule->ruleName);
        out += "}}";
    } else if (const auto* uninstall = entry.trigger.as<TriggerSource::Uninstall>()) {
        out += "{\"uninstall\":{\"appName\":";
        utf8 = utf8 && Json::appendString(out, uninstall->appName);
        out += "}}";
    }
    out += '}';
    return utf8;
}

// Appends the entry's line (without its newline); on a throw, `buffer` is left as it was.
void appendLogLine(std::string& buffer, const AuditEntry& entry) {
    const std::size_t start = buffer.size();
    try {
        if (appendEntryJson(buffer, entry)) {
            return;
        }
        buffer.resize(start);
        // A path with stray bytes is logged with them replaced rather than not at all.
        buffer += json(entry).dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        buffer.resize(start);
        throw;
    }
}

// The line a fresh log begins with when the one before could not be read.
std::string unreadLogKeptSentence(const std::string& keptName) {
    const std::string said = "The activity log couldn\u2019t be read, so a new one was begun.";
    return said + " The unreadable file was kept as " + Text::curlyQuoted(keptName) + ".";
}

// The line a fresh log begins with when the one before had no room to be copied.
std::string earlierLogKeptSentence(const std::string& keptName) {
    const std::string said =
        "The activity log was too large to copy with the room left on the disk, so a new one was begun.";
    return said + " Its earlier lines were kept as " + Text::curlyQuoted(keptName) + ".";
}

// The line a fresh log begins with when another program still wrote or held the one before.
std::string busyLogKeptSentence(const std::string& keptName) {
    const std::string said = "The activity log was in use by another program, so a new one was begun.";
    return said + " Its earlier lines were kept as " + Text::curlyQuoted(keptName) + ".";
}

// What a copy of the log leaves free on its volume, at the least. The copy takes seconds; what this and
// the other programs write meanwhile (log lines, stores, step records) is a few megabytes at most, so no
// write of theirs meets a full volume because of it. A disk with less left than the log and this margin is
// one the user is freeing: a copy is the last thing to spend its room on.
constexpr std::int64_t copyMargin = 64 * 1024 * 1024;

// Whether the volume of `folder` has room, for this user, for `bytes` and the margin.
bool roomFor(const VerifiedFolder& folder, std::int64_t bytes) {
    struct statvfs volume {};
    if (::fstatvfs(folder.descriptor(), &volume) != 0) {
        return false;
    }
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t free =
        saturatingMul(static_cast<std::int64_t>(std::min<std::uint64_t>(volume.f_bavail, most)),
                      static_cast<std::int64_t>(std::min<std::uint64_t>(volume.f_frsize, most)));
    return free >= saturatingAdd(bytes, copyMargin);
}

// Whether this program tries to take the left log `log` over at this batch it refused: at the first, then
// as the refused batches double (the second, the fourth, the eighth...), so a takeover refused now (its
// lock held past the wait, a copy cut short) is tried again later without a copy at every refused batch.
bool takeOverDue(const FileID& log) {
    static std::mutex lock;
    static std::vector<std::pair<FileID, std::uint64_t>> refused;
    std::lock_guard guard(lock);
    auto found =
        std::find_if(refused.begin(), refused.end(), [&](const auto& seen) { return seen.first == log; });
    if (found == refused.end()) {
        refused.emplace_back(log, 0);
        found = refused.end() - 1;
    }
    const std::uint64_t count = ++found->second;
    return (count & (count - 1)) == 0;
}

// Whether the log's name in `folder` still leads to the file `file` (by its identity, a link not
// followed).
bool leadsTo(const VerifiedFolder& folder, const struct stat& file) {
    struct stat now {};
    return ::fstatat(folder.descriptor(), SupportNames::audit, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           FileID::of(now) == FileID::of(file);
}

TestSeam<std::function<void(AuditLog::TakeOverStep)>>& takeOverHook() {
    static TestSeam<std::function<void(AuditLog::TakeOverStep)>> hook;
    return hook;
}
std::atomic<bool> takeOverHookSet{false};

void reachedStep(AuditLog::TakeOverStep step) {
    if (takeOverHookSet.load(std::memory_order_relaxed)) {
        if (const auto hook = takeOverHook().get()) {
            hook(step);
        }
    }
}

Error writeFailure(const std::string& path, int error) {
    return Error("Couldn\u2019t write to the activity log \u201c" + path + "\u201d: " + std::strerror(error) +
                     ".",
                 error);
}

} // namespace

AuditLog::AuditLog(const Paths& paths)
    : paths_(paths), path_(paths.auditFile()), freedPath_(freedFile(paths).path()) {}

AtomicFile::LineAppender AuditLog::appender() const {
    return AtomicFile::LineAppender(path_, SupportFolder::opener(paths_));
}

void AuditLog::keepLine(AtomicFile::LineBacklog& backlog, const AuditEntry& entry) {
    std::string line;
    try {
        appendLogLine(line, entry);
        line += '\n';
    } catch (...) {
        return; // an entry that cannot be encoded is left out; the rest of the batch is still written
    }
    backlog.keep(std::move(line));
}

AuditLog::Written AuditLog::writeLines(const std::vector<AuditEntry>& entries, bool advanceFigure,
                                       AtomicFile::LineAppender* held) {
    AtomicFile::LineBacklog backlog;
    for (const auto& entry : entries) {
        keepLine(backlog, entry);
    }
    const int error = writeKept(backlog, advanceFigure, held);
    // Lines are kept in order, so those left over are the batch's last entries.
    return Written{entries.size() - std::min(backlog.size(), entries.size()), error};
}

int AuditLog::writeKept(AtomicFile::LineBacklog& backlog, bool advanceFigure,
                        AtomicFile::LineAppender* held) {
    if (backlog.empty()) {
        return 0;
    }
    std::lock_guard guard(lock_);
    const auto writeTo = [&](AtomicFile::LineAppender& file) {
        AtomicFile::Appended appended = backlog.writeTo(file);
        // Tried only once a batch was refused, so a log that works pays nothing for it.
        if (appended.written == 0 && appended.error == EACCES) {
            if (const int why = takeOver(); why != 0) {
                appended.error = why;
            } else {
                appended = backlog.writeTo(file);
            }
        }
        return appended;
    };
    AtomicFile::Appended appended;
    if (held) {
        appended = writeTo(*held);
    } else {
        AtomicFile::LineAppender file = appender();
        appended = writeTo(file);
    }
    if (advanceFigure && appended.written > 0) {
        // Only an existing figure is carried forward here; a missing one is built when first asked for.
        if (const auto running = loadRunning(freedFile(paths_))) {
            const Descriptor log{JSONStore::openForReading(logFile(paths_))};
            if (const auto advanced = catchUp(log.fd, *running)) {
                saveRunning(freedFile(paths_), *advanced);
            }
        }
    }
    return appended.error;
}

int AuditLog::takeOver() noexcept {
    try {
        // A writer's road: refused in a home of another user's, where nothing is taken over.
        const VerifiedFolder folder = SupportFolder::open(paths_, true);
        if (folder.belongsToAnotherUser()) {
            return EACCES;
        }
        struct stat left {};
        if (::fstatat(folder.descriptor(), SupportNames::audit, &left, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(left.st_mode)) {
            return EACCES;
        }
        if (left.st_uid == ::geteuid()) {
            return 0; // another program of this user's took it over meanwhile: the batch goes to its log
        }
        if (!takeOverDue(FileID::of(left))) {
            return EACCES;
        }
        // Every takeover holds the turn from its first look at the log to its end: looked at again once held.
        const SupportFolder::Turn turn = SupportFolder::holdForReplacing(folder);
        if (!turn.held()) {
            return errno;
        }
        if (::fstatat(folder.descriptor(), SupportNames::audit, &left, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(left.st_mode)) {
            return EACCES;
        }
        if (left.st_uid == ::geteuid()) {
            return 0;
        }
        const Descriptor old{FileReader::openIn(folder.descriptor(), SupportNames::audit)};
        if (old.fd < 0) {
            if (errno != EACCES) {
                return errno;
            }
            // Kept aside unread, with what the figure had counted of it.
            const std::optional<RunningFreed> figure = loadRunning(freedFile(paths_));
            return beginAfter(folder, left, figure && figure->freed > 0 ? figure->freed : 0, "damaged",
                              unreadLogKeptSentence);
        }
        // The lock every writer of the log holds while it looks at the log's end, then the look again. A
        // program that holds it longer than any write of ours takes is still at work on the log (or another
        // user holds it): the log is kept aside whole, where that program's lines still reach it.
        const bool locked = LockWait::exclusive(old.fd);
        if (!locked && errno != EWOULDBLOCK) {
            return errno;
        }
        struct stat held {};
        if (::fstat(old.fd, &held) != 0 || !(FileID::of(held) == FileID::of(left)) ||
            !leadsTo(folder, held)) {
            return 0; // the name leads to another log now: the batch tries that one
        }
        if (!locked) {
            return keepEarlier(folder, old.fd, held, busyLogKeptSentence);
        }
        if (!roomFor(folder, held.st_size)) {
            return keepEarlier(folder, old.fd, held, earlierLogKeptSentence);
        }
        return copyInPlace(folder, old.fd, held);
    } catch (const Error& failure) {
        return failure.code() != 0 ? failure.code() : EIO; // the log stays as it was
    } catch (...) {
        return ENOMEM;
    }
}

int AuditLog::copyInPlace(const VerifiedFolder& folder, int fd, const struct stat& left) {
    int error = 0;
    try {
        AtomicFile::Writer copy(folder, SupportNames::audit, 0600, AtomicFile::Writer::Hold::locked);
        std::string buffer(64 * 1024, '\0');
        std::int64_t copied = 0;
        bool cut = false; // the log ended before its size: another program cut it under the copy
        while (copied < left.st_size) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), left.st_size - copied));
            const ssize_t n = ::read(fd, buffer.data(), want);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return errno; // the copy goes with the writer, and the log stays as it was
            }
            if (n == 0) {
                cut = true;
                break;
            }
            copy.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            copied += n;
        }
        reachedStep(TakeOverStep::copied);
        if (!leadsTo(folder, left)) {
            return 0; // the name leads to another log now: the batch tries that one
        }
        // Put in its place only when it holds every byte of the log. A log that changed under the copy is
        // still written by a program outside our locks (an older build's): it is kept aside whole, where
        // that program's later lines still land, rather than copied while it changes.
        struct stat now {};
        if (::fstat(fd, &now) != 0) {
            return errno;
        }
        if (cut || now.st_size != copied) {
            return keepEarlier(folder, fd, left, busyLogKeptSentence);
        }
        placeCopy(folder, copy, fd, left, copied);
        return 0;
    } catch (const Error& failure) {
        error = failure.code() != 0 ? failure.code() : EIO;
    }
    // The room ran out under the copy (others wrote meanwhile): the copy is gone, and the log is kept whole.
    return error == ENOSPC || error == EDQUOT ? keepEarlier(folder, fd, left, earlierLogKeptSentence) : error;
}

void AuditLog::placeCopy(const VerifiedFolder& folder, AtomicFile::Writer& copy, int fd,
                         const struct stat& left, std::int64_t copied) {
    using Placed = AtomicFile::Writer::Placed;
    reachedStep(TakeOverStep::placing);
    const Placed placed = copy.commitExchanging();
    if (placed == Placed::unsupported) {
        copy.commit(); // over the log, which lives on in `fd` alone
    }
    // An older program that appends by name (no lock) may have written to the log after the copy's last
    // look, up to the moment it changed hands: those lines are in the replaced log, read to its end and
    // added to the new one, once more after a moment for a line that was on its way.
    std::int64_t read = copied;
    addTail(fd, read);
    if (placed != Placed::exchanged) {
        addTail(fd, read);
        return;
    }
    struct stat displaced {};
    if (::fstatat(folder.descriptor(), copy.displaced().c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (FileID::of(displaced) == FileID::of(left)) {
        addTail(fd, read);
        ::unlinkat(folder.descriptor(), copy.displaced().c_str(), 0);
    } else {
        // Not the log that was copied (put at the name meanwhile outside our turn): kept whole.
        (void)keepDisplaced(folder, copy.displaced(), "earlier", {}, busyLogKeptSentence);
    }
}

void AuditLog::addTail(int fd, std::int64_t& from) {
    std::string tail;
    std::string buffer(64 * 1024, '\0');
    const auto readToEnd = [&] {
        for (;;) {
            const std::int64_t at = from + static_cast<std::int64_t>(tail.size());
            if (static_cast<std::int64_t>(tail.size()) >= AtomicFile::logMaxBytes) {
                return;
            }
            const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            tail.append(buffer.data(), static_cast<std::size_t>(n));
        }
    };
    readToEnd();
    if (tail.empty()) {
        return;
    }
    if (tail.back() != '\n') {
        readToEnd(); // a line caught half written is whole a moment later
    }
    from += static_cast<std::int64_t>(tail.size());
    if (tail.back() != '\n') {
        tail += '\n'; // left unfinished by its writer: ended, so the next line starts on its own
    }
    AtomicFile::LineAppender log = appender();
    (void)log.append(tail);
}

int AuditLog::keepEarlier(const VerifiedFolder& folder, int fd, const struct stat& left,
                          std::string (*said)(const std::string& keptName)) {
    // Read to its end in turns, as one catch-up reads a bounded stretch.
    std::optional<RunningFreed> figure = figureOver(fd, loadRunning(freedFile(paths_)));
    while (figure && figure->offset < left.st_size) {
        const std::optional<RunningFreed> next = catchUp(fd, *figure);
        if (!next || next->offset == figure->offset) {
            break;
        }
        figure = next;
    }
    return beginAfter(folder, left, figure ? figure->freed : 0, "earlier", said);
}

int AuditLog::beginAfter(const VerifiedFolder& folder, const struct stat& left, std::int64_t freed,
                         std::string_view why, std::string (*said)(const std::string& keptName)) {
    if (!leadsTo(folder, left)) {
        return 0; // the name leads to another log now: the batch tries that one
    }
    using Placed = AtomicFile::Writer::Placed;
    const auto planned = AtomicFile::freeKeptName(folder, SupportNames::audit, why);
    if (!planned) {
        return EEXIST;
    }
    // The new log, its first line saying where the earlier lines are, takes the log's place in one step:
    // the name never goes missing, so an older program that appends by name never begins a log of its own
    // meanwhile, and what it appends up to the exchange stays in the log that is kept.
    AtomicFile::Writer fresh(folder, SupportNames::audit, 0600, AtomicFile::Writer::Hold::locked);
    fresh.add(keepLineText(PathText::join(folder.path(), *planned), said));
    Placed placed = fresh.commitExchanging();
    if (placed == Placed::unsupported) {
        // Without an exchange: kept by a rename, then the new log put at the free name, never over one
        // that program began in between (that one is taken over at a later batch).
        if (!AtomicFile::keepAs(folder, SupportNames::audit, SupportNames::audit, why, *planned)) {
            return errno != 0 ? errno : EIO;
        }
        placed = fresh.commitExchanging();
        if (placed == Placed::unsupported) {
            return 0;
        }
    }
    saveRunning(freedFile(paths_), RunningFreed{0, freed, freed});
    if (placed == Placed::exchanged) {
        (void)keepDisplaced(folder, fresh.displaced(), why, *planned, said);
    }
    return 0;
}

std::optional<std::string> AuditLog::keepDisplaced(const VerifiedFolder& folder, const std::string& displaced,
                                                   std::string_view why, const std::string& planned,
                                                   std::string (*said)(const std::string& keptName)) {
    const auto kept = AtomicFile::keepAs(folder, displaced, SupportNames::audit, why, planned);
    if (kept && *kept != planned) {
        // Not where the new log's first line says: a line of its own says where.
        AtomicFile::LineAppender log = appender();
        (void)log.append(keepLineText(PathText::join(folder.path(), *kept), said));
    }
    return kept;
}

std::string AuditLog::keepLineText(const std::string& kept,
                                   std::string (*said)(const std::string& keptName)) {
    std::string line;
    appendLogLine(line, AuditEntry::make("keep", kept, 0, std::nullopt, TriggerSource::manual(), true,
                                         said(PathText::lastComponent(kept))));
    return line + '\n';
}

void AuditLog::sweepCopies(const VerifiedFolder& support) noexcept {
    // A log another user left, which a takeover killed in the midst of its exchange left at its copy's
    // name, is kept as an earlier log.
    AtomicFile::sweepCopies(support, SupportNames::audit, "earlier");
}

void AuditLog::setTakeOverHookForTesting(std::function<void(TakeOverStep)> hook) {
    takeOverHook().change([&](std::function<void(TakeOverStep)>& held) {
        takeOverHookSet.store(static_cast<bool>(hook));
        held = std::move(hook);
    });
}

bool AuditLog::append(const std::vector<AuditEntry>& entries) {
    return writeLines(entries).error == 0;
}

std::size_t AuditLog::write(const std::vector<AuditEntry>& entries) {
    const Written written = writeLines(entries);
    if (written.error != 0) {
        throw writeFailure(path_, written.error);
    }
    return written.entries;
}

bool AuditLog::canAppend() {
    std::lock_guard guard(lock_);
    AtomicFile::LineAppender file = appender();
    const int error = file.append({}).error;
    return error == 0 || (error == EACCES && takeOver() == 0 && file.append({}).error == 0);
}

std::vector<AuditEntry> AuditLog::recent(std::int64_t limit, bool* cutShort) const {
    return JSONStore::newestLines<AuditEntry>(logFile(paths_), limit, cutShort);
}

std::int64_t AuditLog::lifetimeFreed() const {
    const auto stored = loadRunning(freedFile(paths_));
    const Descriptor log{JSONStore::openForReading(logFile(paths_))};
    const std::optional<RunningFreed> running = figureOver(log.fd, stored);
    if (!running) {
        return 0; // no log
    }
    if (!stored || stored->offset != running->offset || stored->freed != running->freed ||
        stored->kept != running->kept) {
        saveRunning(freedFile(paths_), *running);
    }
    return running->freed;
}

// ---- AuditWriter ----------------------------------------------------------------------------------------

AuditWriter::~AuditWriter() {
    try {
        flush();
    } catch (...) {
        // Destroyed without a flush by its owner: nothing is left to report to.
    }
}

void AuditWriter::add(AuditEntry entry) {
    AuditLog::keepLine(queue_, entry);
    if (queue_.size() >= std::max(batch_, retryAt_)) {
        write(true);
    }
}

void AuditWriter::addNow(AuditEntry entry) {
    AuditLog::keepLine(queue_, entry);
    if (queue_.size() >= retryAt_) {
        // One line at a time: the running figure is brought along by the batches and the last flush.
        write(false);
    }
}

void AuditWriter::addForBatch(AuditEntry entry) {
    AuditLog::keepLine(queue_, entry);
}

void AuditWriter::flush() {
    write(true);
}

void AuditWriter::endBatch() {
    if (queue_.size() >= retryAt_) {
        write(false);
    }
}

void AuditWriter::write(bool advanceFigure) {
    if (queue_.empty()) {
        return;
    }
    if (const int error = log_.writeKept(queue_, advanceFigure, &file_); error != 0) {
        retryAt_ = 2 * std::max<std::size_t>(queue_.size(), 1);
        throw writeFailure(log_.path(), error);
    }
    retryAt_ = 0;
}

} // namespace vz
