#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/QuarantineFolders.hpp"
#include "VoradezEdad/Removal/QuarantineJournal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace vz {

using namespace QuarantineFiles;
using namespace QuarantineJournal;

namespace {

// A stored folder is marked right before the purge begins to delete it: one that a kill stops inside is
// then measured by the next reader, which lists and restores what is left of it as a part. A mark that
// cannot be written does not stop the purge, which is what frees room on a full disk.
void markPurging(Appender& journal, const std::string& storedName) noexcept {
    try {
        journal.appendLines(purgingItemRecord(storedName));
    } catch (...) {
        // A name that is not UTF-8 names no entry.
    }
}

} // namespace

// What one purge did: the bytes of the entries whose stored copies it deleted, and why it stopped when it
// did not finish.
struct Quarantine::Purged {
    std::int64_t bytes = 0;
    std::optional<std::string> stopped;
};

Quarantine::Purged Quarantine::purgeHeld(const std::string& sessionID, const std::optional<Examined>& x,
                                         const std::function<bool(const Purged&)>& logDone) {
    Appender journal(openSessionJournal(sessionID));
    if (x && !x->purging) {
        // What the purge deletes is not missing to the next reader, whenever it stops.
        journal.appendLines(purgingRecord());
    }
    std::unordered_map<std::string_view, const QuarantineEntry*> recorded;
    if (x) {
        for (const auto& entry : x->session.entries) {
            if (!entry.restored) {
                recorded.emplace(entry.storedName, &entry);
            }
        }
    }
    // Stored files first and the records last: a purge cut short leaves a session that lists exactly
    // what it still stores, and its repetition finishes the job.
    Purged done;
    std::vector<std::string> stored;
    try {
        stored = FS::childNames(quarantineRoad(false).openBelow(sessionID).descriptor(), "items");
    } catch (const std::exception& error) {
        done.stopped = error.what(); // the road to the session refused: nothing of it is deleted
        return done;
    }
    folders_->beginBatch();
    for (const std::string& name : stored) {
        const auto entry = recorded.find(name);
        try {
            deleteStored(paths_, *folders_, sessionID, name, [&] {
                if (entry != recorded.end()) {
                    markPurging(journal, name);
                }
            });
        } catch (const std::exception& error) {
            done.stopped = error.what();
            if (entry != recorded.end()) {
                recordPartlyPurged(sessionID, *entry->second);
            }
            return done;
        }
        if (entry != recorded.end()) {
            done.bytes = saturatingAdd(done.bytes, entry->second->size);
        }
    }
    // The line goes while the records still say a purge is in hand: a kill before it leaves them for the
    // next reader, which writes it.
    if (logDone && logDone(done)) {
        journal.appendLines(purgeLoggedRecord(std::numeric_limits<std::int64_t>::max()));
    }
    try {
        removeFromQuarantine(sessionID);
    } catch (const std::exception& error) {
        done.stopped = error.what();
    }
    return done;
}

// An item the purge deleted only in part stays listed with what is left of it, and says so. What a
// stopped purge left is compared with what was stored: a file goes whole or not at all, and a folder that
// still holds all it held lost nothing, so it is listed and put back as it was.
void Quarantine::recordPartlyPurged(const std::string& sessionID, const QuarantineEntry& entry) {
    const auto held = storedFolderBytes(paths_, *folders_, sessionID, entry.storedName);
    if (!held || *held >= entry.size) {
        return;
    }
    QuarantineEntry left = entry;
    left.size = *held;
    try {
        Appender(openSessionJournal(sessionID))
            .appendLines(entryRecord(left) + partialRecord(entry.storedName));
    } catch (...) {
        // Listed with its former size: the stored file is still the truth of what is there.
    }
}

