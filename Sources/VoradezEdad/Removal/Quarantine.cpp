#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/QuarantineJournal.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vz {

using nlohmann::json;
using namespace QuarantineJournal;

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

std::string unrecordedItem() {
    return "Its quarantine record is damaged, so it can\u2019t be put back; it stays in the quarantine "
           "until the session is deleted.";
}

std::string sessionBusy(const std::string& id) {
    return "Quarantine session " + id + " is in use by another operation. Try again when it has finished.";
}

std::string outsideRestorablePlaces(const std::string& path) {
    return "It stays in the quarantine: its record names a place outside your home folder (" +
           Text::repairUtf8(path) + ").";
}

std::string unmarked(const std::string& reason) {
    return "It stays in the quarantine: the record that must come before it moves couldn\u2019t be written "
           "(" +
           reason + ").";
}

std::string unlogged(std::size_t count, const std::string& reason) {
    return Text::counted(count, "item came", "items came") +
           " back, but the activity log couldn\u2019t take " + (count == 1 ? "its line" : "their lines") +
           " (" + reason + "). They are written the next time the quarantine is read.";
}

std::string unrecordedRestore(const std::string& reason) {
    return "Items came back, but the quarantine couldn\u2019t record it (" + reason +
           "). It is recorded the next time the quarantine is read.";
}

std::string partlyPurged() {
    return "Put back in part only: a purge that stopped had already deleted the rest of it.";
}

std::string purgeStopped(const std::string& id, const std::string& reason) {
    return "The purge of quarantine session " + id + " stopped: " + reason +
           " What is left stays in the quarantine.";
}

} // namespace QuarantineError

namespace QuarantineText {

std::string unrecordedItems(std::size_t count) {
    return Text::counted(count, "item", "items") + " whose record is damaged";
}

std::string missingItems(std::size_t count) {
    return Text::counted(count, "item", "items") + " whose copy is missing";
}

std::string neverMoved() {
    return "Never moved into the quarantine: it is still in its place.";
}

std::string heldElsewhere() {
    return "Never moved into this quarantine session: another session holds it.";
}

} // namespace QuarantineText

// ---- Store --------------------------------------------------------------------------------------------

