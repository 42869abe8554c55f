#pragma once

// The records of a quarantine session, seen only by the store (`Quarantine*.cpp`) and this file's own
// `.cpp`: how a session's two record files are written, appended to and read back, a record cut by a kill
// included. A lower layer: the store calls it, and it calls nothing of the store's (only the measure of a
// stored folder, from `QuarantineFolders`); what the records read as (`Examined`) the store settles.
//
// A session is two files. "manifest.json" holds who made it and when (and, in sessions written before
// the journal, every entry). "journal.jsonl" holds the entries, one JSON object a line: filling a
// session appends one line per item instead of rewriting everything recorded so far (a line written
// ahead of its item's move also says which file the item is, where that is known: {"item": {"device":
// <n>, "inode": <n>}}), and a save writes the whole journal anew. A later line for the same stored name
// replaces the earlier one, and {"withdrawn": "<stored name>"} takes back an entry whose item never
// moved. Beside the entries:
// {"session": <header>} first, so the journal alone rebuilds the manifest; {"restoring": "<stored
// name>"} right before that one copy moves back, and {"stayed": "<stored name>"} when that move did not
// happen (a mark left on a copy gone stands for a move made, wherever the item went since; one on a copy
// still stored, for a move that never happened, and a settle drops it); {"purging": true} before the first
// stored file is deleted, and {"purgingItem": "<stored name>"} before each stored item's files are (it takes
// back an earlier restore's mark: the copy was still there); and {"sealed": true} once a fill has ended with
// every item logged; {"partial": "<stored name>"} for a stored item that a stopped purge deleted in part;
// and, last in a journal written whole, {"manifest": {"bytes": <n>, "sha256": <hex>}},
// the manifest written with it. A manifest written whole holds the entries too, so either file rebuilds
// the other; while the manifest is still the one that journal names, its entries are the journal's own
// and are not parsed a second time.

#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vz {

namespace QuarantineJournal {

inline constexpr const char* manifestName = "manifest.json";
inline constexpr const char* journalName = "journal.jsonl";

// A name that stays inside the folder it is joined to.
bool isSingleComponent(const std::string& name);
// Absolute, with no "." or ".." or empty components that could lead elsewhere than it reads.
bool isPlainAbsolutePath(const std::string& path);

// Record lines, each ending in its line break. Those that hold a text throw Error for one that is not
// valid UTF-8.
std::string encodeRecord(const nlohmann::json& record);
// An entry as json(entry).dump() writes it (no `indent`), or as the manifest's dump(4) writes it among its
// entries (`indent`: the element's own), built without a tree: a fill and a restore write one for every
// item, and the end of a fill writes every entry twice. A journal line recorded ahead of its item's move
// also says which file the item is (`item`: {"device": <n>, "inode": <n>}), where that is known.
void appendEntry(std::string& out, const QuarantineEntry& entry, std::string_view indent = {},
                 const std::optional<FileID>& item = std::nullopt);
std::string entryRecord(const QuarantineEntry& entry, const std::optional<FileID>& item = std::nullopt);
std::string withdrawnRecord(const std::string& storedName);
// {"restoring": "<stored name>"} as dump() writes it; absent for a name that is not UTF-8.
std::optional<std::string> restoringRecord(const std::string& storedName);
// {"stayed": "<stored name>"}: the restore's move did not happen, and its mark is taken back. Throws Error
// for a name that is not UTF-8.
std::string stayedRecord(const std::string& storedName);
std::string purgingRecord();
// {"purgingItem": "<stored name>"}; throws Error for a name that is not UTF-8.
std::string purgingItemRecord(const std::string& storedName);
// {"partial": "<stored name>"}; throws Error for a name that is not UTF-8.
std::string partialRecord(const std::string& storedName);
// {"purgeLogged": <bytes>}: the purge in hand has its activity-log lines for that many bytes.
std::string purgeLoggedRecord(std::int64_t bytes);

// Opens the journal of the session folder open as `folder` for appending, never through a link and only
// when it is a regular file: the descriptor, or -1 with errno.
int openJournal(int folder) noexcept;
// One record line at the end of the journal open as `fd`, in one write as a rule, so that a process killed
// right after it has the line on record: 0, or the errno that stopped it. A write that fails part-way is cut
// back, so a full disk never leaves half a line in front of the next record.
int appendLine(int fd, std::string_view line) noexcept;

// Entries in record order, where a later record for a stored name replaces or withdraws the earlier.
class EntryTable {
public:
    EntryTable() = default;
    // The index views the entries' names where they stand: a table moves whole, never copies.
    EntryTable(const EntryTable&) = delete;
    EntryTable& operator=(const EntryTable&) = delete;
    EntryTable(EntryTable&&) noexcept = default;
    EntryTable& operator=(EntryTable&&) noexcept = default;

