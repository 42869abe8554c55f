#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_map>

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

// A session is two files. "manifest.json" holds who made it and when (and, in sessions written before
// the journal, every entry). "journal.jsonl" holds the entries, one JSON object a line: filling a
// session appends one line per item instead of rewriting everything recorded so far, and a save writes
// the whole journal anew. A later line for the same stored name replaces the earlier one, and
// {"withdrawn": "<stored name>"} takes back an entry whose item never moved.
constexpr const char* journalName = "journal.jsonl";
constexpr const char* withdrawnKey = "withdrawn";

// A record holds two paths of at most PATH_MAX bytes, each byte escaped in six at worst: a longer line
// is not one the engine wrote, and is skipped without being held whole.
constexpr std::size_t recordMaxBytes = 64 * 1024;
// The most one entry takes in a manifest written before the journal (pretty-printed, escaped).
constexpr std::int64_t manifestEntryMaxBytes = 32 * 1024;
constexpr int recordMaxDepth = 8;

Error saveFailure(const std::string& path, int error) {
    return Error("Couldn\u2019t save \u201c" + path + "\u201d: " + std::strerror(error) + ".", error);
}

std::string encodeRecord(const json& record) {
    try {
        return record.dump() + "\n";
    } catch (const json::exception&) {
        throw Error("The data couldn\u2019t be written because a text in it is not valid UTF-8.");
    }
}

