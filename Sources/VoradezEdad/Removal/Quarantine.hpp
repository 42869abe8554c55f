#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vz {

// One quarantined item of a session.
struct QuarantineEntry {
    std::string originalPath; // absolute
    std::string storedName;   // "<n>-<name>" inside the session's "items" folder
    std::int64_t size = 0;
    CleanCategory category = CleanCategory::userCaches;
    bool restored = false;

    const std::string& id() const noexcept { return storedName; }
    bool operator==(const QuarantineEntry&) const = default;
};

// One batch of quarantined items: the folder "<id>" with "items" and "manifest.json".
struct QuarantineSession {
    std::string id; // "yyyyMMdd-HHmmss-XXXXXX", local time, six upper-case hexadecimal digits
    Date createdAt;
    Date expiresAt;
    TriggerSource trigger;
    std::vector<QuarantineEntry> entries;

    // What the session's folder holds beside its record, found each time it is read (never written to
    // the manifest). The stored files are the truth: an entry whose copy is no longer stored is not
    // counted, and a stored file that no readable record names is still shown and kept.
    std::vector<std::string> unrecorded;  // stored names in "items" that no readable record describes
    std::vector<QuarantineEntry> missing; // recorded, not restored, their copy gone and not back in place
    bool repaired = false; // a record file was damaged, cut short or missing: rebuilt from the other
                           // record and the stored files, and the damaged file is kept aside

    std::int64_t totalSize() const noexcept; // entries not yet restored
    std::int64_t activeCount() const noexcept;
    // Nothing left to restore or to tell of: every entry restored, no copy missing, no stored file without
    // a record.
    bool holdsNothing() const noexcept;
    bool operator==(const QuarantineSession&) const = default;
};

void to_json(nlohmann::json& j, const QuarantineEntry& value);
void from_json(const nlohmann::json& j, QuarantineEntry& value);
void to_json(nlohmann::json& j, const QuarantineSession& value);
void from_json(const nlohmann::json& j, QuarantineSession& value);

// What a session's record files are on disk: for each, whether it is there, which file it is, its size and
// when it last changed. While the stamp stays the same, the session reads the same.
struct SessionStamp {
    struct File {
        bool present = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        bool operator==(const File&) const = default;
    };
    File manifest;
    File journal;
    File folder; // changes when a damaged record is kept aside
    File items;  // changes when an item is stored or leaves
    bool operator==(const SessionStamp&) const = default;
};

// A session as read, shared and never changed, with the stamp its files had just before it was read.
struct StampedSession {
    std::shared_ptr<const QuarantineSession> session;
    SessionStamp stamp;
};

// The user-readable errors of the quarantine.
namespace QuarantineError {
std::string destinationExists(const std::string& path); // "Something already exists at <path>. Move it ..."
std::string missing(const std::string& path);           // "Quarantined copy is missing: <path>"
std::string differentVolume(const std::string& name);   // "<name> is on another drive — ..."
std::string unreadableSession(const std::string& id);   // the session's manifest is missing or damaged
std::string nothingToRestore(const std::string& id);    // every item is back, or none was ever stored
std::string nothingToPurge(const std::string& id);      // it stores nothing, or there is no such session
std::string invalidSessionID(const std::string& id);    // not a session id at all
std::string damagedEntry();                             // a manifest entry that names no safe place
std::string unrecordablePath(const std::string& path);  // a path the manifest could not hold exactly
std::string unrecordedItem();                           // a stored file that no readable record names
std::string sessionBusy(const std::string& id);         // another operation holds the session
// A record names a place the quarantine never puts anything back into.
std::string outsideRestorablePlaces(const std::string& path);
// The mark that must precede an item's move back could not be written: the item stays stored.
std::string unmarked(const std::string& reason);
// Items came back, but their activity-log lines could not be written (the next reader writes them).
std::string unlogged(std::size_t count, const std::string& reason);
// Items came back, but the session's records could not say so (the next reader records it).
std::string unrecordedRestore(const std::string& reason);
// The item came back without what a stopped purge had already deleted of it.
std::string partlyPurged();
// A purge that stopped part-way: what is left stays stored and listed.
std::string purgeStopped(const std::string& id, const std::string& reason);
} // namespace QuarantineError

