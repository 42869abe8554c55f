#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/QuarantineFolders.hpp"
#include "VoradezEdad/Removal/QuarantineJournal.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vz {

using namespace QuarantineFiles;
using namespace QuarantineJournal;

std::optional<Quarantine::Examined> Quarantine::examine(const std::string& sessionID, Journaled* known,
                                                        const VerifiedFolder* quarantine) const {
    if (!isValidSessionID(sessionID)) {
        return std::nullopt;
    }
    try {
        // Read in the session's folder as the road reaches it: a folder a link on the way leads to is
        // no session of this quarantine.
        VerifiedFolder reached;
        if (quarantine == nullptr) {
            reached = reachQuarantine(false);
            quarantine = &reached;
        }
        Examined x = examineFolder(sessionID, quarantine->openBelow(sessionID), known);
        // Only a fill that never ended can have left an entry ahead of its move: a sealed session's
        // entries were all moved in, and one of them gone is a missing copy, whoever holds that path now.
        if (x.unsealed && !x.purging && !x.missingItems.empty()) {
            findHeldElsewhere(sessionID, *quarantine, x);
        }
        return x;
    } catch (...) {
        return std::nullopt; // out of memory, or no session folder on the road
    }
}

// An entry whose copy is neither stored nor in its place may be one recorded ahead of a move that never
// happened here, its item taken since into another session: such an entry is no missing copy. Which file
// the item is tells, never its path: an older session may store another file of the same path, and the
// item may have been taken from another place.
void Quarantine::findHeldElsewhere(const std::string& sessionID, const VerifiedFolder& quarantine,
                                   Examined& x) const {
    FileIDs items;
    for (const auto& missing : x.missingItems) {
        items.insert(missing.second);
    }
    FileIDs held;
    for (const auto& id : FS::childNames(quarantine.descriptor(), ".")) {
        if (held.size() == items.size()) {
            break;
        }
        if (id == sessionID || !isValidSessionID(id)) {
            continue;
        }
        try {
            storedAmong(quarantine.openBelow(id), items, held);
        } catch (...) {
            // A session that cannot be reached holds nothing that can be told apart.
        }
    }
    if (held.empty()) {
        return;
    }
    const auto isHeld = [&](const QuarantineEntry& e) {
        const auto item = x.missingItems.find(e.storedName);
        return item != x.missingItems.end() && held.contains(item->second);
    };
    auto& missing = x.session.missing;
    const auto elsewhere =
        std::stable_partition(missing.begin(), missing.end(), [&](const auto& e) { return !isHeld(e); });
    std::move(elsewhere, missing.end(), std::back_inserter(x.heldElsewhere));
    missing.erase(elsewhere, missing.end());
}

namespace {

// The paths of the items whose newest successful "quarantine" or "restore" line in the activity log since
// `since` is the one or the other: a later "restore" line means the item came back, and a new quarantining
// of it still needs its own line. Lines are appended in time order, so the log is read from its end only
// back to there.
struct LoggedSince {
    std::set<std::string> quarantined;
    std::set<std::string> restored;
};
LoggedSince loggedSince(const SupportFile& auditLog, Date since) {
    LoggedSince logged;
    std::set<std::string> decided;
    const Descriptor log{JSONStore::openForReading(auditLog)};
    LineFile::eachFromEnd(log.fd, [&](std::string_view line) {
        try {
            const auto entry = Json::parseBounded(line).get<AuditEntry>();
            if (entry.date < since) {
                return LineFile::Step::stop;
            }
            if (entry.success && (entry.action == "quarantine" || entry.action == "restore") &&
                decided.insert(entry.target).second) {
                (entry.action == "quarantine" ? logged.quarantined : logged.restored).insert(entry.target);
            }
        } catch (...) {
            // A foreign or damaged line.
        }
        return LineFile::Step::next;
    });
    return logged;
}

} // namespace

// A purge cut off once every stored file had gone: only its records are left to remove.
static bool purgeLeftOnlyRecords(const QuarantineSession& session, bool purging) {
    return purging && session.unrecorded.empty() &&
           std::all_of(session.entries.begin(), session.entries.end(),
                       [](const auto& e) { return e.restored; });
}

