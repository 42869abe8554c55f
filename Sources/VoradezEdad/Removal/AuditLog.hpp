#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <nlohmann/json_fwd.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// One line of the activity log.
struct AuditEntry {
    std::string id; // upper-case UUID text
    Date date;
    std::string action; // "quarantine", "trash", "delete", "skip", "gone", "command", "evict", "queued", ...
    std::string target;
    std::int64_t size = 0;
    std::optional<CleanCategory> category;
    TriggerSource trigger;
    bool success = false;
    std::optional<std::string> message;

    // A new entry with a fresh random id, dated `date` (the current time when absent).
    static AuditEntry make(std::string action, std::string target, std::int64_t size,
                           std::optional<CleanCategory> category, TriggerSource trigger, bool success,
                           std::optional<std::string> message = std::nullopt,
                           std::optional<Date> date = std::nullopt);

    bool operator==(const AuditEntry&) const = default;
};

void to_json(nlohmann::json& j, const AuditEntry& value);
void from_json(const nlohmann::json& j, AuditEntry& value); // strict; throws a decoding error

// The append-only activity log `audit.jsonl`. The application and the agent append to the same file, so a
// batch goes out as one O_APPEND write and is never interleaved with another process's lines. The
// lifetime total is kept as a running figure in `audit-freed.json` beside it (the offset of the log it
// covers and the sum up to there), so it never costs a pass over the whole log once built. Both are opened
// in the support folder as its verified road reaches it: a link swapped onto the road refuses the write.
// A batch cut short (a full disk) leaves no half line: the log keeps the batch's whole lines only. A log
// left in this user's folder by another user's run, which this user may not write, is taken over at the
// first batch it refuses (`takeOver`).
class AuditWriter;

class AuditLog {
public:
    explicit AuditLog(const Paths& paths);

    // Adds the entries at the end of the file in one write. Never throws: false when the batch did not
    // reach the file whole (`write` says why and how much did).
    bool append(const std::vector<AuditEntry>& entries);
    // Adds the entries at the end of the file in one write. Throws Error with the reason when the batch
    // did not reach the file whole; returns the number of entries whose lines were written whole
    // (a line cut by a full disk is skipped by readers and never hides the lines before it).
    std::size_t write(const std::vector<AuditEntry>& entries);
    // Whether a line could be appended now: the log opens for appending through its road (made when it is
    // missing). Never throws.
    bool canAppend();
    // The newest `limit` lines that decode, newest first. Reads from the end only as far as `limit`
    // lines, and never further than LineFile::maxScanBytes (`cutShort` then says so, when given); a line
    // that does not decode is skipped and still uses its place.
    std::vector<AuditEntry> recent(std::int64_t limit, bool* cutShort = nullptr) const;
    // Bytes freed according to the whole log: successful "delete", "trash", "command" and "purge".
    // Reads the lines appended since the running figure was last brought up to date; rebuilds it from
    // the whole log only when it is missing or does not match the log. One call reads at most
    // LineFile::maxScanBytes; a log that grew further meanwhile is caught up over the next calls.
    std::int64_t lifetimeFreed() const;

    const std::string& path() const noexcept { return path_; }
    const std::string& freedPath() const noexcept { return freedPath_; }

