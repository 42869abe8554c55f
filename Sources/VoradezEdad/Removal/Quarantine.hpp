#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

    std::int64_t totalSize() const noexcept; // entries not yet restored
    std::int64_t activeCount() const noexcept;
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
std::string invalidSessionID(const std::string& id);    // not a session id at all
std::string damagedEntry();                             // a manifest entry that names no safe place
std::string unrecordablePath(const std::string& path);  // a path the manifest could not hold exactly
} // namespace QuarantineError

// The folders a quarantine's moves go through, held open from one item to the next.
struct QuarantineFolders;

// The store of quarantine sessions under `Paths::quarantineDir()`. Items are moved in with one rename on
// their own volume, never copied; every session carries a manifest saying where each item came from.
class Quarantine {
public:
    explicit Quarantine(Paths paths);
    ~Quarantine();

    // Throws Error when the folder or the empty manifest cannot be made.
    QuarantineSession beginSession(const TriggerSource& trigger, std::int64_t retentionDays, Date now);
    // Moves the item into the session and records it. The session's journal names the item before it
    // moves (one line appended, so filling costs time linear in the items), and a process killed at any
    // moment leaves each item either in place or recorded in the session. Throws Error (another volume,
    // a refused move, a record that cannot be written); nothing moved then.
    void add(const std::string& path, std::int64_t size, CleanCategory category, QuarantineSession& session);
    // The same for the item at `place`, as checked: it moves with one renameat from its folder, reached from
    // its root (`root` when held open on `place.root`) as every removal reaches it, and only while it is
    // still the item that was checked.
    void add(const ItemPlace& place, std::int64_t size, CleanCategory category, QuarantineSession& session,
             const VerifiedFolder* root = nullptr);
    // Puts back the chosen entries (all not yet restored when `entryIDs` is absent). Per-item problems are
    // returned; throws Error when the session id is malformed, the manifest is missing or unreadable, or
    // the record cannot be saved afterwards (restores already done stay done, and the next restore marks
    // every entry whose item is back in its place with no copy left as restored).
    std::vector<CleanFailure> restore(const std::string& sessionID,
                                      const std::optional<std::set<std::string>>& entryIDs);
    // One session as recorded, or absent when the id is malformed or the session is missing or unreadable.
    std::optional<QuarantineSession> session(const std::string& sessionID) const;
    // Every readable session, newest first.
    std::vector<QuarantineSession> sessions() const;
    // The same, read again after `held`: a session whose files still have the stamp it has in `held` is
    // the one held, not read again, so a reread of an unchanged quarantine costs one look at each
    // session's files and no copy.
    std::vector<StampedSession> rereadSessions(const std::vector<StampedSession>& held) const;
    // The stamp of a session's files now; absent for a malformed id.
    std::optional<SessionStamp> stamp(const std::string& sessionID) const;
    std::int64_t totalSize() const;
    // Deletes a session folder; throws Error (also for a malformed id or a missing folder).
    void purge(const std::string& sessionID);
    // Deletes a session that got no item, so a failed fill leaves nothing behind; true when it did.
    // Never throws (a folder that stays is swept by a later purge).
    bool dropIfEmpty(const QuarantineSession& session) noexcept;
    // Deletes the sessions expired at or before `now` and day-old folders without a manifest; returns the
    // bytes of the deleted sessions' entries not restored. Never throws.
    std::int64_t purgeExpired(Date now);
    // Writes a session's manifest and journal, each atomically; throws Error.
    void save(const QuarantineSession& session);

    // "yyyyMMdd-HHmmss-XXXXXX": checked before any path is built from an id that came from outside.
    static bool isValidSessionID(std::string_view id) noexcept;
    static std::string makeSessionID(Date now);

    std::string sessionFolder(const std::string& sessionID) const; // unchecked
    std::string itemsFolder(const std::string& sessionID) const;   // unchecked

private:
    Paths paths_;
    std::mutex lock_; // held while a manifest is written
    std::unique_ptr<QuarantineFolders> folders_;
};

} // namespace vz
