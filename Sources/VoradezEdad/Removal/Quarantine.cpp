#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vz {

using nlohmann::json;

namespace {

constexpr const char* manifestName = "manifest.json";
constexpr std::int64_t secondsPerDay = 86400;

// A name that stays inside the folder it is joined to.
bool isSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Absolute, with no "." or ".." or empty components that could lead elsewhere than it reads.
bool isPlainAbsolutePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && PathText::standardize(path) == path;
}

} // namespace

// ---- Records ------------------------------------------------------------------------------------------

std::int64_t QuarantineSession::totalSize() const noexcept {
    std::int64_t total = 0;
    for (const auto& entry : entries) {
        if (!entry.restored) {
            total = saturatingAdd(total, entry.size);
        }
    }
    return total;
}

std::int64_t QuarantineSession::activeCount() const noexcept {
    return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e.restored; });
}

void to_json(json& j, const QuarantineEntry& value) {
    j = json{{"originalPath", value.originalPath},
             {"storedName", value.storedName},
             {"size", value.size},
             {"category", value.category},
             {"restored", value.restored}};
}

void from_json(const json& j, QuarantineEntry& value) {
    QuarantineEntry entry;
    entry.originalPath = Json::string(j, "originalPath");
    entry.storedName = Json::string(j, "storedName");
    entry.size = Json::int64(j, "size");
    entry.category = Json::member(j, "category").get<CleanCategory>();
    entry.restored = Json::boolean(j, "restored");
    value = std::move(entry);
}

void to_json(json& j, const QuarantineSession& value) {
    j = json{{"id", value.id},
             {"createdAt", Json::dateValue(value.createdAt)},
             {"expiresAt", Json::dateValue(value.expiresAt)},
             {"trigger", value.trigger},
             {"entries", value.entries}};
}

void from_json(const json& j, QuarantineSession& value) {
    QuarantineSession session;
    session.id = Json::string(j, "id");
    session.createdAt = Json::date(j, "createdAt");
    session.expiresAt = Json::date(j, "expiresAt");
    session.trigger = Json::member(j, "trigger").get<TriggerSource>();
    session.entries = Json::list<QuarantineEntry>(j, "entries");
    value = std::move(session);
}

// ---- Texts --------------------------------------------------------------------------------------------

namespace QuarantineError {

std::string destinationExists(const std::string& path) {
    return "Something already exists at " + path + ". Move it first, then restore.";
}

std::string missing(const std::string& path) {
    return "Quarantined copy is missing: " + path;
}

std::string differentVolume(const std::string& name) {
    return name + " is on another drive \u2014 quarantining it would copy the whole file onto this Mac";
}

std::string unreadableSession(const std::string& id) {
    return "Quarantine session " + id + " can\u2019t be read: its record is missing or damaged.";
}

std::string invalidSessionID(const std::string& id) {
    return "\u201c" + id + "\u201d is not a quarantine session.";
}

std::string unrecordablePath(const std::string& path) {
    return "\u201c" + Text::repairUtf8(PathText::lastComponent(path)) +
           "\u201d was left in place: its path is not valid UTF-8, so the quarantine record could not "
           "name it exactly to put it back.";
}

std::string damagedEntry() {
    return "Its quarantine record is damaged, so it can\u2019t be put back safely.";
}

} // namespace QuarantineError

// ---- Store --------------------------------------------------------------------------------------------

Quarantine::Quarantine(Paths paths) : paths_(std::move(paths)) {}