// The texts a listing shows beside a session's figures.
namespace QuarantineText {
std::string unrecordedItems(std::size_t count); // "1 item whose record is damaged"
std::string missingItems(std::size_t count);    // "1 item whose copy is missing"
inline constexpr const char* repaired = "repaired";
// The messages of the "skip" line of an entry recorded ahead of a move that never happened into its
// session: the item is still in its place, or another session holds it.
std::string neverMoved();
std::string heldElsewhere();
// The message of an activity-log line written for a change that a killed process made but could not log.
inline constexpr const char* settled = "settled after an interruption";
// The target of the activity-log line of an expiry.
inline constexpr const char* expiredLineTarget = "expired quarantine";
} // namespace QuarantineText

// The folders a quarantine's moves go through, held open from one item to the next.
struct QuarantineFolders;

// A session's records as read and written (QuarantineJournal.hpp, seen only by the store).
namespace QuarantineJournal {
struct Examined;
struct Journaled;
} // namespace QuarantineJournal

// The store of quarantine sessions under `Paths::quarantineDir()`. Items are moved in with one rename on
// their own volume, never copied; every session carries a manifest saying where each item came from.
//
// A session folder is made with its first stored item, and filling, restoring and purging each hold an
// advisory lock on it. Each step is in the session's journal before it is made, so a process killed at
// any moment leaves what the next reader needs: an interrupted fill or restore is settled by the next
// listing, restore or purge (the missing activity-log lines are written, marked "settled after an
// interruption"), and a repeated restore or purge finishes the job.
class Quarantine {
public:
    explicit Quarantine(Paths paths);
    ~Quarantine();
    Quarantine(const Quarantine&) = delete;
    Quarantine& operator=(const Quarantine&) = delete;

    // The record of a new session; its folder is made only when its first item is stored. Never throws
    // for a valid clock.
    QuarantineSession beginSession(const TriggerSource& trigger, std::int64_t retentionDays, Date now);
    // Moves the item into the session and records it. The session's journal names the item before it
    // moves (one line written to the journal held open while the session fills, so filling costs time
    // linear in the items, or its batch's lines written at once by `expect`), and a process killed at any
    // moment leaves each item either in place or recorded in the session. The quarantine folder is made and
    // looked at once a fill. Throws Error (another volume, a refused move, a record that cannot be written);
    // nothing moved then, and a session that stores nothing leaves no folder behind. `size` is the caller's
    // figure (the scan's); the entry states, and add returns, the bytes stored: for a folder, measured once
    // it is in (its contents may have changed since the scan); for a file, the caller's figure.
    std::int64_t add(const std::string& path, std::int64_t size, CleanCategory category,
                     QuarantineSession& session);
    // The same for the item at `place`, as checked: it moves with one renameat from its folder, reached from
    // its root (`root` when held open on `place.root`) as every removal reaches it, and only while it is
    // still the item that was checked.
    std::int64_t add(const ItemPlace& place, std::int64_t size, CleanCategory category,
                     QuarantineSession& session, const VerifiedFolder* root = nullptr);
    // An item a fill is about to add, as its add will be given it.
    struct Expected {
        std::string path; // as the item's place names it: absolute and in standard form
        std::int64_t size = 0;
        CleanCategory category = CleanCategory::userCaches;
        // Which file it is, where the caller knows (its scan saw it): recorded with the entry, so that a
        // reader can tell the item in another session from another file of its path.
        std::optional<FileID> item;
    };
    // Records the entries of a batch of items about to be added to `session` in one write to its journal,
    // before the first of them moves, so that each add then moves its item without a write of its own (the
    // record still comes first). An entry no add has taken by the next call, or by the end of the fill, is
    // withdrawn, in one write. Throws Error when the records cannot be written; each add then records its
    // own item.
    void expect(QuarantineSession& session, const std::vector<Expected>& items);
    // Puts back the chosen entries (all not yet restored when `entryIDs` is absent) and writes one
    // "restore" line per item to the activity log. An item moves only once its mark is in the journal, and
    // only into the home folder (or the machine-wide applications folder), reached from there without a
    // link on the way. Per-item problems are returned, also for a stored file whose record is damaged, a
    // copy that is missing, a record naming another place, a mark that could not be written and an item a
    // stopped purge left only part of; so are the activity-log lines and records that could not be
    // written (the next reader writes them). No failure means every chosen item is back and recorded.
    // Throws Error when the session id is malformed, its records cannot be read, it holds nothing to restore
    // (no such session, every item already back, or none ever stored: what a settle found never moved in
    // is dropped first), or another operation holds it. A stored copy leaves only by moving back into its
    // place; a restore that brings back the last stored item, with every line and record written, ends
    // the session, which then stores nothing (its folder goes, its "items" folder only while empty).
    std::vector<CleanFailure> restore(const std::string& sessionID,
                                      const std::optional<std::set<std::string>>& entryIDs);
    // One session as its files read now, or absent when the id is malformed or the folder holds neither
    // a readable record nor a stored file. Writes nothing.
    std::optional<QuarantineSession> session(const std::string& sessionID) const;
    // Every session with a readable record or a stored file, newest first. A session left by a killed
    // process is settled first, when no live process holds it; a session folder left with neither a
    // record nor a stored file (a kill while it was being made), over a minute old and held by no one, is
    // removed.
    std::vector<QuarantineSession> sessions() const;
    // The same, read again after `held`: a session whose files still have the stamp it has in `held` is
    // the one held, not read again, so a reread of an unchanged quarantine costs one look at each
    // session's files and no copy.
    std::vector<StampedSession> rereadSessions(const std::vector<StampedSession>& held) const;
    // The stamp of a session's files now; absent for a malformed id.
    std::optional<SessionStamp> stamp(const std::string& sessionID) const;
    std::int64_t totalSize() const;
    // Deletes a session folder and everything stored in it; throws Error (also for a malformed id, a
    // session another operation holds, and one that holds nothing to purge: no such session, or one that a
    // settle found to store nothing and dropped). With `log`, the "purge" line (the session
    // id and the bytes of the entries it deleted) is written once the stored files are gone, or, when the
    // purge stopped part-way, a failed "purge" line with what it did delete and why it stopped; the
    // session then stays listed with what it still stores, and the purge throws Error saying so.
    void purge(const std::string& sessionID, bool log = false);
    // Ends the filling of a session: a session that stores nothing is deleted (true), one that does is
    // marked complete in its records (written whole and flushed to the disk) and released. Never throws (a
    // session that could not be marked is settled by the next listing).
    bool dropIfEmpty(const QuarantineSession& session) noexcept;
    // Deletes the sessions expired at or before `now` and day-old folders without a manifest; returns the
    // bytes of the entries the purges deleted. A session another operation holds is left for a later pass
    // and counts nothing. Once the purges are done, one "purge" line (target "expired quarantine", dated
    // `now`) with those bytes goes to the activity log, and a failed "purge" line for each session whose
    // purge stopped part-way. Never throws.
    std::int64_t purgeExpired(Date now);
    // Writes a session's manifest and journal, each atomically; throws Error.
    void save(const QuarantineSession& session);

