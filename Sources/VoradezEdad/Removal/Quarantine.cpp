#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/Random.hpp"
#include "VoradezEdad/Removal/QuarantineFolders.hpp"
#include "VoradezEdad/Removal/QuarantineJournal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vz {

using namespace QuarantineFiles;
using namespace QuarantineJournal;

Quarantine::Quarantine(Paths paths)
    : paths_(std::move(paths)), home_(homeOf(paths_)), folders_(std::make_unique<QuarantineFolders>()) {}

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

// The quarantine folder, reached from the home folder held open without a link on the way, each missing
// folder made on that road when `create` says so. Throws Error.
VerifiedFolder Quarantine::reachQuarantine(bool create) const {
    const VerifiedFolder* held = folders_->heldHome(paths_);
    if (held == nullptr) {
        return SupportFolder::open(paths_, "Quarantine", create); // says why
    }
    return SupportFolder::open(*held, "Quarantine", create);
}

std::optional<std::string> Quarantine::foreignHome() const {
    const VerifiedFolder* held = folders_->heldHome(paths_);
    if (held == nullptr || !held->belongsToAnotherUser()) {
        return std::nullopt;
    }
    return SupportFolder::foreignHomeSentence(held->path());
}

// The one way for every session folder made, locked, written or removed, so a link swapped onto that way
// is refused, never followed. A writer changes what is there as surely as one that makes it: in a home of
// another user's the road is refused to both, so nothing stored there is deleted, moved back or rewritten.
VerifiedFolder Quarantine::quarantineRoad(bool create) const {
    if (const auto refused = foreignHome()) {
        throw Error(*refused, EACCES);
    }
    return reachQuarantine(create);
}

VerifiedFolder Quarantine::listedQuarantine() const noexcept {
    try {
        return reachQuarantine(false);
    } catch (...) {
        return {}; // missing, or a link on its way
    }
}

namespace {

// The descriptor `open(folder)` gives in the quarantine folder `road()` reaches (or -1 with errno), a
// refused road said by its errno.
template <class Road, class Open>
int openOnTheRoad(const Road& road, const Open& open) noexcept {
    int fd = -1;
    int error = 0;
    try {
        const VerifiedFolder folder = road();
        fd = open(folder);
        error = errno;
    } catch (const Error& refused) {
        error = refused.code() != 0 ? refused.code() : EIO;
    } catch (...) {
        error = ENOMEM;
    }
    errno = error;
    return fd;
}

} // namespace

int Quarantine::lockSession(const std::string& sessionID) const noexcept {
    return openOnTheRoad(
        [this] { return quarantineRoad(false); },
        [&](const VerifiedFolder& quarantine) { return lockFolderAt(quarantine.descriptor(), sessionID); });
}

void Quarantine::removeFromQuarantine(const std::string& name) const {
    removeIn(quarantineRoad(false), name);
}

void Quarantine::removeEmptied(const std::string& sessionID) const {
    const VerifiedFolder quarantine = quarantineRoad(false);
    const VerifiedFolder folder = quarantine.openBelow(sessionID);
    const auto removeEmptyFolder = [](const VerifiedFolder& in, const std::string& name) {
        if (::unlinkat(in.descriptor(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            const int error = errno;
            throw Error(FileOps::errorSentence("remove", FS::join(in.path(), name), error), error);
        }
    };
    removeEmptyFolder(folder, "items");
    // The records go under a name no listing reads, all at once, so that a kill while they are removed
    // leaves no session whose records are half gone; what such a kill leaves goes with the day-old leftovers.
    const std::string ended = ".ended-" + sessionID;
    const bool aside =
        ::renameat(quarantine.descriptor(), sessionID.c_str(), quarantine.descriptor(), ended.c_str()) == 0;
    // The folder held open is the same folder under either name.
    for (const auto& name : FS::childNames(folder.descriptor(), ".")) {
        removeIn(folder, name);
    }
    removeEmptyFolder(quarantine, aside ? ended : sessionID);
}

int Quarantine::openSessionJournal(const std::string& sessionID) const noexcept {
    return openOnTheRoad([&] { return quarantineRoad(false).openBelow(sessionID); },
                         [](const VerifiedFolder& session) { return openJournal(session.descriptor()); });
}

// Makes the session's folder for its first item, in the quarantine folder held open, locked for the fill,
// with its records. A session given again after its fill ended (its folder is there and it has entries) is

// The session's folder locked for a restore or a purge, after this object's own fill of it has ended;
// -1 with errno when it cannot be had. Throws Error for a malformed id.
int Quarantine::holdSession(const std::string& sessionID) {
    if (!isValidSessionID(sessionID)) {
        throw Error(QuarantineError::invalidSessionID(sessionID));
    }
    if (fillingHere(sessionID)) {
        QuarantineSession filled;
        filled.id = sessionID;
        dropIfEmpty(filled);
    }
    // A restore or a purge refused for another user's home says so, not that the session is unreadable.
    if (const auto refused = foreignHome()) {
        throw Error(*refused, EACCES);
    }
    return lockSession(sessionID);
}

void Quarantine::save(const QuarantineSession& session) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    (void)SupportFolder::reach(quarantineRoad(true), session.id + "/items", true);
    const auto read = examine(session.id);
    writeRecords(session, read ? &*read : nullptr, true);
}

} // namespace vz
