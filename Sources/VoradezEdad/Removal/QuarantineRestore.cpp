#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/QuarantineFolders.hpp"
#include "VoradezEdad/Removal/QuarantineJournal.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

namespace vz {

using namespace QuarantineFiles;
using namespace QuarantineJournal;

namespace {

// One restore of a session's chosen entries, a batch of items at a time. A batch's items are looked at,
// then each is marked right before its own move, and moves only once its mark is on record (not at all
// when the mark could not be written): a mark is the evidence of that one move, never of moves still to
// come. The activity-log lines of the batch's moves go in one write, and only then the batch's records
// that they are back. A restore killed at any moment, or on a disk that refuses a line, leaves every item
// stored, or back with its mark, and the next reader writes the line and the record of an item back
// without them. Whatever could not be written is reported, never dropped.
class RestoreRun {
public:
    // `roots`: the folders items may go back into, each reached from itself (the home folder first).
    RestoreRun(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
               const std::string& items, int journal, const std::set<std::string>& partial,
               std::vector<std::string> roots)
        : paths_(paths), folders_(folders), sessionID_(sessionID), items_(items), partial_(partial),
          roots_(std::move(roots)), log_(paths), writer_(log_, std::numeric_limits<std::size_t>::max()),
          journal_(journal) {}

    // The entry goes in this batch once its stored copy is looked at and its mark is made.
    void take(QuarantineEntry& entry) {
        const auto mark = isSingleComponent(entry.storedName) && isPlainAbsolutePath(entry.originalPath) &&
                                  Text::isValidUtf8(entry.originalPath)
                              ? restoringRecord(entry.storedName)
                              : std::nullopt;
        if (!mark) {
            fail(entry.originalPath, QuarantineError::damagedEntry(), &entry);
            return;
        }
        const auto root = std::find_if(roots_.begin(), roots_.end(),
                                       [&](const std::string& r) { return isBelow(entry.originalPath, r); });
        if (root == roots_.end()) {
            fail(entry.originalPath, QuarantineError::outsideRestorablePlaces(entry.originalPath), &entry);
            return;
        }
        const std::string source = FS::join(items_, entry.storedName);
        const StoredCopy stored = lookAtStored(paths_, folders_, sessionID_, entry.storedName, source);
        if (!stored.present) {
            fail(entry.originalPath, QuarantineError::missing(source), &entry);
            return;
        }
        going_.push_back({&entry, stored.id, &*root, std::move(*mark)});
        if (going_.size() >= AuditWriter::defaultBatch) {
            endBatch();
        }
    }

    // The batch's moves, each right after its own mark, then their lines, then their records.
    void endBatch() {
        for (const Going& item : going_) {
            if (const int error = journal_.appendLines(item.mark); error != 0) {
                fail(item.entry->originalPath, QuarantineError::unmarked(std::strerror(error)), item.entry);
                continue;
            }
            moveOne(*item.entry, item.stored, *item.root);
        }
        going_.clear();
        try {
            writer_.endBatch();
        } catch (...) {
            // Kept queued for the last flush.
        }
        // An item is recorded as back only once its line is in the log: until then its mark makes the next
        // reader write both.
        if (writer_.queued() > 0) {
            unrecorded_ = true;
        } else if (const int error = journal_.appendLines(backLines()); error != 0) {
            unrecorded_ = true;
            recordError_ = error;
        }
        back_.clear();
    }

    // The chosen entries that were never there to restore.
    void reportLeftOut(const QuarantineSession& session,
                       const std::function<bool(const std::string&)>& chosen) {
        for (const auto& entry : session.missing) {
            if (chosen(entry.storedName)) {
                fail(entry.originalPath,
                     isSingleComponent(entry.storedName)
                         ? QuarantineError::missing(FS::join(items_, entry.storedName))
                         : QuarantineError::damagedEntry(),
                     &entry);
            }
        }
        for (const auto& name : session.unrecorded) {
            if (chosen(name)) {
                fail(FS::join(items_, name), QuarantineError::unrecordedItem(), nullptr);
            }
        }
    }