    // "yyyyMMdd-HHmmss-XXXXXX": checked before any path is built from an id that came from outside.
    static bool isValidSessionID(std::string_view id) noexcept;
    static std::string makeSessionID(Date now);

    std::string sessionFolder(const std::string& sessionID) const; // unchecked
    std::string itemsFolder(const std::string& sessionID) const;   // unchecked

private:
    using Examined = QuarantineJournal::Examined;
    using Journaled = QuarantineJournal::Journaled;
    // The session as its files read now, in its folder below `quarantine` (the quarantine folder as its road
    // reached it for a listing; reached now when null); absent when the road reaches no folder of that id.
    std::optional<Examined> examine(const std::string& sessionID, Journaled* known = nullptr,
                                    const VerifiedFolder* quarantine = nullptr) const;
    static bool needsSettling(const Examined& examined);
    // Moves the entries of `examined.session.missing` whose item (the file its record names, by identity)
    // another session of `quarantine` stores to `examined.heldElsewhere`.
    void findHeldElsewhere(const std::string& sessionID, const VerifiedFolder& quarantine,
                           Examined& examined) const;
    std::optional<QuarantineSession> settledSession(const std::string& sessionID,
                                                    const VerifiedFolder& quarantine) const;
    std::optional<Examined> settledExamined(const std::string& sessionID,
                                            const VerifiedFolder& quarantine) const;
    void settle(const std::string& sessionID, Examined& examined) const;
    void writeRecords(const QuarantineSession& session, const Examined* read, bool sealed,
                      std::string* journalText = nullptr) const;
    // The quarantine folder as the road reaches it, for a reader. Throws Error.
    VerifiedFolder reachQuarantine(bool create) const;
    // The writers' road to it, refused (Error EACCES, the sentence of `foreignHome`) in a home of another
    // user's.
    VerifiedFolder quarantineRoad(bool create) const;
    // "ztv Kelvara changes nothing in “/home/u”: …" when the home belongs to another user than the one this
    // process acts as; absent otherwise, and when the home cannot be opened (the road then says why).
    std::optional<std::string> foreignHome() const;
    // The quarantine folder as its road reaches it now, for one listing; not open when it is missing or the
    // road refuses, which lists no session (never another folder's).
    VerifiedFolder listedQuarantine() const noexcept;
    // The session's folder locked, in the quarantine folder as its road reaches it (nothing made for it);
    // -1 with errno when it cannot be had (EWOULDBLOCK: held elsewhere; the road's refusal otherwise).
    int lockSession(const std::string& sessionID) const noexcept;
    // Removes the entry `name` of the quarantine folder, as its road reaches it, and all it holds. Throws
    // Error.
    void removeFromQuarantine(const std::string& name) const;
    // Removes the folder of a session that holds nothing: its "items" folder first and only while empty,
    // so an item stored meanwhile stays with its record, then its records and the folder, taken out of the
    // listing first under a private name. Throws Error.
    void removeEmptied(const std::string& sessionID) const;
    // Ends a session held by this call whose every item is back and recorded (removeEmptied); one that still
    // holds something, or cannot be ended now, stays as it is. Never throws.
    void endIfEmptied(const std::string& sessionID) const;
    // The session's journal opened for appending in its folder as the road reaches it (nothing made for
    // it): the descriptor, or -1 with errno.
    int openSessionJournal(const std::string& sessionID) const noexcept;
    void openSessionFolder(QuarantineSession& session, const VerifiedFolder& quarantine);
    void closeSessionFolder(const std::string& sessionID, bool kept) noexcept;
    bool fillingHere(const std::string& sessionID) const;
    // Whether entries the fill recorded ahead of their items' adds are still untaken.
    bool awaitsExpected(const std::string& sessionID) const;
    std::optional<std::uint64_t> fillVolume(const std::string& sessionID) const;
    template <class Apply>
    void appendToFill(const std::string& sessionID, const std::string& line, const Apply& apply);
    // Replaces the record of the session's last entry, whose item is `item`, with one that states `stored`.
    void restateStoredSize(QuarantineSession& session, std::int64_t stored, const FileID& item);
    int holdSession(const std::string& sessionID);
    struct Purged;
    // Deletes what the held session stores, then its records; `logDone` (true when it wrote the purge's
    // line) is called once the stored files are gone and before the records go.
    Purged purgeHeld(const std::string& sessionID, const std::optional<Examined>& examined,
                     const std::function<bool(const Purged&)>& logDone);
    void recordPartlyPurged(const std::string& sessionID, const QuarantineEntry& entry);
    void removeIfLeftover(const std::string& sessionID, const VerifiedFolder& quarantine) const;
    // Removes the entries of the quarantine folder that are no listed session, store nothing and are over a
    // day old at `now`. Never throws.
    void removeDayOldLeftovers(const VerifiedFolder& quarantine, Date now) const;
    // The folders a restore may put items back into: the home folder (as written, and as its items' paths
    // may name it) and the machine-wide applications folder an uninstall takes bundles from.
    std::vector<std::string> restoreRoots() const;