void Quarantine::settle(const std::string& sessionID, Examined& x) const {
    QuarantineSession& session = x.session;
    std::vector<AuditEntry> lines;
    const auto movedBack = [&](const QuarantineEntry& e) {
        return x.broughtBack.contains(e.storedName);
    };
    const bool anyMovedBack = std::any_of(session.entries.begin(), session.entries.end(), movedBack);
    LoggedSince logged;
    if (x.unsealed || anyMovedBack) {
        logged = loggedSince(SupportFile{paths_, SupportNames::audit},
                             session.createdAt - std::chrono::minutes(5));
    }
    // An entry recorded ahead of a move that never happened into this session is dropped, and said as a
    // skip: the item is in its place, or another session holds it.
    for (const auto* group : {&x.neverMoved, &x.heldElsewhere}) {
        for (const auto& entry : *group) {
            lines.push_back(AuditEntry::make(
                "skip", entry.originalPath, entry.size, entry.category, session.trigger, false,
                group == &x.neverMoved ? QuarantineText::neverMoved() : QuarantineText::heldElsewhere()));
        }
    }
    if (x.unsealed) {
        // The fill was cut off: every item that was stored gets the "quarantine" line its filler could
        // not write.
        for (const auto& entry : session.entries) {
            if (!logged.quarantined.contains(entry.originalPath)) {
                lines.push_back(AuditEntry::make("quarantine", entry.originalPath, entry.size, entry.category,
                                                 session.trigger, true,
                                                 std::string(QuarantineText::settled)));
            }
        }
    }
    // A restore writes a batch's lines before it records their entries as back: a line already in the log
    // is not written again.
    for (const auto& entry : session.entries) {
        if (movedBack(entry) && !logged.restored.contains(entry.originalPath)) {
            lines.push_back(AuditEntry::make("restore", entry.originalPath, entry.size, entry.category,
                                             TriggerSource::manual(), true,
                                             std::string(QuarantineText::settled)));
        }
    }
    // What a purge cut off deleted gets the line it could not write.
    if (x.purging && x.purgedBytes > x.purgeLogged) {
        lines.push_back(AuditEntry::make("purge", sessionID, x.purgedBytes - x.purgeLogged, std::nullopt,
                                         TriggerSource::manual(), true,
                                         std::string(QuarantineText::settled)));
    }
    try {
        AuditLog(paths_).write(lines);
    } catch (...) {
        return; // left as it is: the next reader settles it
    }
    if (x.purging && x.purgedBytes > x.purgeLogged) {
        x.purgeLogged = x.purgedBytes;
        Appender(openSessionJournal(sessionID)).appendLines(purgeLoggedRecord(x.purgedBytes));
    }
    if (purgeLeftOnlyRecords(session, x.purging)) {
        // A purge cut off once its stored files were gone: it gets the line it could not write (a restore
        // after it that was cut off has just had its lines), and what it began is finished here.
        try {
            removeFromQuarantine(sessionID);
        } catch (...) {
            // Finished by the next reader.
        }
        return;
    }
    if (session.entries.empty() && session.missing.empty() && session.unrecorded.empty()) {
        try {
            removeFromQuarantine(sessionID); // a fill that stored nothing
        } catch (...) {
            // Swept by a later purge once a day old: it stores nothing.
        }
        return;
    }
    // Written whole, the journal keeps no restore's mark: a copy one brought back is recorded as back
    // above, and a mark on a copy still stored, whose move never happened, is dropped.
    try {
        writeRecords(session, &x, true);
    } catch (...) {
        // The lines are written; the records are settled again, without new lines, next time.
        return;
    }
    // A restore cut off once it had brought back the last stored item ends here, as it would have.
    if (anyMovedBack && session.holdsNothing()) {
        endIfEmptied(sessionID);
    }
}

// A fill cut off; a restore cut off, with a copy moved back it could not record or a mark of a move it
// never made; a purge cut off among its records; or a record cut off part-way through its append.
bool Quarantine::needsSettling(const Examined& x) {
    return x.unsealed || x.journalCutShort || purgeLeftOnlyRecords(x.session, x.purging) ||
           (x.purging && x.purgedBytes > x.purgeLogged) || !x.purgeMarked.empty() || !x.neverMoved.empty() ||
           !x.heldElsewhere.empty() || !x.broughtBack.empty() || !x.markedStored.empty();
}

void Quarantine::writeRecords(const QuarantineSession& session, const Examined* read, bool sealed,
                              std::string* journalText) const {
    // Written in the session's folder as the verified road reaches it: a link swapped onto the way is
    // refused (the write fails), never followed into another folder.
    RecordWrite write(quarantineRoad(true).openBelow(session.id), session, read, sealed, journalText);
    std::lock_guard guard(lock_);
    if (const auto fill = filling_.find(session.id); fill != filling_.end()) {
        // The file its appends went to is replaced below; the next append opens the new one.
        if (fill->second.journal >= 0) {
            ::close(std::exchange(fill->second.journal, -1));
        }
        fill->second.known.reset();
    }
    write.commit();
}

std::optional<QuarantineSession> Quarantine::session(const std::string& sessionID) const {
    auto examined = examine(sessionID);
    if (!examined || !examined->listed) {
        return std::nullopt;
    }
    return std::move(examined->session);
}

std::optional<QuarantineSession> Quarantine::settledSession(const std::string& sessionID,
                                                            const VerifiedFolder& quarantine) const {
    auto x = settledExamined(sessionID, quarantine);
    if (!x || !x->listed) {
        return std::nullopt;
    }
    return std::move(x->session);
}

std::optional<Quarantine::Examined> Quarantine::settledExamined(const std::string& sessionID,
                                                                const VerifiedFolder& quarantine) const {
    auto x = examine(sessionID, nullptr, &quarantine);
    if (x && needsSettling(*x) && !fillingHere(sessionID)) {
        // Settled only where no live process holds it: one that does is still at work.
        const Descriptor held{lockFolderAt(quarantine.descriptor(), sessionID)};
        if (held.fd >= 0) {
            x = examine(sessionID, nullptr, &quarantine);
            if (x && needsSettling(*x)) {
                settle(sessionID, *x);
                x = examine(sessionID, nullptr, &quarantine);
            }
        }
    }
    return x;
}

} // namespace vz