    // `item`: which file the entry's item is, where its record says.
    void put(QuarantineEntry entry, const std::optional<FileID>& item = std::nullopt);
    void withdraw(const std::string& storedName);
    std::size_t size() const noexcept { return index_.size(); }
    // Hands each entry over in record order, with which file its item is where its record says, leaving
    // the table empty; what was handed over is let go of as it goes.
    template <typename Each>
    void drain(Each&& each) {
        index_.clear();
        while (!slots_.empty()) {
            if (auto& slot = slots_.front()) {
                each(std::move(slot->entry), slot->item);
            }
            slots_.pop_front();
        }
    }

private:
    struct Slot {
        QuarantineEntry entry;
        std::optional<FileID> item;
    };
    // A deque: a session of many items grows it without moving the entries it holds, so the index can
    // view their stored names.
    std::deque<std::optional<Slot>> slots_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// What a session's two record files say, with the marks of the steps in hand.
struct Records {
    EntryTable table;
    std::optional<QuarantineSession> manifestHeader; // entries left out
    std::optional<QuarantineSession> journalHeader;
    std::set<std::string> restoring;
    std::set<std::string> partial;      // stored items a stopped purge deleted in part
    std::set<std::string> purgingItems; // stored items a purge began to delete
    bool sealed = false;
    bool purging = false;
    std::int64_t purgeLogged = 0;
    std::optional<std::pair<std::int64_t, std::string>> twin; // the manifest written with the journal
    bool manifestPresent = false;
    bool manifestDamaged = false; // there, but not a whole readable manifest of this session
    bool journalPresent = false;
    bool journalDamaged = false;  // there, but a line or all of it unreadable, or cut short
    bool journalCutShort = false; // read whole but for a last record whose append a kill cut off
};

// A line that is not a record (cut by a kill, damaged by hand) is skipped, and false: the lines around it
// still say where their items came from.
bool applyRecord(std::string_view line, Records& records);

// Record lines added to a journal that is kept open for a run of steps. A line that cannot be written
// is dropped: the stored files still tell the next reader what happened.
class Appender {
public:
    // Takes the journal open as `journal` (openJournal's descriptor); when it is -1, errno says why and no
    // line is taken.
    explicit Appender(int journal) noexcept;
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // True while every line given has been written.
    bool whole() const noexcept { return fd_ >= 0 && !dropped_; }

    void append(const nlohmann::json& record) noexcept;
    // The entries' lines in one write.
    void append(const std::vector<const QuarantineEntry*>& entries) noexcept;
    // Whole record lines, in one write as a rule: 0, or the errno of the journal that did not take them.
    int appendLines(std::string_view lines) noexcept;

private:
    int fd_;
    int openError_ = 0;
    bool dropped_ = false;
};

// A session as its folder holds it now, with what reading its records found.
struct Examined {
    QuarantineSession session;
    bool listed = false;          // it has a readable record or stores something
    bool unsealed = false;        // its fill has not ended: the filler is at work or was killed
    bool purging = false;         // a purge began and did not finish
    std::int64_t purgeLogged = 0; // the bytes its lines count
    std::int64_t purgedBytes = 0; // the recorded sizes of the entries it deleted
    bool manifestPresent = false; // something is at the manifest's name
    bool manifestDamaged = false;
    bool journalPresent = false;
    bool journalDamaged = false;
    bool journalCutShort = false;       // its last append was cut off: written anew before the next one
    std::set<std::string> broughtBack;  // not stored, marked by a restore, not recorded as restored
    std::set<std::string> restoring;    // a restore began to move them back
    std::set<std::string> markedStored; // stored, yet marked by a restore: a move that never happened
    std::set<std::string> partial;      // stored, but a stopped purge deleted part of them
    std::set<std::string> purgeMarked;  // stored, and a purge began to delete them: measured as read
    // Recorded ahead of a move that never happened: the item stands in its place (no restore moved it).
    std::vector<QuarantineEntry> neverMoved;
    // The same for an item another session holds (the store finds those among `session.missing`).
    std::vector<QuarantineEntry> heldElsewhere;
    // Which file the item of each entry of `session.missing` is, by stored name, where its record says.
    std::unordered_map<std::string, FileID> missingItems;
};

struct Journaled;

// The session in its folder open as `folder`, as its files read now. Writes nothing. Throws (out of
// memory, a folder that cannot be listed).
Examined examineFolder(const std::string& sessionID, const VerifiedFolder& folder, Journaled* known);

// A session's two record files written anew in its folder held open, each in full before `commit` puts
// both in place (the journal first, a record that did not read whole kept aside). Throws Error.
class RecordWrite {
public:
    // `read`: the session as it was read, when it was; `journalText`, when given, gets the journal's text.
    RecordWrite(const VerifiedFolder& held, const QuarantineSession& session, const Examined* read,
                bool sealed, std::string* journalText = nullptr);
    void commit();

private:
    std::string journalPath_;
    std::string manifestPath_;
    bool journalDamaged_;
    bool manifestDamaged_;
    AtomicFile::Writer manifest_;
    AtomicFile::Writer journal_;
};

// What a fill's journal holds, as this object wrote it: its records, its length, and which file it is.
// The file read back is the same while it is still that file and that long.
struct Journaled {
    Records records;
    std::int64_t bytes = 0;
    std::optional<FileID> file; // known once the journal is opened for its appends
};

} // namespace QuarantineJournal

} // namespace vz