    // A session this object is filling: its folder locked, its journal held open for the appends of the
    // fill (-1 until the first, and again after its records were written whole), and the quarantine
    // folder's volume, looked at once when the fill began; and what its journal holds, kept as it is
    // written so that the end of the fill need not read it back (absent once that is not known for sure).
    struct Fill {
        int folder = -1;
        int journal = -1;
        std::uint64_t volume = 0;
        std::shared_ptr<Journaled> known;
        // Entries recorded ahead of their items' adds, by original path, and one past the highest number
        // they gave a stored name.
        std::unordered_map<std::string, QuarantineEntry> expected;
        std::size_t claimed = 0;
    };
    // Takes the entry recorded ahead for this item, when there is one.
    std::optional<QuarantineEntry> takeExpected(const std::string& sessionID, const std::string& original,
                                                std::int64_t size, CleanCategory category);
    // Withdraws the entries recorded ahead that no add took, in one write.
    void withdrawExpected(const std::string& sessionID);
    // The number for the next stored name, one no entry of the fill has had.
    std::size_t claimStoredNumber(const QuarantineSession& session);

    Paths paths_;
    std::string home_;        // the home folder as its items' paths are written
    mutable std::mutex lock_; // held while a record is written, and around `filling_`
    // The sessions this object is filling, by id.
    mutable std::unordered_map<std::string, Fill>
        filling_; // its journals are let go when a record is rewritten
    std::unique_ptr<QuarantineFolders> folders_;
};

} // namespace vz