void Quarantine::purge(const std::string& sessionID, bool log) {
    const std::string folder = sessionFolder(sessionID);
    const Descriptor held{holdSession(sessionID)};
    if (held.fd < 0) {
        const int error = errno;
        throw Error(error == EWOULDBLOCK ? QuarantineError::sessionBusy(sessionID)
                    : error == ENOENT    ? QuarantineError::nothingToPurge(sessionID)
                                         : FileOps::errorSentence("remove", folder, error));
    }
    auto x = examine(sessionID);
    if (x && needsSettling(*x)) {
        // Every stored item has its line before it goes.
        const bool purgeInHand = x->purging;
        settle(sessionID, *x);
        x = examine(sessionID);
        if (!x && !lexists(folder)) {
            if (purgeInHand) {
                return; // an earlier purge, cut off, is finished
            }
            // The settle found it stores nothing (what it recorded never moved in, or came back) and
            // ended it: this purge deleted nothing.
            throw Error(QuarantineError::nothingToPurge(sessionID));
        }
    }
    const auto line = [&](const Purged& done) {
        try {
            AuditLog(paths_).write({AuditEntry::make("purge", sessionID, done.bytes, std::nullopt,
                                                     TriggerSource::manual(), !done.stopped, done.stopped)});
            return true;
        } catch (...) {
            return false; // what the purge did stands; the next reader writes the line it could not
        }
    };
    bool logged = false;
    const Purged done =
        purgeHeld(sessionID, x, [&](const Purged& whole) { return logged = log && line(whole); });
    if (log && !logged && done.stopped && line(done)) {
        const std::int64_t before = x ? x->purgedBytes : 0;
        Appender(openSessionJournal(sessionID))
            .appendLines(purgeLoggedRecord(saturatingAdd(before, done.bytes)));
    }
    if (done.stopped) {
        throw Error(QuarantineError::purgeStopped(sessionID, *done.stopped));
    }
}

std::int64_t Quarantine::purgeExpired(Date now) {
    // What expired in a home of another user's stays for its owner's own pass to delete.
    if (foreignHome()) {
        return 0;
    }
    std::vector<std::string> expired;
    const VerifiedFolder quarantine = listedQuarantine();
    for (const auto& id : FS::childNames(quarantine.descriptor(), ".")) {
        const auto x = settledExamined(id, quarantine);
        if (x && x->listed && x->session.expiresAt <= now) {
            expired.push_back(id);
        }
    }
    // Each purge is counted and logged once it is done, and only when it was made: a session another
    // operation holds (a restore in hand) is left for the next pass.
    std::int64_t freed = 0;
    std::vector<AuditEntry> lines;
    for (const auto& id : expired) {
        const Descriptor held{lockFolderAt(quarantine.descriptor(), id)};
        if (held.fd < 0 || fillingHere(id)) {
            continue;
        }
        const auto x = examine(id, nullptr, &quarantine);
        if (!x || !x->listed || x->session.expiresAt > now || needsSettling(*x)) {
            continue; // changed since it was listed: the next pass looks again
        }
        const Purged done = purgeHeld(id, x, {});
        freed = saturatingAdd(freed, done.stopped ? 0 : done.bytes);
        if (done.stopped) {
            lines.push_back(AuditEntry::make("purge", id, done.bytes, std::nullopt, TriggerSource::manual(),
                                             false, done.stopped, now));
        }
    }
    if (freed >= 1) {
        lines.insert(lines.begin(),
                     AuditEntry::make("purge", QuarantineText::expiredLineTarget, freed, std::nullopt,
                                      TriggerSource::manual(), true, std::nullopt, now));
    }
    if (!lines.empty()) {
        AuditLog(paths_).append(lines);
    }
    removeDayOldLeftovers(quarantine, now);
    return freed;
}

void Quarantine::removeDayOldLeftovers(const VerifiedFolder& quarantine, Date now) const {
    for (const auto& name : FS::childNames(quarantine.descriptor(), ".")) {
        if (isValidSessionID(name)) {
            if (const auto x = examine(name, nullptr, &quarantine); x && x->listed) {
                continue; // listed: it goes when it expires
            }
        }
        // A leftover never stores anything: a folder whose "items" hold a file is a session whose
        // records are lost, and stays until it is purged by hand.
        const Descriptor child{openFolderAt(quarantine.descriptor(), name)};
        if (!FS::childNames(child.fd, "items").empty()) {
            continue;
        }
        struct stat info {};
        if (::fstatat(quarantine.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            dateFromEpoch(info.st_mtim) < now - std::chrono::seconds(secondsPerDay)) {
            try {
                removeIn(quarantine, name);
            } catch (...) {
                // A leftover that cannot be removed now is tried again on the next pass.
            }
        }
    }
}

} // namespace vz