// One record line at the journal's end. A write that fails part-way is cut back, so a full disk never
// leaves half a line in front of the next record.
void appendRecord(const std::string& journal, const std::string& line) {
    const int fd =
        ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        throw saveFailure(journal, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw saveFailure(journal, EINVAL);
    }
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            (void)!::ftruncate(fd, info.st_size); // best effort; a cut line is skipped when read
            ::close(fd);
            throw saveFailure(journal, error);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

// Entries in record order, where a later record for a stored name replaces or withdraws the earlier.
class EntryTable {
public:
    void put(QuarantineEntry entry) {
        if (const auto found = index_.find(entry.storedName); found != index_.end()) {
            slots_[found->second] = std::move(entry);
            return;
        }
        index_.emplace(entry.storedName, slots_.size());
        slots_.push_back(std::move(entry));
    }
    void withdraw(const std::string& storedName) {
        if (const auto found = index_.find(storedName); found != index_.end()) {
            slots_[found->second].reset();
            index_.erase(found);
        }
    }
    std::vector<QuarantineEntry> take() {
        std::vector<QuarantineEntry> out;
        out.reserve(index_.size());
        for (auto& slot : slots_) {
            if (slot) {
                out.push_back(std::move(*slot));
            }
        }
        return out;
    }

private:
    std::vector<std::optional<QuarantineEntry>> slots_;
    std::unordered_map<std::string, std::size_t> index_;
};

// A line that is not a record (cut by a kill, damaged by hand) is skipped: the lines around it still say
// where their items came from.
void applyRecord(std::string_view line, EntryTable& table) {
    if (line.empty() || line.size() > recordMaxBytes) {
        return;
    }
    const json record = Json::parseBounded(line, recordMaxDepth);
    if (!record.is_object()) {
        return;
    }
    try {
        if (const json* withdrawn = Json::optionalMember(record, withdrawnKey)) {
            table.withdraw(Json::asString(*withdrawn, withdrawnKey));
        } else {
            table.put(record.get<QuarantineEntry>());
        }
    } catch (...) {
        // Not a record of ours.
    }
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Reads the journal a block at a time, so memory follows the entries kept, not the file's size; false
// when there is something in its place that cannot be read (a folder, a pipe).
bool readJournal(const std::string& path, EntryTable& table) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return true; // a session written before the journal, or one that never got an item
    }
    const Descriptor file{FileReader::open(path)};
    if (file.fd < 0) {
        return false;
    }
    try {
        std::string line;
        bool overlong = false;
        std::vector<char> block(256 * 1024);
        for (;;) {
            const ssize_t n = ::read(file.fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break;
            }
            std::string_view rest(block.data(), static_cast<std::size_t>(n));
            while (!rest.empty()) {
                const auto end = rest.find('\n');
                const std::string_view piece = rest.substr(0, end);
                if (!overlong) {
                    line.append(piece);
                    overlong = line.size() > recordMaxBytes;
                }
                if (end == std::string_view::npos) {
                    break;
                }
                if (!overlong) {
                    applyRecord(line, table);
                }
                line.clear();
                overlong = false;
                rest.remove_prefix(end + 1);
            }
            if (overlong) {
                line.clear();
            }
        }
        if (!overlong) {
            applyRecord(line, table);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The entries in a folder, counted without holding their names.
std::int64_t countChildren(const std::string& folder) noexcept {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    std::int64_t count = 0;
    while (const dirent* child = ::readdir(dir)) {
        if (std::strcmp(child->d_name, ".") != 0 && std::strcmp(child->d_name, "..") != 0) {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

// The manifest's header, with the entries of a manifest written before the journal moved into `table`
// one at a time as they are parsed, so that a large one is never held as a whole JSON tree.
std::optional<QuarantineSession> parseManifest(const std::string& text, EntryTable& table) {
    bool inEntries = false;
    bool damaged = false;
    const json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json& parsed) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth > recordMaxDepth) {
            damaged = true;
            return false;
        }
        if (depth == 1 && event == json::parse_event_t::key) {
            inEntries = parsed == "entries";
        }
        if (depth == 2 && inEntries && event == json::parse_event_t::object_end) {
            try {
                table.put(parsed.get<QuarantineEntry>());
            } catch (...) {
                damaged = true;
            }
            return false;
        }
        return true;
    };
    json j = json::parse(text, keep, false);
    if (damaged || !j.is_object()) {
        return std::nullopt;
    }
    try {
        return j.get<QuarantineSession>();
    } catch (...) {
        return std::nullopt;
    }
}

// The store's own file operations. Items come in, and stored files leave, only by the removal road: from
// folders reached without a link on the way and never onto another volume.

std::string homeOf(const Paths& paths) {
    return SafetyPolicy::normalize(paths.home, paths.home);
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The quarantine folder, reached from the home folder (`home` when it is held open).
VerifiedFolder openStore(const Paths& paths, const VerifiedFolder* home = nullptr) {
    const std::string store = paths.quarantineDir();
    const std::string root = homeOf(paths);
    if (isBelow(store, root)) {
        const std::string way = store.substr(root.size() + 1);
        return home != nullptr && home->isOpen() ? home->openBelow(way)
                                                 : VerifiedFolder::openRoot(root).openBelow(way);
    }
    return VerifiedFolder::openRoot(store);
}

} // namespace

// The home folder and the last session's "items" folder, opened at the first item and held while a batch
// fills the session.
struct QuarantineFolders {
    std::mutex lock;
    VerifiedFolder home;
    std::string itemsOf; // the session whose folder `items` is
    VerifiedFolder items;
    VerifiedFolder source; // the folder the last item came from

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
};

namespace {

// Moves the checked item into a session's "items" folder under its stored name.
void moveIntoStore(const Paths& paths, QuarantineFolders& folders, const ItemPlace& place,
                   const VerifiedFolder* root, const std::string& sessionID, const std::string& storedName) {
    const VerifiedFolder* home = folders.heldHome(paths);
    std::lock_guard guard(folders.lock);
    if (folders.itemsOf != sessionID || !folders.items.isOpen()) {
        folders.items = openStore(paths, home).openBelow(sessionID + "/items");
        folders.itemsOf = sessionID;
    }
    moveItemAt(place, folders.items, storedName, root, &folders.source);
}

// Deletes one folder of the store (a session, or a leftover) with everything in it.
void deleteStored(const Paths& paths, const std::string& name) {
    const VerifiedFolder store = openStore(paths);
    const std::string path = FS::join(store.path(), name);
    struct stat info {};
    if (!isSingleComponent(name) ||
        ::fstatat(store.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = isSingleComponent(name) ? errno : EINVAL;
        throw Error(FileOps::errorSentence("remove", path, error), error);
    }
    const RemovalResult removed = store.remove(name, FileID::of(info));
    if (removed.outcome == RemovalResult::Outcome::refused) {
        throw Error(removed.reason, removed.error);
    }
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

Quarantine::Quarantine(Paths paths)
    : paths_(std::move(paths)), folders_(std::make_unique<QuarantineFolders>()) {}

Quarantine::~Quarantine() = default;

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
    // An item in the home folder is reached from it, as every removal reaches it; another from its folder.
    const std::string written = PathText::standardize(path);
    const bool inHome = isBelow(written, homeOf(paths_));
    const auto place = ItemPlace::look(inHome ? homeOf(paths_) : FS::parentPath(written), written);
    if (!place) {
        struct stat info {};
        const int error = ::lstat(written.c_str(), &info) != 0 ? errno : EINVAL;
        throw Error(FileOps::errorSentence("move", path, error), error);
    }
    add(*place, size, category, session, inHome ? folders_->heldHome(paths_) : nullptr);
}

void Quarantine::add(const ItemPlace& place, std::int64_t size, CleanCategory category,
                     QuarantineSession& session, const VerifiedFolder* root) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    const std::string path = place.path();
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
    const QuarantineEntry entry{original, storedName, size, category, false};
    const std::string journal = FS::join(sessionFolder(session.id), journalName);

    // Recorded first, moved second: a kill between the two leaves the item in place with an entry that
    // restore recognises, never an item in the quarantine that nothing says how to put back.
    {
        std::lock_guard guard(lock_);
        appendRecord(journal, encodeRecord(json(entry)));
    }
    session.entries.push_back(entry);
    try {
        moveIntoStore(paths_, *folders_, place, root, session.id, storedName);
    } catch (...) {
        try {
            std::lock_guard guard(lock_);
            appendRecord(journal, encodeRecord(json{{withdrawnKey, storedName}}));
            session.entries.pop_back();
        } catch (...) {
            // The journal keeps an entry for an item that never moved; keep the session value equal to
            // it so later stored names stay unique. Restore treats that entry as already in place.
        }
        throw;
    }
}

std::optional<QuarantineSession> Quarantine::session(const std::string& sessionID) const {
    if (!isValidSessionID(sessionID)) {
        return std::nullopt;
    }
    const std::string folder = sessionFolder(sessionID);
    const std::string manifest = FS::join(folder, manifestName);
    auto text = AtomicFile::read(manifest);
    if (!text) {
        // A manifest from before the journal held every entry and was written without a bound: read it
        // with one that grows with the items the session holds, each entry needing a stored item.
        struct stat info {};
        if (::stat(manifest.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size > AtomicFile::storeMaxBytes) {
            const std::int64_t bound =
                saturatingAdd(AtomicFile::storeMaxBytes,
                              saturatingMul(countChildren(itemsFolder(sessionID)), manifestEntryMaxBytes));
            text = AtomicFile::read(manifest, bound);
        }
    }
    if (!text) {
        return std::nullopt;
    }
    try {
        EntryTable table;
        auto read = parseManifest(*text, table);
        text.reset();
        if (!read || read->id != sessionID || !readJournal(FS::join(folder, journalName), table)) {
            return std::nullopt;
        }
        read->entries = table.take();
        return read;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<CleanFailure> Quarantine::restore(const std::string& sessionID,
                                              const std::optional<std::set<std::string>>& entryIDs) {
    if (!isValidSessionID(sessionID)) {
        throw Error(QuarantineError::invalidSessionID(sessionID));
    }
    auto session = this->session(sessionID);
    if (!session) {
        throw Error(QuarantineError::unreadableSession(sessionID));
    }
    const std::string items = itemsFolder(sessionID);
    std::vector<CleanFailure> failures;
    bool changed = false;
    for (auto& entry : session->entries) {
        if (entry.restored) {
            continue;
        }
        const bool chosen = !entryIDs || entryIDs->contains(entry.storedName);
        if (!isSingleComponent(entry.storedName) || !isPlainAbsolutePath(entry.originalPath)) {
            if (chosen) {
                failures.push_back({entry.originalPath, QuarantineError::damagedEntry()});
            }
            continue;
        }
        const std::string source = FS::join(items, entry.storedName);
        const std::string& destination = entry.originalPath;
        const bool sourceThere = FS::exists(source);
        const bool destinationTaken = FS::exists(destination);
        if (!sourceThere && destinationTaken) {
            // The record follows the disk: the item is back in its place with no copy left here. So ends
            // an item put back by a restore whose record could not be saved (a full disk, a kill), and
            // one recorded by a filling cut off before it moved.
            entry.restored = true;
            changed = true;
            continue;
        }
        if (!chosen) {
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
            if (const std::string parent = FS::parentPath(destination); !FS::isDirectory(parent)) {
                AtomicFile::makeDirectories(parent);
            }
            FileOps::moveItem(source, destination);
            entry.restored = true;
            changed = true;
        } catch (const std::exception& error) {
            failures.push_back({entry.originalPath, error.what()});
        }
    }
    if (session->activeCount() == 0) {
        // Nothing is left to restore. Removing needs no free space, unlike saving, so a full disk that
        // let the items go back does not leave a session behind that claims them.
        try {
            FileOps::removeItem(sessionFolder(sessionID));
            return failures;
        } catch (...) {
            // Saved below instead; a folder that will not go away is swept by a later purge.
        }
    }
    if (changed) {
        save(*session);
    }
    return failures;
}

namespace {

// The folders in the quarantine that are named as sessions, in the order the folder lists them.
std::vector<std::string> sessionIDs(const std::string& quarantineDir) {
    std::vector<std::string> ids;
    for (const auto& child : FS::children(quarantineDir)) {
        std::string name = FS::lastComponent(child);
        if (Quarantine::isValidSessionID(name)) {
            ids.push_back(std::move(name));
        }
    }
    return ids;
}

SessionStamp::File fileStamp(const std::string& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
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

std::vector<QuarantineSession> Quarantine::sessions() const {
    std::vector<QuarantineSession> out;
    for (const auto& id : sessionIDs(paths_.quarantineDir())) {
        if (auto read = session(id)) {
            out.push_back(std::move(*read));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    return out;
}

std::optional<SessionStamp> Quarantine::stamp(const std::string& sessionID) const {
    if (!isValidSessionID(sessionID)) {
        return std::nullopt;
    }
    const std::string folder = sessionFolder(sessionID);
    return SessionStamp{fileStamp(FS::join(folder, manifestName)), fileStamp(FS::join(folder, journalName))};
}

std::vector<StampedSession> Quarantine::rereadSessions(const std::vector<StampedSession>& held) const {
    std::unordered_map<std::string_view, const StampedSession*> heldByID;
    for (const auto& one : held) {
        if (one.session) {
            heldByID.emplace(one.session->id, &one);
        }
    }
    std::vector<StampedSession> out;
    for (const auto& id : sessionIDs(paths_.quarantineDir())) {
        // Stamped before reading: a change made while the session is read shows in the next stamp, so
        // the next reread reads it again.
        const std::optional<SessionStamp> stamped = stamp(id);
        if (!stamped) {
            continue;
        }
        const SessionStamp& now = *stamped;
        if (const auto found = heldByID.find(id); found != heldByID.end() && found->second->stamp == now) {
            out.push_back(*found->second);
            continue;
        }
        if (auto read = session(id)) {
            out.push_back({std::make_shared<const QuarantineSession>(std::move(*read)), now});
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

void Quarantine::purge(const std::string& sessionID) {
    if (!isValidSessionID(sessionID)) {
        throw Error(QuarantineError::invalidSessionID(sessionID));
    }
    deleteStored(paths_, sessionID);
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
                deleteStored(paths_, FS::lastComponent(child));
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
    std::string records;
    for (const auto& entry : session.entries) {
        records += encodeRecord(json(entry));
    }
    json header = session.entries.empty() ? json(session) : [&] {
        QuarantineSession bare = session;
        bare.entries.clear();
        return json(bare);
    }();
    const std::string folder = sessionFolder(session.id);
    std::lock_guard guard(lock_);
    // The journal first: until the manifest follows, the journal's records replace those of a manifest
    // from before the journal, entry by entry, so a kill between the two reads the new state.
    AtomicFile::write(FS::join(folder, journalName), records);
    JSONStore::saveJson(header, FS::join(folder, manifestName));
}

} // namespace vz