bool Quarantine::isValidSessionID(std::string_view id) noexcept {
    if (id.size() != 22 || id[8] != '-' || id[15] != '-') {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 15) {
            continue;
        }
        const bool digit = c >= '0' && c <= '9';
        if (i < 15 ? !digit : !(digit || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string Quarantine::makeSessionID(Date now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(stamp) + "-" + Random::uuid().substr(0, 6);
}

std::string Quarantine::sessionFolder(const std::string& sessionID) const {
    return FS::join(paths_.quarantineDir(), sessionID);
}

std::string Quarantine::itemsFolder(const std::string& sessionID) const {
    return FS::join(sessionFolder(sessionID), "items");
}

QuarantineSession Quarantine::beginSession(const TriggerSource& trigger, std::int64_t retentionDays,
                                           Date now) {
    QuarantineSession session;
    session.createdAt = wholeSeconds(now);
    session.expiresAt = addingSeconds(session.createdAt, saturatingMul(retentionDays, secondsPerDay));
    session.trigger = trigger;
    AtomicFile::makeDirectories(paths_.quarantineDir());
    // The folder is made exclusively, so two sessions begun in one second never share one.
    for (int attempt = 0;; ++attempt) {
        session.id = makeSessionID(now);
        const std::string folder = sessionFolder(session.id);
        if (::mkdir(folder.c_str(), 0755) == 0) {
            break;
        }
        if (errno != EEXIST || attempt >= 8) {
            throw Error(FileOps::errorSentence("create", folder, errno));
        }
    }
    AtomicFile::makeDirectories(itemsFolder(session.id));
    save(session);
    return session;
}

void Quarantine::add(const std::string& path, std::int64_t size, CleanCategory category,
                     QuarantineSession& session) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    const std::string original = PathText::standardize(path);
    const std::string name = FS::lastComponent(original);
    if (!isPlainAbsolutePath(original) || !isSingleComponent(name)) {
        throw Error(FileOps::errorSentence("move", path, EINVAL));
    }
    // Nothing may move that the manifest cannot name byte for byte: it could never be put back.
    if (!Text::isValidUtf8(original)) {
        throw Error(QuarantineError::unrecordablePath(original));
    }
    const std::string items = itemsFolder(session.id);
    const auto itemVolume = FS::volumeID(FS::parentPath(original));
    const auto quarantineVolume = FS::volumeID(items);
    if (!itemVolume || !quarantineVolume || *itemVolume != *quarantineVolume) {
        throw Error(QuarantineError::differentVolume(name));
    }
    const std::string storedName = std::to_string(session.entries.size()) + "-" + name;

    // Recorded first, moved second: a kill between the two leaves the item in place with an entry that
    // restore recognises, never an item in the quarantine that nothing says how to put back.
    session.entries.push_back(QuarantineEntry{original, storedName, size, category, false});
    try {
        save(session);
    } catch (...) {
        session.entries.pop_back();
        throw;
    }
    try {
        FileOps::moveItem(original, FS::join(items, storedName));
    } catch (...) {
        session.entries.pop_back();
        try {
            save(session);
        } catch (...) {
            // The manifest keeps an entry for an item that never moved; keep the session value equal to
            // it so later stored names stay unique. Restore treats that entry as already in place.
            session.entries.push_back(QuarantineEntry{original, storedName, size, category, false});
        }
        throw;
    }
}

std::optional<QuarantineSession> Quarantine::readSession(const std::string& sessionID) const {
    auto session = JSONStore::load<QuarantineSession>(FS::join(sessionFolder(sessionID), manifestName));
    if (!session || session->id != sessionID) {
        return std::nullopt;
    }
    return session;
}

std::vector<CleanFailure> Quarantine::restore(const std::string& sessionID,
                                              const std::optional<std::set<std::string>>& entryIDs) {
    if (!isValidSessionID(sessionID)) {
        throw Error(QuarantineError::invalidSessionID(sessionID));
    }
    auto session = readSession(sessionID);
    if (!session) {
        throw Error(QuarantineError::unreadableSession(sessionID));
    }
    const std::string items = itemsFolder(sessionID);
    std::vector<CleanFailure> failures;
    for (std::size_t index = 0; index < session->entries.size(); ++index) {
        auto& entry = session->entries[index];
        if (entry.restored || (entryIDs && !entryIDs->contains(entry.storedName))) {
            continue;
        }
        if (!isSingleComponent(entry.storedName) || !isPlainAbsolutePath(entry.originalPath)) {
            failures.push_back({entry.originalPath, QuarantineError::damagedEntry()});
            continue;
        }
        const std::string source = FS::join(items, entry.storedName);
        const std::string& destination = entry.originalPath;
        const bool sourceThere = FS::exists(source);
        const bool destinationTaken = FS::exists(destination);
        if (!sourceThere && destinationTaken && index + 1 == session->entries.size()) {
            // The last entry of a session whose filling was cut off between recording and moving: the
            // item never left its place, so it is back where it belongs.
            entry.restored = true;
            continue;
        }
        if (!sourceThere) {
            failures.push_back({entry.originalPath, QuarantineError::missing(source)});
            continue;
        }
        if (destinationTaken) {
            failures.push_back({entry.originalPath, QuarantineError::destinationExists(destination)});
            continue;
        }
        try {
            AtomicFile::makeDirectories(FS::parentPath(destination));
            FileOps::moveItem(source, destination);
            entry.restored = true;
        } catch (const std::exception& error) {
            failures.push_back({entry.originalPath, error.what()});
        }
    }
    save(*session);
    if (session->activeCount() == 0) {
        try {
            FileOps::removeItem(sessionFolder(sessionID));
        } catch (...) {
            // Nothing is left to restore; a folder that will not go away is swept by a later purge.
        }
    }
    return failures;
}

std::vector<QuarantineSession> Quarantine::sessions() const {
    std::vector<QuarantineSession> out;
    for (const auto& child : FS::children(paths_.quarantineDir())) {
        const std::string name = FS::lastComponent(child);
        if (!isValidSessionID(name)) {
            continue;
        }
        if (auto session = readSession(name)) {
            out.push_back(std::move(*session));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    return out;
}

std::int64_t Quarantine::totalSize() const {
    std::int64_t total = 0;
    for (const auto& session : sessions()) {
        total = saturatingAdd(total, session.totalSize());
    }
    return total;
}

void Quarantine::purge(const std::string& sessionID) {
    if (!isValidSessionID(sessionID)) {
        throw Error(QuarantineError::invalidSessionID(sessionID));
    }
    FileOps::removeItem(sessionFolder(sessionID));
}

bool Quarantine::dropIfEmpty(const QuarantineSession& session) noexcept {
    if (!session.entries.empty()) {
        return false;
    }
    try {
        purge(session.id);
    } catch (...) {
        // An empty folder left behind is removed by a later purge.
    }
    return true;
}

std::int64_t Quarantine::purgeExpired(Date now) {
    std::int64_t freed = 0;
    for (const auto& session : sessions()) {
        if (session.expiresAt <= now) {
            freed = saturatingAdd(freed, session.totalSize());
            try {
                purge(session.id);
            } catch (...) {
                // Counted all the same; the next pass tries again.
            }
        }
    }
    for (const auto& child : FS::children(paths_.quarantineDir())) {
        if (FS::exists(FS::join(child, manifestName))) {
            continue;
        }
        const auto modified = FS::modificationDate(child);
        if (modified && *modified < now - std::chrono::seconds(secondsPerDay)) {
            try {
                FileOps::removeItem(child);
            } catch (...) {
                // A leftover that cannot be removed now is tried again on the next pass.
            }
        }
    }
    return freed;
}

void Quarantine::save(const QuarantineSession& session) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    std::lock_guard guard(lock_);
    JSONStore::save(session, FS::join(sessionFolder(session.id), manifestName));
}

} // namespace vz