    // Writes the lines still queued; true when the log holds every line of this restore.
    bool flush() {
        const std::size_t queued = writer_.queued();
        try {
            writer_.flush();
            return true;
        } catch (const std::exception& error) {
            // The failures are said to the caller; the lines of what came back are the ones that matter.
            if (const std::size_t lost = std::min(queued, moved_); lost > 0) {
                failures_.push_back({log_.path(), QuarantineError::unlogged(lost, error.what())});
            }
            return false;
        }
    }
    // The records could not say what came back (`error`, or the journal's own when 0).
    void recordFailed(const std::string& reason) {
        failures_.push_back({FS::parentPath(items_), QuarantineError::unrecordedRestore(reason)});
    }

    bool changed() const noexcept { return moved_ > 0; }
    // Whether the journal holds every mark and record of this run, with no mark of a move not made.
    bool journaled() const noexcept { return journal_.whole() && !markLeft_ && !unrecorded_; }
    int recordError() const noexcept { return recordError_; }
    std::vector<CleanFailure> takeFailures() { return std::move(failures_); }

private:
    struct Going {
        QuarantineEntry* entry;
        std::optional<FileID> stored; // which file is stored, known when looked at in the held folder
        const std::string* root;      // the folder its road back starts from
        std::string mark;             // its "restoring" record, written right before its move
    };

    void moveOne(QuarantineEntry& entry, const std::optional<FileID>& stored, const std::string& root) {
        const std::string& destination = entry.originalPath;
        // A place that is taken is found by the move itself, which never replaces what is there.
        try {
            moveBack(paths_, folders_, sessionID_, entry.storedName, destination, stored, root);
        } catch (const std::exception& error) {
            // A mark left stands for a move made: the next reader would take a copy deleted later by hand
            // for one this restore brought back. It is taken back once the copy is seen still stored;
            // until then, a rewrite drops it.
            const bool stayed = lookAtStored(paths_, folders_, sessionID_, entry.storedName,
                                             FS::join(items_, entry.storedName))
                                    .present;
            if (!stayed || journal_.appendLines(stayedRecord(entry.storedName)) != 0) {
                markLeft_ = true;
            }
            const auto* failure = dynamic_cast<const Error*>(&error);
            fail(entry.originalPath,
                 failure != nullptr && failure->code() == EEXIST
                     ? QuarantineError::destinationExists(destination)
                     : std::string(error.what()),
                 &entry);
            return;
        }
        entry.restored = true;
        ++moved_;
        // What a stopped purge left of an item is back, and said to be only a part.
        if (partial_.contains(entry.storedName)) {
            fail(destination, QuarantineError::partlyPurged(), &entry);
        } else {
            try {
                writer_.add(AuditEntry::make("restore", destination, entry.size, entry.category,
                                             TriggerSource::manual(), true));
            } catch (...) {
                // Kept queued for the last flush.
            }
        }
        back_.push_back(&entry);
    }

    std::string backLines() {
        std::string lines;
        for (const QuarantineEntry* entry : back_) {
            lines += entryRecord(*entry); // UTF-8: checked before its mark
        }
        return lines;
    }

    void fail(const std::string& itemID, const std::string& message, const QuarantineEntry* entry) {
        failures_.push_back({itemID, message});
        try {
            writer_.add(AuditEntry::make("restore", itemID, entry ? entry->size : 0,
                                         entry ? std::optional(entry->category) : std::nullopt,
                                         TriggerSource::manual(), false, message));
        } catch (...) {
            // Kept queued for the last flush.
        }
    }

