#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"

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
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vz {

using nlohmann::json;

namespace {

constexpr const char* manifestName = "manifest.json";

// A name that stays inside the folder it is joined to.
bool isSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Absolute, with no "." or ".." or empty components that could lead elsewhere than it reads.
bool isPlainAbsolutePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && PathText::isStandard(path);
}

// A session is two files. "manifest.json" holds who made it and when (and, in sessions written before
// the journal, every entry). "journal.jsonl" holds the entries, one JSON object a line: filling a
// session appends one line per item instead of rewriting everything recorded so far, and a save writes
// the whole journal anew. A later line for the same stored name replaces the earlier one, and
// {"withdrawn": "<stored name>"} takes back an entry whose item never moved. Beside the entries:
// {"session": <header>} first, so the journal alone rebuilds the manifest; {"restoring": "<stored
// name>"} before a copy moves back; {"purging": true} before the first stored file is deleted; and
// {"sealed": true} once a fill has ended with every item logged; and, last in a journal written whole,
// {"manifest": {"bytes": <n>, "sha256": <hex>}}, the manifest written with it. A manifest written whole
// holds the entries too, so either file rebuilds the other; while the manifest is still the one that
// journal names, its entries are the journal's own and are not parsed a second time.
constexpr const char* journalName = "journal.jsonl";
constexpr const char* withdrawnKey = "withdrawn";
constexpr const char* headerKey = "session";
constexpr const char* restoringKey = "restoring";
constexpr const char* purgingKey = "purging";
constexpr const char* sealedKey = "sealed";
constexpr const char* twinKey = "manifest";
// A journal holds a few records of at most some hundred bytes for each item the session ever had;
// reading stops past what its items could justify, so a damaged or foreign file costs a bounded time
// however large it is.
constexpr std::int64_t journalBaseBytes = 64LL * 1024 * 1024;
constexpr std::int64_t journalItemBytes = 4 * 1024;
// For a session that has lost every record of its retention.
constexpr std::int64_t fallbackRetentionDays = 7;

// A record holds two paths of at most PATH_MAX bytes, each byte escaped in six at worst: a longer line
// is not one the engine wrote, and is skipped without being held whole.
constexpr std::size_t recordMaxBytes = 64 * 1024;
// The most one entry takes in a manifest written before the journal (pretty-printed, escaped).
constexpr std::int64_t manifestEntryMaxBytes = 32 * 1024;
constexpr int recordMaxDepth = 8;

Error notUtf8() {
    return Error("The data couldn\u2019t be written because a text in it is not valid UTF-8.");
}

std::string encodeRecord(const json& record) {
    try {
        return record.dump() + "\n";
    } catch (const json::exception&) {
        throw notUtf8();
    }
}

// An entry as json(entry).dump() writes it (no `indent`), or as the manifest's dump(4) writes it among its
// entries (`indent`: the element's own), built without a tree: a fill and a restore write one for every
// item, and the end of a fill writes every entry twice. Throws Error, as encodeRecord does, for a text
// that is not valid UTF-8.
void appendEntry(std::string& out, const QuarantineEntry& entry, std::string_view indent = {}) {
    const bool pretty = !indent.empty();
    const auto text = [&](const std::string& value) {
        if (!Json::appendString(out, value)) {
            throw notUtf8();
        }
    };
    if (!pretty) {
        // A journal line, written once for every item: its fixed parts appended whole.
        using namespace std::string_view_literals;
        out += "{\"category\":"sv;
        text(rawValue(entry.category));
        out += ",\"originalPath\":"sv;
        text(entry.originalPath);
        out += entry.restored ? ",\"restored\":true,\"size\":"sv : ",\"restored\":false,\"size\":"sv;
        std::array<char, 24> digits{};
        out.append(digits.data(),
                   std::to_chars(digits.data(), digits.data() + digits.size(), entry.size).ptr);
        out += ",\"storedName\":"sv;
        text(entry.storedName);
        out += '}';
        return;
    }
    const auto key = [&](const char* name, bool first) {
        if (!first) {
            out += ',';
        }
        out += '\n';
        out += indent;
        out += "    ";
        out += '"';
        out += name;
        out += "\": ";
    };
    // In the order dump() writes an object's members: by name.
    out += '{';
    key("category", true);
    text(rawValue(entry.category));
    key("originalPath", false);
    text(entry.originalPath);
    key("restored", false);
    out += entry.restored ? "true" : "false";
    key("size", false);
    out += std::to_string(entry.size);
    key("storedName", false);
    text(entry.storedName);
    out += '\n';
    out += indent;
    out += '}';
}

// {"restoring": "<stored name>"} as dump() writes it; absent for a name that is not UTF-8.
std::optional<std::string> restoringRecord(const std::string& storedName) {
    std::string line = "{\"restoring\":";
    if (!Json::appendString(line, storedName)) {
        return std::nullopt;
    }
    line += "}\n";
    return line;
}

// The record line that takes back the entry of `storedName`.
std::string withdrawnRecord(const std::string& storedName) {
    return encodeRecord(json{{withdrawnKey, storedName}});
}

// An entry's record line in the journal.
std::string entryRecord(const QuarantineEntry& entry) {
    std::string line;
    appendEntry(line, entry);
    line += '\n';
    return line;
}

// Opens a session's journal for appending, never through a link and only when it is a regular file: the
// descriptor, or -1 with errno.
int openJournal(const std::string& journal) noexcept {
    const int fd =
        ::open(journal.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// One record line at the end of the journal open as `fd`, in one write as a rule, so that a process killed
// right after it has the line on record: 0, or the errno that stopped it. A write that fails part-way is cut
// back, so a full disk never leaves half a line in front of the next record.
int appendLine(int fd, std::string_view line) noexcept {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            struct stat info {};
            if (written > 0 && ::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(written)) {
                // Best effort; a cut line is skipped when read.
                (void)!::ftruncate(fd, info.st_size - static_cast<off_t>(written));
            }
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Entries in record order, where a later record for a stored name replaces or withdraws the earlier.
class EntryTable {
public:
    EntryTable() = default;
    // The index views the entries' names where they stand: a table moves whole, never copies.
    EntryTable(const EntryTable&) = delete;
    EntryTable& operator=(const EntryTable&) = delete;
    EntryTable(EntryTable&&) noexcept = default;
    EntryTable& operator=(EntryTable&&) noexcept = default;

    void put(QuarantineEntry entry) {
        if (const auto found = index_.find(entry.storedName); found != index_.end()) {
            const std::size_t at = found->second;
            index_.erase(found); // its key views the name of the entry replaced
            slots_[at] = std::move(entry);
            index_.emplace(slots_[at]->storedName, at);
            return;
        }
        slots_.push_back(std::move(entry));
        index_.emplace(slots_.back()->storedName, slots_.size() - 1);
    }
    void withdraw(const std::string& storedName) {
        if (const auto found = index_.find(storedName); found != index_.end()) {
            const std::size_t at = found->second;
            index_.erase(found);
            slots_[at].reset();
        }
    }
    std::size_t size() const noexcept { return index_.size(); }
    // Hands each entry over in record order, leaving the table empty; what was handed over is let go of
    // as it goes.
    template <typename Each>
    void drain(Each&& each) {
        index_.clear();
        while (!slots_.empty()) {
            if (auto& slot = slots_.front()) {
                each(std::move(*slot));
            }
            slots_.pop_front();
        }
    }

private:
    // A deque: a session of many items grows it without moving the entries it holds, so the index can
    // view their stored names.
    std::deque<std::optional<QuarantineEntry>> slots_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// What a session's two record files say, with the marks of the steps in hand.
struct Records {
    EntryTable table;
    std::optional<QuarantineSession> manifestHeader; // entries left out
    std::optional<QuarantineSession> journalHeader;
    std::set<std::string> restoring;
    bool sealed = false;
    bool purging = false;
    std::optional<std::pair<std::int64_t, std::string>> twin; // the manifest written with the journal
    bool manifestPresent = false;
    bool manifestDamaged = false; // there, but not a whole readable manifest of this session
    bool journalPresent = false;
    bool journalDamaged = false;  // there, but a line or all of it unreadable, or cut short
    bool journalCutShort = false; // read whole but for a last record whose append a kill cut off
};

// An entry line exactly as appendEntry writes it, its texts needing no escape: read without a tree, as
// the JSON parser would read it (a fill, a restore and every listing read one for each item). Absent for
// any other line, which the parser then reads: a text with an escape, other spacing or order, a number
// not written as appendEntry writes one.
std::optional<QuarantineEntry> plainEntry(std::string_view line) {
    std::string_view rest = line;
    const auto literal = [&](std::string_view text) {
        if (!rest.starts_with(text)) {
            return false;
        }
        rest.remove_prefix(text.size());
        return true;
    };
    // A text up to its closing quote, with no escape and no control character in it, and valid UTF-8.
    const auto text = [&](std::string_view& out) {
        const std::size_t end = rest.find('"');
        if (end == std::string_view::npos) {
            return false;
        }
        out = rest.substr(0, end);
        for (const char c : out) {
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
        }
        rest.remove_prefix(end + 1);
        return Text::isValidUtf8(out);
    };
    std::string_view category;
    std::string_view original;
    std::string_view stored;
    if (!literal("{\"category\":\"") || !text(category) || !literal(",\"originalPath\":\"") ||
        !text(original) || !literal(",\"restored\":")) {
        return std::nullopt;
    }
    QuarantineEntry entry;
    if (literal("true")) {
        entry.restored = true;
    } else if (!literal("false")) {
        return std::nullopt;
    }
    if (!literal(",\"size\":")) {
        return std::nullopt;
    }
    // 0, or up to 18 digits without a leading zero: always an int64, as to_string wrote it.
    std::size_t digits = 0;
    while (digits < rest.size() && Text::isDigit(rest[digits])) {
        ++digits;
    }
    if (digits == 0 || digits > 18 || (rest[0] == '0' && digits > 1)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digits; ++i) {
        entry.size = entry.size * 10 + (rest[i] - '0');
    }
    rest.remove_prefix(digits);
    if (!literal(",\"storedName\":\"") || !text(stored) || rest != "}") {
        return std::nullopt;
    }
    const auto known = cleanCategoryFromRaw(category);
    if (!known) {
        return std::nullopt;
    }
    entry.category = *known;
    entry.originalPath = original;
    entry.storedName = stored;
    return entry;
}

// A line that is not a record (cut by a kill, damaged by hand) is skipped, and false: the lines around it
// still say where their items came from.
bool applyRecord(std::string_view line, Records& records) {
    if (line.empty() || line.size() > recordMaxBytes) {
        return line.empty();
    }
    if (auto entry = plainEntry(line)) {
        records.table.put(std::move(*entry));
        return true;
    }
    const json record = Json::parseBounded(line, recordMaxDepth);
    if (!record.is_object()) {
        return false;
    }
    try {
        if (const json* withdrawn = Json::optionalMember(record, withdrawnKey)) {
            records.table.withdraw(Json::asString(*withdrawn, withdrawnKey));
        } else if (const json* header = Json::optionalMember(record, headerKey)) {
            json bare = *header;
            bare["entries"] = json::array();
            records.journalHeader = bare.get<QuarantineSession>();
        } else if (const json* restoring = Json::optionalMember(record, restoringKey)) {
            records.restoring.insert(Json::asString(*restoring, restoringKey));
        } else if (Json::optionalMember(record, purgingKey)) {
            records.purging = true;
        } else if (Json::optionalMember(record, sealedKey)) {
            records.sealed = true;
        } else if (const json* twin = Json::optionalMember(record, twinKey)) {
            records.twin.emplace(Json::int64(*twin, "bytes"), Json::string(*twin, "sha256"));
        } else {
            records.table.put(record.get<QuarantineEntry>());
        }
        return true;
    } catch (...) {
        return false; // not a record of ours
    }
}

// Whether the bytes of the file from `from` to `size` are the beginning of one record line and no more:
// one "{", then no line break and no zero byte. The file is the regular file the name leads to, still
// `size` long. Throws only when out of memory.
bool startsOneRecordOnly(const std::string& path, std::int64_t from, std::int64_t size) {
    if (size - from > static_cast<std::int64_t>(recordMaxBytes)) {
        return false;
    }
    std::int64_t opened = 0;
    const Descriptor file{FileReader::open(path, opened, FileReader::Links::refuse)};
    if (file.fd < 0 || opened != size) {
        return false;
    }
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(file.fd, tail.data() + got, tail.size() - got,
                                  static_cast<off_t>(from) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return tail.front() == '{' && tail.find_first_of(std::string_view("\n\0", 2)) == std::string::npos;
}

// Reads the journal a line at a time, so memory follows the entries kept, not the file's size, and
// only as far as `maxBytes` of data (a sparse stretch is stepped over).
void readJournal(const std::string& path, std::int64_t maxBytes, Records& records) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return; // a session written before the journal, or one that never got an item
    }
    records.journalPresent = true;
    records.journalDamaged = true; // until it has been read to its end
    if (!S_ISREG(info.st_mode)) {
        return; // a folder, a link or a pipe in its place
    }
    try {
        bool unread = false;
        const std::int64_t end = LineFile::eachFrom(
            path, 0,
            [&](std::string_view line, std::int64_t) {
                // An empty view is a line too long to hold.
                unread |= line.empty() || !applyRecord(line, records);
            },
            maxBytes);
        // A last line without its line break is no record: cut by a kill or by the size bound. A kill can
        // cut an append part-way through (a write that spans a page boundary stops there), so the start of
        // one record after whole lines is such an append, and nothing that was ever on record is lost.
        const auto size = static_cast<std::int64_t>(info.st_size);
        records.journalCutShort =
            !unread && end >= 0 && end < size && size <= maxBytes && startsOneRecordOnly(path, end, size);
        records.journalDamaged = (unread || end != size) && !records.journalCutShort;
    } catch (...) {
        // Out of memory: read as damaged.
    }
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

std::string unrecordedItem() {
    return "Its quarantine record is damaged, so it can\u2019t be put back; it stays in the quarantine "
           "until the session is deleted.";
}

std::string sessionBusy(const std::string& id) {
    return "Quarantine session " + id + " is in use by another operation. Try again when it has finished.";
}

} // namespace QuarantineError

namespace QuarantineText {

std::string unrecordedItems(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " item" : " items") + " whose record is damaged";
}

std::string missingItems(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " item" : " items") + " whose copy is missing";
}

} // namespace QuarantineText

// ---- Store --------------------------------------------------------------------------------------------

namespace {

bool lexists(const std::string& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// An advisory lock on a session folder, held by whoever fills, restores or purges it; the kernel drops
// it when that process ends, however it ends, so a lock that can be had means no one is at work there.
// The locked descriptor, or -1 with errno (EWOULDBLOCK: held elsewhere).
int lockFolder(const std::string& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// The raw file operations of the quarantine, one each. An item comes in, and a stored file leaves, only by
// the removal road: from folders reached without a link on the way and never onto another volume.
void storeItem(const Paths& paths, QuarantineFolders& folders, const ItemPlace& place,
               const VerifiedFolder* root, const std::string& sessionID, const std::string& storedName) {
    folders.heldHome(paths);
    std::lock_guard guard(folders.lock);
    moveItemAt(place, folders.itemsFolder(paths, sessionID), storedName, root, &folders.source);
}
// The folder `way` below `from`, each missing folder on the way made in the folder above it, never
// through a link and never onto another volume.
VerifiedFolder reachMaking(const VerifiedFolder& from, const std::string& way) {
    VerifiedFolder folder;
    const VerifiedFolder* at = &from;
    std::size_t start = 0;
    while (start < way.size()) {
        const std::size_t slash = std::min(way.find('/', start), way.size());
        const std::string name = way.substr(start, slash - start);
        start = slash + 1;
        try {
            folder = at->openBelow(name);
        } catch (const Error& error) {
            if (error.code() != ENOENT) {
                throw;
            }
            if (::mkdirat(at->descriptor(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                const int made = errno;
                throw Error(FileOps::errorSentence("create", PathText::join(at->path(), name), made), made);
            }
            folder = at->openBelow(name);
        }
        at = &folder;
    }
    if (at == &from) {
        return from.openBelow(".");
    }
    return folder;
}

// A stored copy goes back with one renameat that never replaces anything, from the held "items" folder to
// its original folder reached from the home folder without following a link on the way, so a link put
// on that way cannot steer it elsewhere.
void moveBack(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
              const std::string& storedName, const std::string& original, std::optional<FileID> stored) {
    const VerifiedFolder* home = folders.heldHome(paths);
    const std::string parent = PathText::parentPath(original);
    std::lock_guard guard(folders.lock);
    // Items of one folder go back into the folder opened for the first of them, while it is still there:
    // a folder removed since takes nothing in, and is only asked about when a move into it fails.
    const auto reach = [&] {
        const std::string root = homeOf(paths);
        folders.back = {};
        if (home != nullptr && (parent == root || isBelow(parent, root))) {
            folders.back = parent == root ? VerifiedFolder::openRoot(root)
                                          : reachMaking(*home, parent.substr(root.size() + 1));
        } else {
            if (!FS::isDirectory(parent)) {
                AtomicFile::makeDirectories(parent);
            }
            folders.back = VerifiedFolder::openRoot(parent);
        }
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
    const VerifiedFolder& items = folders.itemsFolder(paths, sessionID);
    struct stat info {};
    if (::fstatat(items.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        throw Error(FileOps::errorSentence("remove", FS::join(items.path(), name), error), error);
    }
    const RemovalResult removed = items.remove(name, FileID::of(info));
    if (removed.outcome == RemovalResult::Outcome::refused) {
        throw Error(removed.reason, removed.error);
    }
}

// Record lines added to a journal that is kept open for a run of steps. A line that cannot be written
// is dropped: the stored files still tell the next reader what happened.
class JournalAppender {
public:
    explicit JournalAppender(const std::string& path) : fd_(openJournal(path)) {}
    ~JournalAppender() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    JournalAppender(const JournalAppender&) = delete;
    JournalAppender& operator=(const JournalAppender&) = delete;

    // True while every line given has been written.
    bool whole() const noexcept { return fd_ >= 0 && !dropped_; }

    void append(const json& record) noexcept {
        try {
            appendLines(encodeRecord(record));
        } catch (...) {
            dropped_ = true; // out of memory: the line is dropped
        }
    }
    void append(const QuarantineEntry& entry) noexcept {
        try {
            appendLines(entryRecord(entry));
        } catch (...) {
            dropped_ = true; // not UTF-8, or out of memory: the line is dropped
        }
    }
    // The entries' lines in one write.
    void append(const std::vector<const QuarantineEntry*>& entries) noexcept {
        std::string lines;
        for (const QuarantineEntry* entry : entries) {
            try {
                lines += entryRecord(*entry);
            } catch (...) {
                dropped_ = true; // not UTF-8, or out of memory: the line is dropped
            }
        }
        appendLines(lines);
    }
    // Whole record lines, in one write as a rule.
    void appendLines(std::string_view lines) noexcept {
        if (fd_ >= 0 && !lines.empty()) {
            dropped_ |= appendLine(fd_, lines) != 0;
        }
    }

private:
    int fd_;
    bool dropped_ = false;
};

// The creation time a session id spells, in local time.
Date dateOfID(const std::string& id) {
    std::tm local{};
    local.tm_year = std::stoi(id.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(id.substr(4, 2)) - 1;
    local.tm_mday = std::stoi(id.substr(6, 2));
    local.tm_hour = std::stoi(id.substr(9, 2));
    local.tm_min = std::stoi(id.substr(11, 2));
    local.tm_sec = std::stoi(id.substr(13, 2));
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// The session without its entries: who made it and when.
QuarantineSession headerOf(const QuarantineSession& session) {
    QuarantineSession bare;
    bare.id = session.id;
    bare.createdAt = session.createdAt;
    bare.expiresAt = session.expiresAt;
    bare.trigger = session.trigger;
    return bare;
}

json headerRecord(const QuarantineSession& session) {
    return json{{headerKey, json(headerOf(session))}};
}

// The paths of the items whose newest successful "quarantine" or "restore" line in the activity log since
// `since` is the one or the other: a later "restore" line means the item came back, and a new quarantining
// of it still needs its own line. Lines are appended in time order, so the log is read from its end only
// back to there.
struct LoggedSince {
    std::set<std::string> quarantined;
    std::set<std::string> restored;
};
LoggedSince loggedSince(const std::string& auditPath, Date since) {
    LoggedSince logged;
    std::set<std::string> decided;
    LineFile::eachFromEnd(auditPath, [&](std::string_view line) {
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

// A session as its folder holds it now, with what reading its records found.
struct Quarantine::Examined {
    QuarantineSession session;
    bool listed = false;          // it has a readable record or stores something
    bool unsealed = false;        // its fill has not ended: the filler is at work or was killed
    bool purging = false;         // a purge began and did not finish
    bool manifestPresent = false; // something is at the manifest's name
    bool manifestDamaged = false;
    bool journalPresent = false;
    bool journalDamaged = false;
    bool journalCutShort = false;      // its last append was cut off: written anew before the next one
    std::set<std::string> backInPlace; // not stored, their item in its place, not recorded as restored
    std::set<std::string> restoring;   // a restore began to move them back
};

// What a fill's journal holds, as this object wrote it: its records, its length, and which file it is.
// The file read back is the same while it is still that file and that long.
struct Quarantine::Journaled {
    Records records;
    std::int64_t bytes = 0;
    std::optional<FileID> file; // known once the journal is opened for its appends
};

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
        fd = openJournal(FS::join(sessionFolder(sessionID), journalName));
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

// Makes the session's folder for its first item, locked for the fill, with its records. A session
// given again after its fill ended (its folder is there and it has entries) is locked again.
void Quarantine::openSessionFolder(QuarantineSession& session, std::uint64_t volume) {
    std::string folder = sessionFolder(session.id);
    bool made = false;
    for (int attempt = 0;; ++attempt) {
        if (::mkdir(folder.c_str(), 0755) == 0) {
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
    const int fd = lockFolder(folder);
    if (fd < 0) {
        const int error = errno;
        if (made) {
            ::rmdir(folder.c_str());
        }
        throw Error(error == EWOULDBLOCK ? QuarantineError::sessionBusy(session.id)
                                         : FileOps::errorSentence("open", folder, error));
    }
    if (made) {
        try {
            AtomicFile::makeDirectories(itemsFolder(session.id));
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
                FileOps::removeItem(folder); // only our own records are in it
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

void Quarantine::add(const std::string& path, std::int64_t size, CleanCategory category,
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
    add(*place, size, category, session, inHome ? folders_->heldHome(paths_) : nullptr);
}

void Quarantine::add(const ItemPlace& place, std::int64_t size, CleanCategory category,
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
    if (!filling) {
        AtomicFile::makeDirectories(paths_.quarantineDir());
        struct stat info {};
        if (::stat(paths_.quarantineDir().c_str(), &info) == 0) {
            volume = FileID::of(info).device;
        }
    }
    if (!volume || place.folderID.device != *volume) {
        throw Error(QuarantineError::differentVolume(name));
    }
    if (!filling) {
        openSessionFolder(session, *volume);
    }
    // A session that ends up storing nothing leaves no folder behind.
    const auto abandonIfEmpty = [&] {
        if (session.entries.empty()) {
            closeSessionFolder(session.id, false);
            try {
                FileOps::removeItem(sessionFolder(session.id));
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
    try {
        storeItem(paths_, *folders_, place, root, session.id, storedName);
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
}

void Quarantine::expect(QuarantineSession& session, const std::vector<Expected>& items) {
    if (!isValidSessionID(session.id)) {
        throw Error(QuarantineError::invalidSessionID(session.id));
    }
    if (!fillVolume(session.id)) {
        AtomicFile::makeDirectories(paths_.quarantineDir());
        struct stat info {};
        if (::stat(paths_.quarantineDir().c_str(), &info) != 0) {
            return; // each add says why
        }
        openSessionFolder(session, FileID::of(info).device);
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

std::optional<Quarantine::Examined> Quarantine::examine(const std::string& sessionID,
                                                        Journaled* known) const {
    if (!isValidSessionID(sessionID)) {
        return std::nullopt;
    }
    const std::string folder = sessionFolder(sessionID);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    try {
        // The names the set views live as long as the listing.
        const std::vector<std::string> itemNames = FS::childNames(itemsFolder(sessionID));
        std::unordered_set<std::string_view> stored(itemNames.begin(), itemNames.end());

        Records records;
        std::optional<std::string> manifestText;
        const std::string journal = FS::join(folder, journalName);
        const std::string manifest = FS::join(folder, manifestName);
        struct stat manifestInfo {};
        if (::lstat(manifest.c_str(), &manifestInfo) == 0) {
            records.manifestPresent = true;
            records.manifestDamaged = true;
            if (S_ISREG(manifestInfo.st_mode)) {
                // A manifest written whole holds every entry: its bound grows with the items the session
                // stores and the entries its journal records, each needing a stored item once.
                struct stat journalInfo {};
                const std::int64_t journalBytes =
                    ::lstat(journal.c_str(), &journalInfo) == 0 && S_ISREG(journalInfo.st_mode)
                        ? std::min<std::int64_t>(
                              {journalInfo.st_blocks * 512, journalInfo.st_size,
                               saturatingAdd(journalBaseBytes,
                                             saturatingMul(static_cast<std::int64_t>(stored.size()),
                                                           journalItemBytes))})
                        : 0;
                const std::int64_t bound = saturatingAdd(
                    saturatingAdd(AtomicFile::storeMaxBytes, saturatingMul(journalBytes, 2)),
                    saturatingMul(static_cast<std::int64_t>(stored.size()), manifestEntryMaxBytes));
                manifestText = AtomicFile::read(manifest, bound);
            }
        }
        // The manifest that the journal names as written with it holds the journal's own entries: the
        // journal alone reads the same as the two together. Its bound counts every entry such a manifest
        // could hold, so a journal that reads whole here also reads whole below.
        bool twinRead = false;
        if (manifestText) {
            Hasher64::Stream digest;
            digest.update(manifestText->data(), manifestText->size());
            Records fromJournal;
            const auto most = static_cast<std::int64_t>(stored.size() + manifestText->size() / 64);
            const std::int64_t bound = saturatingAdd(journalBaseBytes, saturatingMul(most, journalItemBytes));
            // The journal this object wrote, still that file and that long, holds what it wrote.
            struct stat journalInfo {};
            if (known && known->file && known->bytes <= bound &&
                ::lstat(journal.c_str(), &journalInfo) == 0 && S_ISREG(journalInfo.st_mode) &&
                FileID::of(journalInfo) == *known->file && journalInfo.st_size == known->bytes) {
                fromJournal = std::move(known->records);
            } else {
                readJournal(journal, bound, fromJournal);
            }
            if (!fromJournal.journalDamaged && fromJournal.journalHeader &&
                fromJournal.journalHeader->id == sessionID && fromJournal.twin &&
                fromJournal.twin->first == static_cast<std::int64_t>(manifestText->size()) &&
                fromJournal.twin->second == digest.hexDigest()) {
                records = std::move(fromJournal);
                records.manifestPresent = true;
                records.manifestDamaged = false;
                records.manifestHeader = records.journalHeader;
                twinRead = true;
            }
        }
        if (!twinRead) {
            if (manifestText) {
                auto header = parseManifest(*manifestText, records.table);
                if (header && header->id == sessionID) {
                    records.manifestHeader = std::move(header);
                    records.manifestDamaged = false;
                }
            }
            manifestText.reset();
            const auto known = static_cast<std::int64_t>(stored.size() + records.table.size());
            readJournal(journal, saturatingAdd(journalBaseBytes, saturatingMul(known, journalItemBytes)),
                        records);
        }

        Examined x;
        x.manifestPresent = records.manifestPresent;
        x.manifestDamaged = records.manifestDamaged;
        x.journalPresent = records.journalPresent;
        x.journalDamaged = records.journalDamaged;
        x.journalCutShort = records.journalCutShort;
        x.unsealed = records.journalHeader.has_value() && !records.sealed;
        x.purging = records.purging;
        x.restoring = std::move(records.restoring);
        QuarantineSession& session = x.session;
        if (records.manifestHeader) {
            session = std::move(*records.manifestHeader);
        } else if (records.journalHeader) {
            session = std::move(*records.journalHeader);
        } else {
            session.createdAt = dateOfID(sessionID);
            session.expiresAt = addingSeconds(session.createdAt, fallbackRetentionDays * secondsPerDay);
            session.trigger = TriggerSource::manual();
        }
        session.id = sessionID;
        session.entries.clear();
        session.entries.reserve(records.table.size());
        records.table.drain([&](QuarantineEntry&& entry) {
            if (!isSingleComponent(entry.storedName)) {
                session.missing.push_back(std::move(entry)); // names nothing inside "items"
                return;
            }
            if (stored.erase(entry.storedName) > 0) {
                entry.restored = false; // a stored copy is there to restore, whatever the record says
            } else if (!entry.restored) {
                // Gone from here and from its place: missing, or deleted by a purge in hand (an item
                // that a restore after a purge cut short put back is in its place, below).
                if (!isPlainAbsolutePath(entry.originalPath) || !lexists(entry.originalPath)) {
                    if (!records.purging) {
                        session.missing.push_back(std::move(entry));
                    }
                    return; // a purge in hand deleted it
                }
                // Back in its place with no copy left here: put back by a restore that could not record
                // it, or never moved by a fill that was cut off.
                entry.restored = true;
                x.backInPlace.insert(entry.storedName);
            }
            session.entries.push_back(std::move(entry));
        });
        session.unrecorded.assign(stored.begin(), stored.end());
        std::sort(session.unrecorded.begin(), session.unrecorded.end());
        bool keptAside = false;
        for (const auto& name : FS::childNames(folder)) {
            keptAside |= name.starts_with(std::string(manifestName) + ".damaged-") ||
                         name.starts_with(std::string(journalName) + ".damaged-");
        }
        session.repaired = x.manifestDamaged || x.journalDamaged || keptAside ||
                           (!x.manifestPresent && !session.entries.empty() && !x.purging);
        x.listed = !x.manifestDamaged && x.manifestPresent;
        x.listed |= !session.entries.empty() || !session.missing.empty() || !session.unrecorded.empty();
        return x;
    } catch (...) {
        return std::nullopt; // out of memory
    }
}

std::optional<QuarantineSession> Quarantine::session(const std::string& sessionID) const {
    auto examined = examine(sessionID);
    if (!examined || !examined->listed) {
        return std::nullopt;
    }
    return std::move(examined->session);
}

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
        logged = loggedSince(paths_.auditFile(), session.createdAt - std::chrono::minutes(5));
    }
    if (x.unsealed) {
        // The fill was cut off: an entry back in place that no restore moved never moved, and every
        // item that was stored gets the "quarantine" line its filler could not write.
        std::erase_if(session.entries,
                      [&](const auto& e) { return x.backInPlace.contains(e.storedName) && !movedBack(e); });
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
    try {
        AuditLog(paths_).write(lines);
    } catch (...) {
        return; // left as it is: the next reader settles it
    }
    if (purgeLeftOnlyRecords(session, x.purging)) {
        // Its line was written before the first file went, and a restore after it that was cut off has
        // just had its lines: what the purge began is finished here.
        try {
            FileOps::removeItem(sessionFolder(sessionID));
        } catch (...) {
            // Finished by the next reader.
        }
        return;
    }
    if (session.entries.empty() && session.missing.empty() && session.unrecorded.empty()) {
        try {
            FileOps::removeItem(sessionFolder(sessionID)); // a fill that stored nothing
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
    if (x.unsealed || x.journalCutShort || purgeLeftOnlyRecords(x.session, x.purging)) {
        return true;
    }
    return std::any_of(x.restoring.begin(), x.restoring.end(),
                       [&](const std::string& name) { return x.backInPlace.contains(name); });
}

std::optional<QuarantineSession> Quarantine::settledSession(const std::string& sessionID) const {
    auto x = settledExamined(sessionID);
    if (!x || !x->listed) {
        return std::nullopt;
    }
    return std::move(x->session);
}

std::optional<Quarantine::Examined> Quarantine::settledExamined(const std::string& sessionID) const {
    auto x = examine(sessionID);
    if (x && needsSettling(*x) && !fillingHere(sessionID)) {
        // Settled only where no live process holds it: one that does is still at work.
        const Descriptor held{lockFolder(sessionFolder(sessionID))};
        if (held.fd >= 0) {
            x = examine(sessionID);
            if (x && needsSettling(*x)) {
                settle(sessionID, *x);
                x = examine(sessionID);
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
    return lockFolder(sessionFolder(sessionID));
}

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
    QuarantineSession& session = x->session;
    const std::string items = itemsFolder(sessionID);
    AuditLog log(paths_);
    // Written a batch at a time, below.
    AuditWriter writer(log, std::numeric_limits<std::size_t>::max());
    JournalAppender journal(FS::join(folder, journalName));
    std::vector<CleanFailure> failures;
    const auto chosen = [&](const std::string& storedName) {
        return !entryIDs || entryIDs->contains(storedName);
    };
    const auto fail = [&](const std::string& itemID, const std::string& message,
                          const QuarantineEntry* entry) {
        failures.push_back({itemID, message});
        try {
            writer.add(AuditEntry::make("restore", itemID, entry ? entry->size : 0,
                                        entry ? std::optional(entry->category) : std::nullopt,
                                        TriggerSource::manual(), false, message));
        } catch (...) {
            // Kept queued for the last flush.
        }
    };
    bool changed = false;
    bool markLeft = false;
    folders_->beginBatch();
    // Each item is marked before it moves, as always: a batch's items are looked at, then marked in one
    // write, then moved; the activity-log lines of the batch's moves go in one write, and then the batch's
    // records that they are back in another. A restore killed at any moment leaves every item stored, or
    // back with its mark, and the next reader writes the line of an item back without one.
    struct Going {
        QuarantineEntry* entry;
        std::optional<FileID> stored; // which file is stored, known when looked at in the held folder
    };
    std::vector<Going> going; // looked at and marked, to move in this batch
    std::string marks;
    std::vector<const QuarantineEntry*> back; // moved in this batch
    const auto endBatch = [&] {
        journal.appendLines(marks);
        marks.clear();
        for (const Going& item : going) {
            QuarantineEntry& entry = *item.entry;
            const std::string& destination = entry.originalPath;
            // A place that is taken is found by the move itself, which never replaces what is there.
            try {
                moveBack(paths_, *folders_, sessionID, entry.storedName, destination, item.stored);
            } catch (const std::exception& error) {
                markLeft = true; // a rewrite drops the mark of a move that did not happen
                const auto* failure = dynamic_cast<const Error*>(&error);
                fail(entry.originalPath,
                     failure != nullptr && failure->code() == EEXIST
                         ? QuarantineError::destinationExists(destination)
                         : std::string(error.what()),
                     &entry);
                continue;
            }
            entry.restored = true;
            changed = true;
            try {
                writer.add(AuditEntry::make("restore", destination, entry.size, entry.category,
                                            TriggerSource::manual(), true));
            } catch (...) {
                // Kept queued for the last flush.
            }
            back.push_back(&entry);
        }
        going.clear();
        try {
            writer.endBatch();
        } catch (...) {
            // Kept queued for the last flush.
        }
        journal.append(back);
        back.clear();
    };
    for (auto& entry : session.entries) {
        if (entry.restored || !chosen(entry.storedName)) {
            continue;
        }
        if (!isSingleComponent(entry.storedName) || !isPlainAbsolutePath(entry.originalPath)) {
            fail(entry.originalPath, QuarantineError::damagedEntry(), &entry);
            continue;
        }
        const std::string source = FS::join(items, entry.storedName);
        const StoredCopy stored = lookAtStored(paths_, *folders_, sessionID, entry.storedName, source);
        if (!stored.present) {
            fail(entry.originalPath, QuarantineError::missing(source), &entry);
            continue;
        }
        // Marked before it moves, so a restore killed after the move is settled with its line.
        if (const auto mark = restoringRecord(entry.storedName)) {
            marks += *mark;
        } else {
            journal.append(json{{restoringKey, entry.storedName}}); // not UTF-8: dropped, as said
        }
        going.push_back({&entry, stored.id});
        if (going.size() >= AuditWriter::defaultBatch) {
            endBatch();
        }
    }
    endBatch();
    for (const auto& entry : session.missing) {
        if (chosen(entry.storedName)) {
            fail(entry.originalPath,
                 isSingleComponent(entry.storedName)
                     ? QuarantineError::missing(FS::join(items, entry.storedName))
                     : QuarantineError::damagedEntry(),
                 &entry);
        }
    }
    for (const auto& name : session.unrecorded) {
        if (chosen(name)) {
            fail(FS::join(items, name), QuarantineError::unrecordedItem(), nullptr);
        }
    }
    {
        std::lock_guard guard(folders_->lock);
        folders_->back = {}; // held for one restore only
    }
    try {
        writer.flush();
    } catch (...) {
        // The restores stand; a line the log could not take is lost with the full disk that refused it.
    }
    // Records that read whole, with every restored entry's line in the journal, already say what came
    // back: only damaged records, or an entry found back in place that no line says so, are written anew.
    const bool recorded = journal.whole() && !markLeft && x->manifestPresent && !x->manifestDamaged &&
                          x->journalPresent && !x->journalDamaged && x->backInPlace.empty();
    if (changed && !recorded) {
        try {
            writeRecords(session, &*x, true);
        } catch (...) {
            // The journal's own lines, and the disk, already say what came back.
        }
    }
    return failures;
}

namespace {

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
    for (const auto& id : FS::childNames(paths_.quarantineDir())) {
        if (auto read = settledSession(id)) {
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
    return SessionStamp{fileStamp(FS::join(folder, manifestName)), fileStamp(FS::join(folder, journalName)),
                        fileStamp(folder), fileStamp(itemsFolder(sessionID))};
}

std::vector<StampedSession> Quarantine::rereadSessions(const std::vector<StampedSession>& held) const {
    std::unordered_map<std::string_view, const StampedSession*> heldByID;
    for (const auto& one : held) {
        if (one.session) {
            heldByID.emplace(one.session->id, &one);
        }
    }
    std::vector<StampedSession> out;
    for (const auto& id : FS::childNames(paths_.quarantineDir())) {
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
        if (auto read = settledSession(id)) {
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
    if (x && !x->purging) {
        if (log && x->listed) {
            try {
                AuditLog(paths_).write({AuditEntry::make("purge", sessionID, x->session.totalSize(),
                                                         std::nullopt, TriggerSource::manual(), true)});
            } catch (...) {
                // A purge is never stopped for its log line.
            }
        }
        JournalAppender(FS::join(folder, journalName)).append(json{{purgingKey, true}});
    }
    // Stored files first and the records last: a purge cut short leaves a session that lists exactly
    // what it still stores, and its repetition finishes the job.
    folders_->beginBatch();
    const std::string items = itemsFolder(sessionID);
    for (const auto& name : FS::childNames(items)) {
        deleteStored(paths_, *folders_, sessionID, name);
    }
    FileOps::removeItem(folder);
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
                FileOps::removeItem(sessionFolder(session.id));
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
    std::int64_t freed = 0;
    std::int64_t unlogged = 0; // the bytes of expired sessions whose purge has not begun
    std::vector<std::string> expired;
    for (const auto& id : FS::childNames(paths_.quarantineDir())) {
        const auto x = settledExamined(id);
        if (x && x->listed && x->session.expiresAt <= now) {
            freed = saturatingAdd(freed, x->session.totalSize());
            if (!x->purging) {
                unlogged = saturatingAdd(unlogged, x->session.totalSize());
            }
            expired.push_back(id);
        }
    }
    // The line goes before the first stored file does, so a kill in between loses no purge from the log;
    // a session whose purge began has had its line, and finishing it writes none again.
    if (unlogged >= 1) {
        AuditLog(paths_).append(
            {AuditEntry::make("purge", QuarantineText::expiredLineTarget, unlogged, std::nullopt,
                              TriggerSource::manual(), true, std::nullopt, now)});
    }
    for (const auto& id : expired) {
        try {
            purge(id);
        } catch (...) {
            // Counted all the same; the next pass tries again.
        }
    }
    for (const auto& name : FS::childNames(paths_.quarantineDir())) {
        if (isValidSessionID(name) && session(name)) {
            continue; // listed: it goes when it expires
        }
        const std::string child = FS::join(paths_.quarantineDir(), name);
        // A leftover never stores anything: a folder whose "items" hold a file is a session whose
        // records are lost, and stays until it is purged by hand.
        if (!FS::childNames(FS::join(child, "items")).empty()) {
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

namespace {

// A record file's text, gathered a part at a time and handed to its writer (and to a digest) whenever a
// part is large enough, so that a session of many items never stands whole in memory.
class RecordText {
public:
    RecordText(AtomicFile::Writer& to, Hasher64::Stream* digest, std::string* copy)
        : to_(to), digest_(digest), copy_(copy) {}

    std::string& text() noexcept { return text_; }
    // Hands the gathered part on once it is large enough (`all`: whatever is gathered).
    void pass(bool all = false) {
        if (text_.empty() || (!all && text_.size() < partBytes)) {
            return;
        }
        to_.add(text_);
        if (digest_) {
            digest_->update(text_.data(), text_.size());
        }
        if (copy_) {
            copy_->append(text_);
        }
        bytes_ += static_cast<std::int64_t>(text_.size());
        text_.clear();
    }
    std::int64_t bytes() const noexcept { return bytes_; }

private:
    static constexpr std::size_t partBytes = 64 * 1024;
    AtomicFile::Writer& to_;
    Hasher64::Stream* digest_;
    std::string* copy_;
    std::string text_;
    std::int64_t bytes_ = 0;
};

} // namespace

void Quarantine::writeRecords(const QuarantineSession& session, const Examined* read, bool sealed,
                              std::string* journalText) const {
    // The manifest is its header as dump(4) writes it with the entries written in where its empty list
    // stands (the members go by name, and only "createdAt", a date, comes before "entries").
    const std::string header = JSONStore::encode(json(headerOf(session)));
    constexpr std::string_view emptyList = "\n    \"entries\": []";
    const std::size_t list = header.find(emptyList);
    if (list == std::string::npos) {
        throw Error(FileOps::errorSentence("save", sessionFolder(session.id), EINVAL));
    }
    const std::size_t listEnd = list + emptyList.size();
    const std::string folder = sessionFolder(session.id);
    const std::string journal = FS::join(folder, journalName);
    const std::string manifestPath = FS::join(folder, manifestName);

    AtomicFile::Writer manifestFile(manifestPath);
    Hasher64::Stream digest;
    RecordText manifest(manifestFile, &digest, nullptr);
    manifest.text().append(header, 0, listEnd - 1); // up to the list's "["
    bool first = true;
    for (const auto* group : {&session.entries, &session.missing}) {
        for (const auto& entry : *group) {
            manifest.text() += first ? "\n        " : ",\n        ";
            first = false;
            appendEntry(manifest.text(), entry, "        ");
            manifest.pass();
        }
    }
    manifest.text() += first ? "]" : "\n    ]";
    manifest.text().append(header, listEnd);
    manifest.pass(true);

    // The journal's entry lines are the manifest's entries, in the same order.
    AtomicFile::Writer journalFile(journal);
    if (journalText) {
        journalText->clear();
    }
    RecordText records(journalFile, nullptr, journalText);
    records.text() = encodeRecord(headerRecord(session));
    for (const auto* group : {&session.entries, &session.missing}) {
        for (const auto& entry : *group) {
            appendEntry(records.text(), entry);
            records.text() += '\n';
            records.pass();
        }
    }
    if (read && read->purging) {
        // Its line is written: a repetition writes none.
        records.text() += encodeRecord(json{{purgingKey, true}});
    }
    if (sealed) {
        records.text() += encodeRecord(json{{sealedKey, true}});
    }
    records.text() +=
        encodeRecord(json{{twinKey, {{"bytes", manifest.bytes()}, {"sha256", digest.hexDigest()}}}});
    records.pass(true);

    std::lock_guard guard(lock_);
    if (const auto fill = filling_.find(session.id); fill != filling_.end() && fill->second.journal >= 0) {
        // The file its appends went to is replaced below; the next append opens the new one.
        ::close(std::exchange(fill->second.journal, -1));
    }
    if (const auto fill = filling_.find(session.id); fill != filling_.end()) {
        fill->second.known.reset();
    }
    // A record that did not read whole is kept aside, never written over unread.
    const auto unread = [&](const std::string& path, bool damaged) {
        struct stat info {};
        return damaged || (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
    };
    JSONStore::keepUnreadBeforeSave(journal, unread(journal, read && read->journalDamaged));
    JSONStore::keepUnreadBeforeSave(manifestPath, unread(manifestPath, read && read->manifestDamaged));
    // The journal first: until the manifest follows, the journal's records replace those of the old
    // manifest, entry by entry, so a kill between the two reads the new state.
    journalFile.commit();
    manifestFile.commit();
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
