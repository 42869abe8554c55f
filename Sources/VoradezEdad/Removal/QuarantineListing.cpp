#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Removal/QuarantineFolders.hpp"
#include "VoradezEdad/Removal/QuarantineJournal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_map>

namespace vz {

using namespace QuarantineFiles;
using namespace QuarantineJournal;

namespace {

// The stamp of the entry `name` of the folder open as `at`, a link being its own file.
SessionStamp::File fileStamp(int at, const char* name) noexcept {
    struct stat info {};
    if (at < 0 || ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

} // namespace

namespace {

// How long a session folder may stand without a record or a stored file: its maker writes its first
// record right after making it.
constexpr auto leftoverAge = std::chrono::minutes(1);

// Whether the session folder open as `folder` holds nothing but an empty "items" folder and temporary
// files of records never written whole: what a process killed while it made the session leaves.
bool holdsNothing(int folder) {
    for (const auto& name : FS::childNames(folder, ".")) {
        const bool temporary = name.starts_with(".") && name.find(".tmp-") != std::string::npos;
        if (name == "items" ? !FS::childNames(folder, name).empty() : !temporary) {
            return false;
        }
    }
    return true;
}

} // namespace

void Quarantine::removeIfLeftover(const std::string& sessionID, const VerifiedFolder& quarantine) const {
    // Removed by its owner's own listing, never in a home of another user's.
    if (!isValidSessionID(sessionID) || foreignHome()) {
        return;
    }
    const Descriptor folder{openFolderAt(quarantine.descriptor(), sessionID)};
    struct stat info {};
    if (folder.fd < 0 || ::fstat(folder.fd, &info) != 0 ||
        dateFromEpoch(info.st_mtim) > std::chrono::system_clock::now() - leftoverAge ||
        !holdsNothing(folder.fd) || fillingHere(sessionID)) {
        return;
    }
    const Descriptor held{lockFolderAt(quarantine.descriptor(), sessionID)};
    if (held.fd < 0 || !holdsNothing(held.fd)) {
        return; // its maker is still at work
    }
    try {
        removeIn(quarantine, sessionID);
    } catch (...) {
        // Tried again by the next listing.
    }
}

std::vector<QuarantineSession> Quarantine::sessions() const {
    std::vector<QuarantineSession> out;
    const VerifiedFolder quarantine = listedQuarantine();
    for (const auto& id : FS::childNames(quarantine.descriptor(), ".")) {
        if (auto read = settledSession(id, quarantine)) {
            out.push_back(std::move(*read));
        } else {
            removeIfLeftover(id, quarantine);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    return out;
}

namespace {

// The stamp of the files of the session `id` in the quarantine folder open as `quarantine`.
SessionStamp stampIn(int quarantine, const std::string& id) noexcept {
    const Descriptor folder{openFolderAt(quarantine, id)};
    return SessionStamp{fileStamp(folder.fd, manifestName), fileStamp(folder.fd, journalName),
                        fileStamp(quarantine, id.c_str()), fileStamp(folder.fd, "items")};
}

} // namespace

std::optional<SessionStamp> Quarantine::stamp(const std::string& sessionID) const {
    if (!isValidSessionID(sessionID)) {
        return std::nullopt;
    }
    return stampIn(listedQuarantine().descriptor(), sessionID);
}

std::vector<StampedSession> Quarantine::rereadSessions(const std::vector<StampedSession>& held) const {
    std::unordered_map<std::string_view, const StampedSession*> heldByID;
    for (const auto& one : held) {
        if (one.session) {
            heldByID.emplace(one.session->id, &one);
        }
    }
    std::vector<StampedSession> out;
    const VerifiedFolder quarantine = listedQuarantine();
    for (const auto& id : FS::childNames(quarantine.descriptor(), ".")) {
        if (!isValidSessionID(id)) {
            continue;
        }
        // Stamped before reading: a change made while the session is read shows in the next stamp, so
        // the next reread reads it again.
        const SessionStamp now = stampIn(quarantine.descriptor(), id);
        if (const auto found = heldByID.find(id); found != heldByID.end() && found->second->stamp == now) {
            out.push_back(*found->second);
            continue;
        }
        if (auto read = settledSession(id, quarantine)) {
            out.push_back({std::make_shared<const QuarantineSession>(std::move(*read)), now});
        } else {
            removeIfLeftover(id, quarantine);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.session->createdAt > b.session->createdAt;
    });
    return out;
}

std::int64_t Quarantine::totalSize() const {
    std::int64_t total = 0;
    for (const auto& session : sessions()) {
        total = saturatingAdd(total, session.totalSize());
    }
    return total;
}

} // namespace vz