namespace {

bool lexists(const std::string& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The folder `name` in the folder open as `at`, a link in its place refused: the descriptor, or -1 with
// errno.
int openFolderAt(int at, const std::string& name) noexcept {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// An advisory lock on a session folder, held by whoever fills, restores or purges it; the kernel drops
// it when that process ends, however it ends, so a lock that can be had means no one is at work there.
// The locked descriptor, or -1 with errno (EWOULDBLOCK: held elsewhere).
int lockFolderAt(int at, const std::string& name) noexcept {
    const int fd = openFolderAt(at, name);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Removes the entry `name` of `folder` and all it holds, by the removal road. Throws Error.
void removeIn(const VerifiedFolder& folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        throw Error(FileOps::errorSentence("remove", PathText::join(folder.path(), name), error), error);
    }
    const RemovalResult removed = folder.remove(name, FileID::of(info));
    if (removed.outcome == RemovalResult::Outcome::refused) {
        throw Error(removed.reason, removed.error);
    }
}

std::string homeOf(const Paths& paths) {
    return SafetyPolicy::normalize(paths.home, paths.home);
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

} // namespace

// The home folder and the last session's "items" folder, opened at the first item and held while a batch
// fills or empties the session, and the folder the last item came from.
struct QuarantineFolders {
    std::mutex lock;
    VerifiedFolder home;
    std::string itemsOf; // the session whose folder `items` is
    VerifiedFolder items;
    VerifiedFolder source;
    VerifiedFolder back; // the folder the last restored item went back to
    // The folders the items of a batch came from, each looked at once a batch of items given by path.
    FolderLooks looks;
    std::size_t looked = 0;

    // Which files an item given by path and its folder are now; call with `lock` held.
    std::optional<ItemPlace> look(const std::string& root, const std::string& path) {
        if (looked++ % AuditWriter::defaultBatch == 0) {
            looks.forget();
        }
        return ItemPlace::look(root, path, &looks);
    }

    // The home folder, opened once; null when it cannot be (the move then opens it and says why).
    const VerifiedFolder* heldHome(const Paths& paths) {
        std::lock_guard guard(lock);
        if (!home.isOpen()) {
            try {
                home = VerifiedFolder::openRoot(homeOf(paths));
            } catch (const Error&) {
                return nullptr;
            }
        }
        return &home;
    }

    // A session's "items" folder, reached from the home folder once a batch (a fill, a restore, a purge)
    // and held while it lasts; call with `lock` held.
    const VerifiedFolder& itemsFolder(const Paths& paths, const std::string& sessionID) {
        if (itemsOf != sessionID || !items.isOpen()) {
            const std::string way = paths.quarantineDir() + "/" + sessionID + "/items";
            const std::string root = homeOf(paths);
            items = isBelow(way, root) && home.isOpen() ? home.openBelow(way.substr(root.size() + 1))
                                                        : VerifiedFolder::openRoot(way);
            itemsOf = sessionID;
        }
        return items;
    }

    // A batch begins: the "items" folder is reached anew, as it is now (a fill that stored nothing, or a
    // purge, may have removed the one held since).
    void beginBatch() {
        std::lock_guard guard(lock);
        items = {};
        itemsOf.clear();
        looks.forget();
        looked = 0;
    }
};

namespace {

// How deep a stored folder is measured: each level holds one descriptor open.
constexpr int measuredDepth = 256;

// The bytes of the regular files below the folder open as `fd` (taken and closed), reached without a link
// and on `device` only, as a scan measures a folder.
std::int64_t filesBelow(int fd, dev_t device, int depth) noexcept {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    std::int64_t total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        struct stat info {};
        if (name == "." || name == ".." ||
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_dev != device) {
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            total = saturatingAdd(total, saturatingMul(static_cast<std::int64_t>(info.st_blocks), 512));
        } else if (S_ISDIR(info.st_mode) && depth < measuredDepth) {
            const int child =
                ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                total = saturatingAdd(total, filesBelow(child, device, depth + 1));
            }
        }
    }
    ::closedir(dir);
    return total;
}

// What the folder stored under `name` in `items` holds, measured in the held folder; absent for anything
// else, and when it cannot be looked at. A file's figure is the one its check compared with what stood
// there before it moved; a folder's contents may have changed since the scan.
std::optional<std::int64_t> storedBytes(const VerifiedFolder& items, const std::string& name) noexcept {
    struct stat info {};
    if (::fstatat(items.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    const int folder = openFolderAt(items.descriptor(), name);
    if (folder < 0) {
        return std::nullopt;
    }
    return filesBelow(folder, info.st_dev, 0);
}

// The raw file operations of the quarantine, one each. An item comes in, and a stored file leaves, only by
// the removal road: from folders reached without a link on the way and never onto another volume. An item
// moves in, and what it stored is measured once it is there.
std::optional<std::int64_t> storeItem(const Paths& paths, QuarantineFolders& folders, const ItemPlace& place,
                                      const VerifiedFolder* root, const std::string& sessionID,
                                      const std::string& storedName) {
    folders.heldHome(paths);
    std::lock_guard guard(folders.lock);
    const VerifiedFolder& items = folders.itemsFolder(paths, sessionID);
    moveItemAt(place, items, storedName, root, &folders.source);
    // A file moves whole, as its check saw it; only a folder's contents may differ from what was scanned.
    return S_ISDIR(place.type) ? storedBytes(items, storedName) : std::nullopt;
}

// A stored copy goes back with one renameat that never replaces anything, from the held "items" folder to
// its original folder reached from `root` (the home folder, or another folder things may go back into)
// without following a link on the way, each missing folder made on that road, so a link put on that way
// cannot steer it elsewhere.
void moveBack(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
              const std::string& storedName, const std::string& original, std::optional<FileID> stored,
              const std::string& root) {
    const VerifiedFolder* home = root == homeOf(paths) ? folders.heldHome(paths) : nullptr;
    const std::string parent = PathText::parentPath(original);
    std::lock_guard guard(folders.lock);
    // Items of one folder go back into the folder opened for the first of them, while it is still there:
    // a folder removed since takes nothing in, and is only asked about when a move into it fails.
    const auto reach = [&] {
        folders.back = {};
        VerifiedFolder opened;
        if (home == nullptr) {
            opened = VerifiedFolder::openRoot(root);
        }
        const VerifiedFolder& from = home != nullptr ? *home : opened;
        folders.back = SupportFolder::reach(from, parent == root ? "" : parent.substr(root.size() + 1), true);
    };
    const bool openedNow = !folders.back.isOpen() || folders.back.path() != parent;
    if (openedNow) {
        reach();
    }
    const VerifiedFolder& items = folders.itemsFolder(paths, sessionID);
    if (!stored) {
        struct stat info {};
        if (::fstatat(items.descriptor(), storedName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            throw Error(FileOps::errorSentence("move", FS::join(items.path(), storedName), error), error);
        }
        stored = FileID::of(info);
    }
    try {
        items.move(storedName, *stored, folders.back, PathText::lastComponent(original));
    } catch (const Error&) {
        if (openedNow || !folders.back.removed()) {
            throw;
        }
        reach();
        items.move(storedName, *stored, folders.back, PathText::lastComponent(original));
    }
}

// Which file is stored under `storedName`, looked at in the "items" folder held for the batch: absent when
// nothing is. Where that folder cannot be reached, `reachable` is false and the stored copy is looked at by
// its path, as before the folder was held, so the move back says why it cannot go.
struct StoredCopy {
    bool present = false;
    std::optional<FileID> id; // known when looked at in the held folder
};
StoredCopy lookAtStored(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
                        const std::string& storedName, const std::string& storedPath) {
    folders.heldHome(paths);
    {
        std::lock_guard guard(folders.lock);
        try {
            const VerifiedFolder& items = folders.itemsFolder(paths, sessionID);
            struct stat info {};
            if (::fstatat(items.descriptor(), storedName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                return {true, FileID::of(info)};
            }
            if (errno == ENOENT) {
                return {};
            }
        } catch (const Error&) {
            // Looked at by its path below.
        }
    }
    return {lexists(storedPath), std::nullopt};
}
void deleteStored(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
                  const std::string& name) {
    folders.heldHome(paths);
    std::lock_guard guard(folders.lock);
    removeIn(folders.itemsFolder(paths, sessionID), name);
}

// Record lines added to a journal that is kept open for a run of steps. A line that cannot be written
// is dropped: the stored files still tell the next reader what happened.
} // namespace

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

namespace {

// Lets go of a fill's folder and journal. The journal's lines are already in the file for any later reader;
// `kept` (the session stays) also puts them on the disk, unless its records were written whole since.
void endFill(int folder, int journal, bool kept) noexcept {
    if (journal >= 0) {
        if (kept) {
            ::fdatasync(journal);
        }
        ::close(journal);
    }
    ::close(folder);
}

} // namespace

Quarantine::~Quarantine() {
    for (const auto& [id, fill] : filling_) {
        endFill(fill.folder, fill.journal, true);
    }
}

bool Quarantine::fillingHere(const std::string& sessionID) const {
    std::lock_guard guard(lock_);
    return filling_.contains(sessionID);
}

std::optional<std::uint64_t> Quarantine::fillVolume(const std::string& sessionID) const {
    std::lock_guard guard(lock_);
    const auto found = filling_.find(sessionID);
    return found != filling_.end() ? std::optional(found->second.volume) : std::nullopt;
}

void Quarantine::closeSessionFolder(const std::string& sessionID, bool kept) noexcept {
    std::lock_guard guard(lock_);
    if (const auto found = filling_.find(sessionID); found != filling_.end()) {
        endFill(found->second.folder, found->second.journal, kept);
        filling_.erase(found);
    }
}

template <class Apply>
void Quarantine::appendToFill(const std::string& sessionID, const std::string& line, const Apply& apply) {
    std::lock_guard guard(lock_);
    const auto found = filling_.find(sessionID);
    int own = -1; // a fill ended meanwhile by another thread: this line alone
    int& fd = found != filling_.end() ? found->second.journal : own;
    std::shared_ptr<Journaled> none;
    std::shared_ptr<Journaled>& known = found != filling_.end() ? found->second.known : none;
    const auto failure = [&](int error) {
        return AtomicFile::saveFailure(FS::join(sessionFolder(sessionID), journalName), error);
    };
    if (fd < 0) {
        fd = openSessionJournal(sessionID);
        if (const int error = errno; fd < 0) {
            throw failure(error);
        }
        struct stat info {};
        if (known && !known->file && ::fstat(fd, &info) == 0 && info.st_size == known->bytes) {
            known->file = FileID::of(info);
        } else {
            known.reset(); // not the file the records were written to
        }
    }
    const int error = appendLine(fd, line);
    if (own >= 0) {
        ::close(own);
    }
    if (error != 0) {
        known.reset(); // a line cut back, or not
        throw failure(error);
    }
    if (known) {
        known->bytes += static_cast<std::int64_t>(line.size());
        apply(known->records.table);
    }
}

QuarantineSession Quarantine::beginSession(const TriggerSource& trigger, std::int64_t retentionDays,
                                           Date now) {
    QuarantineSession session;
    session.createdAt = wholeSeconds(now);
    session.expiresAt = addingSeconds(session.createdAt, saturatingMul(retentionDays, secondsPerDay));
    session.trigger = trigger;
    session.id = makeSessionID(now);
    return session;
}

// The quarantine folder, reached from the home folder held open without a link on the way, each missing
// folder made on that road when `create` says so: the one way to it for every session folder made,
// locked, written or removed, so a link swapped onto that way is refused, never followed. Throws Error.
VerifiedFolder Quarantine::quarantineRoad(bool create) const {
    const VerifiedFolder* held = folders_->heldHome(paths_);
    if (held == nullptr) {
        return SupportFolder::open(paths_, "Quarantine", create); // says why
    }
    return SupportFolder::open(*held, "Quarantine", create);
}

VerifiedFolder Quarantine::listedQuarantine() const noexcept {
    try {
        return quarantineRoad(false);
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

int Quarantine::openSessionJournal(const std::string& sessionID) const noexcept {
    return openOnTheRoad([&] { return quarantineRoad(false).openBelow(sessionID); },
                         [](const VerifiedFolder& session) { return openJournal(session.descriptor()); });
}

// Makes the session's folder for its first item, in the quarantine folder held open, locked for the fill,
// with its records. A session given again after its fill ended (its folder is there and it has entries) is
// locked again.
void Quarantine::openSessionFolder(QuarantineSession& session, const VerifiedFolder& quarantine) {
    const std::uint64_t volume = quarantine.id().device;
    std::string folder = sessionFolder(session.id);
    bool made = false;
    for (int attempt = 0;; ++attempt) {
        if (::mkdirat(quarantine.descriptor(), session.id.c_str(), 0755) == 0) {
            made = true;
            break;
        }
        if (errno != EEXIST) {
            throw Error(FileOps::errorSentence("create", folder, errno));
        }
        if (!session.entries.empty()) {
            break;
        }
        if (attempt >= 8) {
            throw Error(FileOps::errorSentence("create", folder, EEXIST));
        }
        // Another session took this id in the same second; nothing names this one yet.
        session.id = makeSessionID(session.createdAt);
        folder = sessionFolder(session.id);
    }
    std::shared_ptr<Journaled> known; // for a session made here
    const int fd = lockFolderAt(quarantine.descriptor(), session.id);
    if (fd < 0) {
        const int error = errno;
        if (made) {
            ::unlinkat(quarantine.descriptor(), session.id.c_str(), AT_REMOVEDIR);
        }
        throw Error(error == EWOULDBLOCK ? QuarantineError::sessionBusy(session.id)
                                         : FileOps::errorSentence("open", folder, error));
    }
    if (made) {
        try {
            if (::mkdirat(fd, "items", 0755) != 0 && errno != EEXIST) {
                throw Error(FileOps::errorSentence("create", itemsFolder(session.id), errno));
            }
            std::string text;
            writeRecords(session, nullptr, false, &text);
            known = std::make_shared<Journaled>();
            known->bytes = static_cast<std::int64_t>(text.size());
            known->records.journalPresent = true;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = text.find('\n', at);
                if (end == std::string::npos ||
                    !applyRecord(std::string_view(text).substr(at, end - at), known->records)) {
                    known.reset();
                    break;
                }
                at = end + 1;
            }
        } catch (...) {
            ::close(fd);
            try {
                removeIn(quarantine, session.id); // only our own records are in it
            } catch (...) {
                // Swept by a later purge once a day old: it stores nothing.
            }
            throw;
        }
    }
    folders_->beginBatch();
    std::lock_guard guard(lock_);
    Fill& fill = filling_[session.id] = Fill{fd, -1, volume, std::move(known), {}, 0};
    // A session given again may have gaps in its numbers (entries recorded ahead and withdrawn): its new
    // numbers start past the highest it stores.
    for (const auto* group : {&session.entries, &session.missing}) {
        for (const auto& entry : *group) {
            std::size_t number = 0;
            const char* begin = entry.storedName.data();
            const auto [end, error] = std::from_chars(begin, begin + entry.storedName.size(), number);
            if (error == std::errc() && end != begin && number >= session.entries.size() &&
                number >= fill.claimed && number < std::numeric_limits<std::size_t>::max()) {
                fill.claimed = number + 1;
            }
        }
    }
}

std::int64_t Quarantine::add(const std::string& path, std::int64_t size, CleanCategory category,
                             QuarantineSession& session) {
    // An item in the home folder is reached from it, as every removal reaches it; another from its folder.
    const std::string written = PathText::standardize(path);
    const bool inHome = isBelow(written, home_);
    const auto place = [&] {
        std::lock_guard guard(folders_->lock);
        return folders_->look(inHome ? home_ : FS::parentPath(written), written);
    }();
    if (!place) {
        struct stat info {};
        const int error = ::lstat(written.c_str(), &info) != 0 ? errno : EINVAL;
        throw Error(FileOps::errorSentence("move", path, error), error);
    }
    return add(*place, size, category, session, inHome ? folders_->heldHome(paths_) : nullptr);
}

std::int64_t Quarantine::add(const ItemPlace& place, std::int64_t size, CleanCategory category,
                             QuarantineSession& session, const VerifiedFolder* root) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    std::string original = PathText::standardize(place.path());
    const std::string name = FS::lastComponent(original);
    if (!isPlainAbsolutePath(original) || !isSingleComponent(name)) {
        throw Error(FileOps::errorSentence("move", place.path(), EINVAL));
    }
    // Nothing may move that the manifest cannot name byte for byte: it could never be put back.
    if (!Text::isValidUtf8(original)) {
        throw Error(QuarantineError::unrecordablePath(original));
    }
    // The quarantine folder is made and looked at once a fill; the item's folder was looked at by its check.
    std::optional<std::uint64_t> volume = fillVolume(session.id);
    const bool filling = volume.has_value();
    VerifiedFolder quarantine;
    if (!filling) {
        quarantine = quarantineRoad(true);
        volume = quarantine.id().device;
    }
    if (!volume || place.folderID.device != *volume) {
        throw Error(QuarantineError::differentVolume(name));
    }
    if (!filling) {
        openSessionFolder(session, quarantine);
    }
    // A session that ends up storing nothing leaves no folder behind.
    const auto abandonIfEmpty = [&] {
        if (session.entries.empty()) {
            closeSessionFolder(session.id, false);
            try {
                removeFromQuarantine(session.id);
            } catch (...) {
                // Swept by a later purge once a day old: it stores nothing.
            }
        }
    };
    // Recorded first, moved second: a kill between the two leaves the item in place with an entry that
    // the next reader recognises as never moved, never an item in the quarantine that nothing says how
    // to put back. An item its batch expected was recorded with the batch.
    std::optional<QuarantineEntry> early = takeExpected(session.id, original, size, category);
    const std::string storedName =
        early ? early->storedName : std::to_string(claimStoredNumber(session)) + "-" + name;
    QuarantineEntry entry =
        early ? std::move(*early) : QuarantineEntry{std::move(original), storedName, size, category, false};
    if (!early) {
        try {
            appendToFill(session.id, entryRecord(entry), [&](EntryTable& table) { table.put(entry); });
        } catch (...) {
            abandonIfEmpty();
            throw;
        }
    }
    session.entries.push_back(std::move(entry));
    std::optional<std::int64_t> stored;
    try {
        stored = storeItem(paths_, *folders_, place, root, session.id, storedName);
    } catch (...) {
        try {
            appendToFill(session.id, withdrawnRecord(storedName),
                         [&](EntryTable& table) { table.withdraw(storedName); });
            session.entries.pop_back();
        } catch (...) {
            // The journal keeps an entry for an item that never moved; keep the session value equal to
            // it so later stored names stay unique. Readers see that entry as never moved.
        }
        abandonIfEmpty();
        throw;
    }
    // The entry states what was stored, measured as it was: the caller's figure is the scan's, of another
    // moment. The record written before the move is replaced only when the two differ.
    if (stored && *stored != size) {
        QuarantineEntry measured = session.entries.back();
        measured.size = *stored;
        try {
            appendToFill(session.id, entryRecord(measured), [&](EntryTable& table) { table.put(measured); });
            session.entries.back().size = *stored;
        } catch (...) {
            // The record keeps the caller's figure.
        }
    }
    return stored.value_or(size);
}

void Quarantine::expect(QuarantineSession& session, const std::vector<Expected>& items) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    if (!fillVolume(session.id)) {
        try {
            openSessionFolder(session, quarantineRoad(true));
        } catch (const Error&) {
            return; // each add says why
        }
    }
    // The entries the last batch left untaken go first.
    withdrawExpected(session.id);
    std::string lines;
    std::vector<QuarantineEntry> recorded; // in the journal's order
    recorded.reserve(items.size());
    std::unordered_set<std::string_view> seen;
    std::size_t number = claimStoredNumber(session);
    for (const Expected& item : items) {
        const std::string name = FS::lastComponent(item.path);
        // An item that add would refuse, or one already expected, is left to its add.
        if (!isPlainAbsolutePath(item.path) || !isSingleComponent(name) || !Text::isValidUtf8(item.path) ||
            !seen.insert(item.path).second) {
            continue;
        }
        QuarantineEntry entry{item.path, std::to_string(number++) + "-" + name, item.size, item.category,
                              false};
        appendEntry(lines, entry);
        lines += '\n';
        recorded.push_back(std::move(entry));
    }
    if (recorded.empty()) {
        return;
    }
    appendToFill(session.id, lines, [&](EntryTable& table) {
        for (const auto& entry : recorded) {
            table.put(entry);
        }
    });
    std::lock_guard guard(lock_);
    if (const auto fill = filling_.find(session.id); fill != filling_.end()) {
        for (auto& entry : recorded) {
            std::string path = entry.originalPath;
            fill->second.expected.emplace(std::move(path), std::move(entry));
        }
        fill->second.claimed = number;
    }
}

std::optional<QuarantineEntry> Quarantine::takeExpected(const std::string& sessionID,
                                                        const std::string& original, std::int64_t size,
                                                        CleanCategory category) {
    std::lock_guard guard(lock_);
    const auto fill = filling_.find(sessionID);
    if (fill == filling_.end()) {
        return std::nullopt;
    }
    const auto found = fill->second.expected.find(original);
    // An entry recorded with other figures than the add's stays, and is withdrawn.
    if (found == fill->second.expected.end() || found->second.size != size ||
        found->second.category != category) {
        return std::nullopt;
    }
    QuarantineEntry entry = std::move(found->second);
    fill->second.expected.erase(found);
    return entry;
}

void Quarantine::withdrawExpected(const std::string& sessionID) {
    std::string lines;
    std::vector<std::string> untaken;
    {
        std::lock_guard guard(lock_);
        const auto fill = filling_.find(sessionID);
        if (fill == filling_.end() || fill->second.expected.empty()) {
            return;
        }
        for (const auto& [path, entry] : fill->second.expected) {
            untaken.push_back(entry.storedName);
            lines += withdrawnRecord(entry.storedName);
        }
    }
    appendToFill(sessionID, lines, [&](EntryTable& table) {
        for (const auto& storedName : untaken) {
            table.withdraw(storedName);
        }
    });
    std::lock_guard guard(lock_);
    if (const auto fill = filling_.find(sessionID); fill != filling_.end()) {
        fill->second.expected.clear();
    }
}

std::size_t Quarantine::claimStoredNumber(const QuarantineSession& session) {
    // Past the numbers the entries recorded ahead took. Once a fill records batches every number it gives
    // is claimed, so an item added on its own never takes a number that the next batch gives again.
    std::lock_guard guard(lock_);
    const auto fill = filling_.find(session.id);
    if (fill == filling_.end()) {
        return session.entries.size();
    }
    const std::size_t number = std::max(session.entries.size(), fill->second.claimed);
    if (fill->second.claimed > 0) {
        fill->second.claimed = number + 1;
    }
    return number;
}

// ---- Reading and settling a session -------------------------------------------------------------------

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
            reached = quarantineRoad(false);
            quarantine = &reached;
        }
        Examined x = examineFolder(sessionID, quarantine->openBelow(sessionID), known);
        // Only a fill that never ended can have left an entry ahead of its move: a sealed session's
        // entries were all moved in, and one of them gone is a missing copy, whoever holds that path now.
        if (x.unsealed && !x.purging && !x.session.missing.empty()) {
            findHeldElsewhere(sessionID, *quarantine, x);
        }
        return x;
    } catch (...) {
        return std::nullopt; // out of memory, or no session folder on the road
    }
}

// An entry whose copy is neither stored nor in its place may be one recorded ahead of a move that never
// happened here, its item taken since into another session: such an entry is no missing copy.
void Quarantine::findHeldElsewhere(const std::string& sessionID, const VerifiedFolder& quarantine,
                                   Examined& x) const {
    std::set<std::string> originals;
    for (const auto& entry : x.session.missing) {
        originals.insert(entry.originalPath);
    }
    std::set<std::string> held;
    for (const auto& id : FS::childNames(quarantine.descriptor(), ".")) {
        if (id == sessionID || !isValidSessionID(id)) {
            continue;
        }
        try {
            held.merge(storedIn(id, quarantine.openBelow(id), originals));
        } catch (...) {
            // A session that cannot be read holds nothing that can be told apart.
        }
    }
    if (held.empty()) {
        return;
    }
    auto& missing = x.session.missing;
    const auto elsewhere =
        std::stable_partition(missing.begin(), missing.end(),
                              [&](const QuarantineEntry& e) { return !held.contains(e.originalPath); });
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
        return x.backInPlace.contains(e.storedName) && x.restoring.contains(e.storedName);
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
    try {
        writeRecords(session, &x, true);
    } catch (...) {
        // The lines are written; the records are settled again, without new lines, next time.
    }
}

// A fill cut off, a copy moved back by a restore cut off before it could record it, a purge cut off
// among its records, or a record cut off part-way through its append.
bool Quarantine::needsSettling(const Examined& x) {
    if (x.unsealed || x.journalCutShort || purgeLeftOnlyRecords(x.session, x.purging) ||
        (x.purging && x.purgedBytes > x.purgeLogged) || !x.purgeMarked.empty() || !x.neverMoved.empty() ||
        !x.heldElsewhere.empty()) {
        return true;
    }
    return std::any_of(x.restoring.begin(), x.restoring.end(),
                       [&](const std::string& name) { return x.backInPlace.contains(name); });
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
    return lockSession(sessionID);
}

namespace {

// One restore of a session's chosen entries, a batch of items at a time. Each item moves only once its
// mark is on record: a batch's items are looked at, then marked in one write, then moved (none of them when
// the marks could not be written); the activity-log lines of the batch's moves go in one write, and only
// then the batch's records that they are back. A restore killed at any moment, or on a disk that refuses
// a line, leaves every item stored, or back with its mark, and the next reader writes the line and the
// record of an item back without them. Whatever could not be written is reported, never dropped.
class RestoreRun {
public:
    // `roots`: the folders items may go back into, each reached from itself (the home folder first).
    RestoreRun(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
               const std::string& items, int journal, const std::set<std::string>& partial,
               std::vector<std::string> roots)
        : paths_(paths), folders_(folders), sessionID_(sessionID), items_(items), partial_(partial),
          roots_(std::move(roots)), log_(paths), writer_(log_, std::numeric_limits<std::size_t>::max()),
          journal_(journal) {}