    const Paths& paths_;
    QuarantineFolders& folders_;
    const std::string& sessionID_;
    std::string items_;
    const std::set<std::string>& partial_;
    std::vector<std::string> roots_;
    AuditLog log_;
    AuditWriter writer_; // written a batch at a time
    Appender journal_;
    std::vector<CleanFailure> failures_;
    std::vector<Going> going_;                 // looked at, to mark and move in this batch
    std::vector<const QuarantineEntry*> back_; // moved in this batch
    std::size_t moved_ = 0;
    bool markLeft_ = false;
    bool unrecorded_ = false; // a batch that came back is not recorded as back
    int recordError_ = 0;
};

} // namespace

std::vector<CleanFailure> Quarantine::restore(const std::string& sessionID,
                                              const std::optional<std::set<std::string>>& entryIDs) {
    const std::string folder = sessionFolder(sessionID);
    const Descriptor held{holdSession(sessionID)};
    if (held.fd < 0) {
        const int error = errno;
        throw Error(error == EWOULDBLOCK ? QuarantineError::sessionBusy(sessionID)
                    : error == ENOENT    ? QuarantineError::nothingToRestore(sessionID)
                                         : QuarantineError::unreadableSession(sessionID));
    }
    auto x = examine(sessionID);
    if (x && needsSettling(*x)) {
        settle(sessionID, *x);
        x = examine(sessionID);
        if (!x && !lexists(folder)) {
            // The settle found it stores nothing (what it recorded never moved in, or came back) and
            // ended it: no record was damaged.
            throw Error(QuarantineError::nothingToRestore(sessionID));
        }
    }
    if (!x || !x->listed) {
        throw Error(QuarantineError::unreadableSession(sessionID));
    }
    if (x->session.holdsNothing()) {
        throw Error(QuarantineError::nothingToRestore(sessionID));
    }
    if (!x->journalPresent || x->journalDamaged) {
        // The marks go into a journal that reads whole: a damaged one is kept aside and written anew first
        // (when that fails, the marks fail too, and nothing moves).
        try {
            writeRecords(x->session, &*x, true);
            x = examine(sessionID);
        } catch (...) {
            // Said through the marks that cannot be written.
        }
        if (!x || !x->listed) {
            throw Error(QuarantineError::unreadableSession(sessionID));
        }
    }
    QuarantineSession& session = x->session;
    const auto chosen = [&](const std::string& storedName) {
        return !entryIDs || entryIDs->contains(storedName);
    };
    folders_->beginBatch();
    RestoreRun run(paths_, *folders_, sessionID, itemsFolder(sessionID), openSessionJournal(sessionID),
                   x->partial, restoreRoots());
    for (auto& entry : session.entries) {
        if (!entry.restored && chosen(entry.storedName)) {
            run.take(entry);
        }
    }
    run.endBatch();
    run.reportLeftOut(session, chosen);
    {
        std::lock_guard guard(folders_->lock);
        folders_->back = {}; // held for one restore only
    }
    // Records that read whole, with every restored entry's line in the journal, already say what came
    // back: only damaged records, or an entry found back in place that no line says so, are written anew.
    // Items whose lines the log did not take keep their marks, and the next reader writes both.
    const bool logged = run.flush();
    bool recorded = run.journaled() && x->manifestPresent && !x->manifestDamaged && x->journalPresent &&
                    !x->journalDamaged && x->broughtBack.empty();
    if (run.changed() && !recorded && logged) {
        try {
            writeRecords(session, &*x, true);
            recorded = true;
        } catch (const std::exception& error) {
            run.recordFailed(error.what());
        }
    } else if (run.changed() && !recorded && run.recordError() != 0) {
        run.recordFailed(std::strerror(run.recordError()));
    }
    std::vector<CleanFailure> failures = run.takeFailures();
    if (run.changed() && failures.empty() && session.holdsNothing()) {
        // The session is held: when this run recorded all it brought back, what it holds in memory is what
        // its records say, and it ends without reading them again; otherwise they are read as they are now.
        if (recorded && !session.repaired) {
            try {
                removeEmptied(sessionID);
            } catch (...) {
                // Stays listed with nothing in it until it is purged or expires.
            }
        } else {
            endIfEmptied(sessionID);
        }
    }
    return failures;
}

void Quarantine::endIfEmptied(const std::string& sessionID) const {
    // Read again as the files are now: only a session whose records say every item is back, with nothing
    // stored and nothing left for a next reader to settle, ends. A record kept aside as damaged is kept
    // with its session until a purge or the expiry.
    const auto now = examine(sessionID);
    if (!now || !now->listed || !now->session.holdsNothing() || now->session.repaired ||
        needsSettling(*now)) {
        return;
    }
    try {
        removeEmptied(sessionID);
    } catch (...) {
        // Stays listed with nothing in it until it is purged or expires.
    }
}

std::vector<std::string> Quarantine::restoreRoots() const {
    std::vector<std::string> roots{home_};
    if (const std::string written = PathText::standardize(paths_.home); written != home_) {
        roots.push_back(written);
    }
    roots.push_back(PathText::standardize(AppInventory::roots(paths_).front()));
    return roots;
}

} // namespace vz