    // Removes the copies of the log that a takeover killed before it put its copy in place left in the
    // support folder `support` (held open): each copy holds its lock while it is written, so one that a
    // live program still writes is left, and a left log a takeover killed in the midst of putting a file at
    // the log's name left there is kept as an earlier log. Only in a support folder of this user's. Never
    // throws.
    static void sweepCopies(const VerifiedFolder& support) noexcept;
    // The steps of a takeover's copy a test may act at: `copied` once the copy holds every byte of the log,
    // before it is checked; `placing` once it is checked, right before it takes the log's place.
    enum class TakeOverStep { copied, placing };
    // Test seam, called at each of those steps. An empty function ends it.
    static void setTakeOverHookForTesting(std::function<void(TakeOverStep)> hook);

private:
    friend class AuditWriter;
    struct Written {
        std::size_t entries = 0; // the leading entries whose lines reached the file whole
        int error = 0;           // errno of the failure, 0 when the whole batch was written
    };
    // `advanceFigure` false leaves the running lifetime figure behind (the next read catches it up), for
    // writers that append often and bring it up to date once at their end. `held`: the log as a writer
    // keeps it open for its run; absent, the file is opened for this batch alone.
    Written writeLines(const std::vector<AuditEntry>& entries, bool advanceFigure = true,
                       AtomicFile::LineAppender* held = nullptr);
    // Writes the lines kept in `backlog` (those that do not reach the file stay kept); the errno that
    // stopped them, 0 when all were written.
    int writeKept(AtomicFile::LineBacklog& backlog, bool advanceFigure, AtomicFile::LineAppender* held);
    // Keeps the entry's line in `backlog`; an entry that cannot be encoded is left out.
    static void keepLine(AtomicFile::LineBacklog& backlog, const AuditEntry& entry);
    // The log as it is opened for appending: in the support folder, through its road.
    AtomicFile::LineAppender appender() const;
    // A log this user may not write, left in this user's own support folder by a run of another user's
    // (root started with this user's HOME): every batch would fail on it. It is taken over in the support
    // folder's turn (`SupportFolder::holdForReplacing`), which every takeover holds and only this user's
    // programs can always have, and under the log's own lock, which every writer holds while it looks at
    // the log's end: its bytes are copied into a file of this user's, which takes its place only once it
    // holds every one of them and the name still leads to that log, so no line is lost and the running
    // figure still fits. A copy is begun only where the volume has room for it and a margin; without the
    // room, and where another program still writes the log (it changed under the copy) or holds its lock
    // past the wait, the log is kept aside whole (`beginAfter`). Whatever puts a file at the log's name
    // exchanges it with the log there, so what an older program appends by name meanwhile reaches the kept
    // log or the new one. A program tries at its first refused batch, then again as its refused batches
    // double. 0 when the batch is to be tried again: the log was taken over or kept aside, by this program
    // or another meanwhile. Otherwise the errno that says why not (EACCES: another user's folder or home,
    // or a takeover not due at this batch); the log is then left as it was.
    int takeOver() noexcept;
    // The left log, read from `fd`, copied whole into this user's file in its place; in the turn and under
    // the log's lock. 0, or the errno.
    int copyInPlace(const VerifiedFolder& folder, int fd, const struct stat& left);
    // The whole copy `copy` of the log (`copied` bytes of it, read from `fd`) put at its name, and what
    // reached the log past those bytes added after them.
    void placeCopy(const VerifiedFolder& folder, AtomicFile::Writer& copy, int fd, const struct stat& left,
                   std::int64_t copied);
    // Adds to the log what the file open as `fd` holds past `from` (lines another program appended to a log
    // that is being replaced), whole lines only, and moves `from` past them.
    void addTail(int fd, std::int64_t& from);
    // The left log, readable as `fd`, kept aside as an earlier log once the running figure counts it all;
    // the new log's first line, `said` with the kept name, says why. 0, or the errno.
    int keepEarlier(const VerifiedFolder& folder, int fd, const struct stat& left,
                    std::string (*said)(const std::string& keptName));
    // The left log kept aside whole under a name of its own (never deleted), "<log>.<why>-<date>", and a
    // fresh log begun whose first line, `said` with the kept name, says where the earlier lines are; the
    // lifetime figure keeps `freed`, what the kept log had freed. In the takeover's turn, and only while
    // the name still leads to `left`. 0, or the errno.
    int beginAfter(const VerifiedFolder& folder, const struct stat& left, std::int64_t freed,
                   std::string_view why, std::string (*said)(const std::string& keptName));
    // The entry `displaced` that an exchange left beside the new log, kept whole under a kept name of the
    // log, `planned` when it is free; when it is kept under another than the one the new log's first line
    // names (none when `planned` is empty), a line says where. The kept name, or absent.
    std::optional<std::string> keepDisplaced(const VerifiedFolder& folder, const std::string& displaced,
                                             std::string_view why, const std::string& planned,
                                             std::string (*said)(const std::string& keptName));
    // The line (with its line end) that says the earlier lines were kept as `kept` (a path), and why.
    static std::string keepLineText(const std::string& kept,
                                    std::string (*said)(const std::string& keptName));

    Paths paths_;
    std::string path_;
    std::string freedPath_;
    std::mutex lock_;
};

// Writes the lines of a long operation in batches, so that each item's line reaches the log soon after
// the item was handled while the log's cost stays linear. Lines that could not be written stay queued for
// the next flush, which starts them on a fresh line. After a failed write the queue waits until it has
// doubled before it is tried again (a flush always tries), so a log that stays unwritable costs no more
// than one that works. The log stays open from the first write to the writer's end.
class AuditWriter {
public:
    static constexpr std::size_t defaultBatch = 64;

    explicit AuditWriter(AuditLog& log, std::size_t batch = defaultBatch)
        : log_(log), batch_(batch), file_(log.appender()) {}
    AuditWriter(const AuditWriter&) = delete;
    AuditWriter& operator=(const AuditWriter&) = delete;
    // Flushes what is queued; a failure here can no longer be reported, so it is dropped.
    ~AuditWriter();

    // Queues the entry, and writes the queue when it holds a whole batch. Throws Error (the queue kept)
    // when that write fails.
    void add(AuditEntry entry);
    // Queues the entry and writes the queue at once: for the line of a change on disk, which is to be in
    // the log before the next change is made, so that a process killed at any moment leaves at most the
    // change in hand unrecorded. Throws Error (the queue kept) when the write fails.
    void addNow(AuditEntry entry);
    // Queues the entry for the end of its batch (`endBatch` or `flush`), writing nothing now: for the line
    // of a change that something else on disk records first, so that a process killed before the batch
    // ends has the line written for it later.
    void addForBatch(AuditEntry entry);
    // Writes what is queued. Throws Error with the reason when it could not be written; the entries not
    // written whole stay queued.
    void flush();
    // The same at the end of one batch of a run, leaving the running lifetime figure to the run's last
    // flush; after a failed write, only once the queue has doubled, as `add` waits.
    void endBatch();
    std::size_t queued() const noexcept { return queue_.size(); }

private:
    void write(bool advanceFigure);

    AuditLog& log_;
    std::size_t batch_;
    AtomicFile::LineAppender file_;
    AtomicFile::LineBacklog queue_; // the lines of the entries not written yet
    std::size_t retryAt_ = 0;       // after a failed write: the queue length at which to try again
};

} // namespace vz