    // The entry goes in this batch once its stored copy is looked at and its mark is queued.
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
        marks_ += *mark;
        going_.push_back({&entry, stored.id, &*root});
        if (going_.size() >= AuditWriter::defaultBatch) {
            endBatch();
        }
    }

    // The batch's marks, then its moves, then their lines, then their records.
    void endBatch() {
        if (const int error = journal_.appendLines(marks_); error != 0) {
            for (const Going& item : going_) {
                fail(item.entry->originalPath, QuarantineError::unmarked(std::strerror(error)), item.entry);
            }
            going_.clear();
        }
        marks_.clear();
        for (const Going& item : going_) {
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
    };

    void moveOne(QuarantineEntry& entry, const std::optional<FileID>& stored, const std::string& root) {
        const std::string& destination = entry.originalPath;
        // A place that is taken is found by the move itself, which never replaces what is there.
        try {
            moveBack(paths_, folders_, sessionID_, entry.storedName, destination, stored, root);
        } catch (const std::exception& error) {
            markLeft_ = true; // a rewrite drops the mark of a move that did not happen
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
    std::vector<Going> going_; // looked at and marked, to move in this batch
    std::string marks_;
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
        throw Error(errno == EWOULDBLOCK ? QuarantineError::sessionBusy(sessionID)
                                         : QuarantineError::unreadableSession(sessionID));
    }
    auto x = examine(sessionID);
    if (x && needsSettling(*x)) {
        settle(sessionID, *x);
        x = examine(sessionID);
    }
    if (!x || !x->listed) {
        throw Error(QuarantineError::unreadableSession(sessionID));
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
    const bool recorded = run.journaled() && x->manifestPresent && !x->manifestDamaged && x->journalPresent &&
                          !x->journalDamaged && x->backInPlace.empty();
    if (run.changed() && !recorded && logged) {
        try {
            writeRecords(session, &*x, true);
        } catch (const std::exception& error) {
            run.recordFailed(error.what());
        }
    } else if (run.changed() && !recorded && run.recordError() != 0) {
        run.recordFailed(std::strerror(run.recordError()));
    }
    return run.takeFailures();
}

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
    if (!isValidSessionID(sessionID)) {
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

std::vector<std::string> Quarantine::restoreRoots() const {
    std::vector<std::string> roots{home_};
    if (const std::string written = PathText::standardize(paths_.home); written != home_) {
        roots.push_back(written);
    }
    roots.push_back(PathText::standardize(AppInventory::roots(paths_).front()));
    return roots;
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

namespace {

// Each stored item a purge deletes is marked first, a batch of them in one write: one that a kill stops
// inside is then measured by the next reader, which lists and restores what is left of it as a part. A
// mark that cannot be written does not stop the purge, which is what frees room on a full disk.
void markPurging(Appender& journal, const std::vector<std::string>& stored, std::size_t from,
                 const std::unordered_map<std::string_view, const QuarantineEntry*>& recorded) {
    std::string marks;
    for (std::size_t at = from; at < stored.size() && at < from + AuditWriter::defaultBatch; ++at) {
        if (recorded.contains(stored[at])) {
            try {
                marks += purgingItemRecord(stored[at]);
            } catch (...) {
                // A name that is not UTF-8 names no entry.
            }
        }
    }
    journal.appendLines(marks);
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
    for (std::size_t at = 0; at < stored.size(); ++at) {
        if (at % AuditWriter::defaultBatch == 0) {
            markPurging(journal, stored, at, recorded);
        }
        const std::string& name = stored[at];
        const auto entry = recorded.find(name);
        try {
            deleteStored(paths_, *folders_, sessionID, name);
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

// An item the purge could delete only in part stays listed with what is left of it, and says so.
void Quarantine::recordPartlyPurged(const std::string& sessionID, const QuarantineEntry& entry) {
    const std::string stored = FS::join(itemsFolder(sessionID), entry.storedName);
    if (!FS::exists(stored)) {
        return;
    }
    QuarantineEntry left = entry;
    left.size = std::min(entry.size, FS::allocatedSize(stored));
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
                                         : FileOps::errorSentence("remove", folder, error));
    }
    auto x = examine(sessionID);
    if (x && needsSettling(*x)) {
        // Every stored item has its line before it goes.
        settle(sessionID, *x);
        x = examine(sessionID);
        if (!x && !lexists(folder)) {
            return; // it stored nothing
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

bool Quarantine::dropIfEmpty(const QuarantineSession& session) noexcept {
    if (!fillingHere(session.id)) {
        return session.entries.empty();
    }
    bool dropped = false;
    try {
        withdrawExpected(session.id);
    } catch (...) {
        // An entry left recorded for an item in place reads as never moved.
    }
    std::shared_ptr<Journaled> known;
    {
        std::lock_guard guard(lock_);
        if (const auto fill = filling_.find(session.id); fill != filling_.end()) {
            known = std::move(fill->second.known);
        }
    }
    try {
        if (auto x = examine(session.id, known.get())) {
            // The fill ends here: an entry back in place never moved.
            std::erase_if(x->session.entries,
                          [&](const auto& e) { return x->backInPlace.contains(e.storedName); });
            const QuarantineSession& read = x->session;
            if (read.entries.empty() && read.missing.empty() && read.unrecorded.empty()) {
                removeFromQuarantine(session.id);
                dropped = true;
            } else {
                writeRecords(read, &*x, true);
            }
        }
    } catch (...) {
        // Settled by the next reader once this object lets go of it.
    }
    closeSessionFolder(session.id, !dropped);
    return dropped;
}

std::int64_t Quarantine::purgeExpired(Date now) {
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

void Quarantine::save(const QuarantineSession& session) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    AtomicFile::makeDirectories(itemsFolder(session.id));
    const auto read = examine(session.id);
    writeRecords(session, read ? &*read : nullptr, true);
}

} // namespace vz
