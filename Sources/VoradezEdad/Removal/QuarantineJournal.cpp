#include "VoradezEdad/Removal/QuarantineJournal.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Removal/QuarantineFolders.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>
#include <unordered_set>

namespace vz {

using nlohmann::json;

namespace QuarantineJournal {

namespace {

constexpr const char* withdrawnKey = "withdrawn";
constexpr const char* headerKey = "session";
constexpr const char* restoringKey = "restoring";
constexpr const char* stayedKey = "stayed";
constexpr const char* purgingKey = "purging";
constexpr const char* purgingItemKey = "purgingItem";
constexpr const char* sealedKey = "sealed";
constexpr const char* partialKey = "partial";
constexpr const char* purgeLoggedKey = "purgeLogged";
constexpr const char* twinKey = "manifest";
constexpr const char* itemKey = "item";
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

} // namespace

bool isSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isPlainAbsolutePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && PathText::isStandard(path);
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
void appendEntry(std::string& out, const QuarantineEntry& entry, std::string_view indent,
                 const std::optional<FileID>& item) {
    const bool pretty = !indent.empty();
    const auto text = [&](const std::string& value) {
        if (!Json::appendString(out, value)) {
            throw notUtf8();
        }
    };
    if (!pretty) {
        // A journal line, written once for every item: its fixed parts appended whole.
        using namespace std::string_view_literals;
        std::array<char, 24> digits{};
        const auto number = [&](auto value) {
            out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
        };
        out += "{\"category\":"sv;
        text(rawValue(entry.category));
        if (item) {
            out += ",\"item\":{\"device\":"sv;
            number(item->device);
            out += ",\"inode\":"sv;
            number(item->inode);
            out += '}';
        }
        out += ",\"originalPath\":"sv;
        text(entry.originalPath);
        out += entry.restored ? ",\"restored\":true,\"size\":"sv : ",\"restored\":false,\"size\":"sv;
        number(entry.size);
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

std::string stayedRecord(const std::string& storedName) {
    return encodeRecord(json{{stayedKey, storedName}});
}

// The record line that takes back the entry of `storedName`.
std::string withdrawnRecord(const std::string& storedName) {
    return encodeRecord(json{{withdrawnKey, storedName}});
}

// An entry's record line in the journal.
std::string entryRecord(const QuarantineEntry& entry, const std::optional<FileID>& item) {
    std::string line;
    appendEntry(line, entry, {}, item);
    line += '\n';
    return line;
}

// Opens a session's journal for appending, never through a link and only when it is a regular file: the
// descriptor, or -1 with errno.
int openJournal(int folder) noexcept {
    return FileReader::regularOnly(
        ::openat(folder, journalName,
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600));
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

std::string purgingRecord() {
    return encodeRecord(json{{purgingKey, true}});
}

std::string purgeLoggedRecord(std::int64_t bytes) {
    return encodeRecord(json{{purgeLoggedKey, bytes}});
}

std::string purgingItemRecord(const std::string& storedName) {
    return encodeRecord(json{{purgingItemKey, storedName}});
}

std::string partialRecord(const std::string& storedName) {
    return encodeRecord(json{{partialKey, storedName}});
}

void EntryTable::put(QuarantineEntry entry, const std::optional<FileID>& item) {
    if (const auto found = index_.find(entry.storedName); found != index_.end()) {
        const std::size_t at = found->second;
        index_.erase(found); // its key views the name of the entry replaced
        slots_[at] = Slot{std::move(entry), item};
        index_.emplace(slots_[at]->entry.storedName, at);
        return;
    }
    slots_.push_back(Slot{std::move(entry), item});
    index_.emplace(slots_.back()->entry.storedName, slots_.size() - 1);
}

void EntryTable::withdraw(const std::string& storedName) {
    if (const auto found = index_.find(storedName); found != index_.end()) {
        const std::size_t at = found->second;
        index_.erase(found);
        slots_[at].reset();
    }
}

namespace {

// An entry line exactly as appendEntry writes it, its texts needing no escape: read without a tree, as
// the JSON parser would read it (a fill, a restore and every listing read one for each item), with which
// file its item is in `item` where the line says. Absent for any other line, which the parser then reads: a
// text with an escape, other spacing or order, a number not written as appendEntry writes one.
std::optional<QuarantineEntry> plainEntry(std::string_view line, std::optional<FileID>& item) {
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
    // An unsigned number as to_chars wrote it: no sign, no leading zero.
    const auto whole = [&](std::uint64_t& out) {
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
        const auto digits = static_cast<std::size_t>(end - rest.data());
        if (error != std::errc() || (rest[0] == '0' && digits > 1)) {
            return false;
        }
        rest.remove_prefix(digits);
        return true;
    };
    std::string_view category;
    std::string_view original;
    std::string_view stored;
    if (!literal("{\"category\":\"") || !text(category)) {
        return std::nullopt;
    }
    std::optional<FileID> file;
    if (literal(",\"item\":{\"device\":")) {
        file.emplace();
        if (!whole(file->device) || !literal(",\"inode\":") || !whole(file->inode) || !literal("}")) {
            return std::nullopt;
        }
    }
    if (!literal(",\"originalPath\":\"") || !text(original) || !literal(",\"restored\":")) {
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
    item = file;
    return entry;
}

} // namespace

// A line that is not a record (cut by a kill, damaged by hand) is skipped, and false: the lines around it
// still say where their items came from.
bool applyRecord(std::string_view line, Records& records) {
    if (line.empty() || line.size() > recordMaxBytes) {
        return line.empty();
    }
    std::optional<FileID> itemFile;
    if (auto entry = plainEntry(line, itemFile)) {
        if (!isSingleComponent(entry->storedName)) {
            return false; // names a file outside the session's "items" folder: nothing moves by it
        }
        records.table.put(std::move(*entry), itemFile);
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
        } else if (const json* stayed = Json::optionalMember(record, stayedKey)) {
            records.restoring.erase(Json::asString(*stayed, stayedKey));
        } else if (const json* item = Json::optionalMember(record, purgingItemKey)) {
            // Its copy was still stored when the purge came to it: a restore marked before never moved it.
            const std::string name = Json::asString(*item, purgingItemKey);
            records.restoring.erase(name);
            records.purgingItems.insert(name);
        } else if (const json* partial = Json::optionalMember(record, partialKey)) {
            records.partial.insert(Json::asString(*partial, partialKey));
        } else if (Json::optionalMember(record, purgeLoggedKey)) {
            records.purgeLogged = std::max(records.purgeLogged, Json::int64(record, purgeLoggedKey));
        } else if (Json::optionalMember(record, purgingKey)) {
            records.purging = true;
        } else if (Json::optionalMember(record, sealedKey)) {
            records.sealed = true;
        } else if (const json* twin = Json::optionalMember(record, twinKey)) {
            records.twin.emplace(Json::int64(*twin, "bytes"), Json::string(*twin, "sha256"));
        } else {
            auto entry = record.get<QuarantineEntry>();
            if (!isSingleComponent(entry.storedName)) {
                return false; // as above
            }
            if (const json* file = Json::optionalMember(record, itemKey)) {
                // Device and inode numbers use the whole unsigned range.
                const json& device = Json::member(*file, "device");
                const json& inode = Json::member(*file, "inode");
                if (!device.is_number_unsigned() || !inode.is_number_unsigned()) {
                    return false;
                }
                itemFile = FileID{device.get<std::uint64_t>(), inode.get<std::uint64_t>()};
            }
            records.table.put(std::move(entry), itemFile);
        }
        return true;
    } catch (...) {
        return false; // not a record of ours
    }
}

namespace {

// Whether the bytes of the file from `from` to `size` are the beginning of one record line and no more:
// one "{", then no line break and no zero byte. The file open as `fd` is still `size` long. Throws only
// when out of memory.
bool startsOneRecordOnly(int fd, std::int64_t from, std::int64_t size) {
    if (size - from > static_cast<std::int64_t>(recordMaxBytes)) {
        return false;
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_size != size) {
        return false;
    }
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got,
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
// only as far as `maxBytes` of data (a sparse stretch is stepped over). The journal is the one in the
// session's folder open as `folder`.
void readJournal(int folder, std::int64_t maxBytes, Records& records) noexcept {
    const Descriptor file{FileReader::openIn(folder, journalName)};
    struct stat info {};
    if (file.fd < 0 && errno == ENOENT) {
        return; // a session written before the journal, or one that never got an item
    }
    records.journalPresent = true;
    records.journalDamaged = true; // until it has been read to its end
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        return; // a folder, a link or a pipe in its place
    }
    try {
        const auto size = static_cast<std::int64_t>(info.st_size);
        bool unread = false;
        const std::int64_t end = LineFile::eachFrom(
            file.fd, 0,
            [&](std::string_view line, std::int64_t) {
                // An empty view is a line too long to hold.
                unread |= line.empty() || !applyRecord(line, records);
            },
            maxBytes);
        // A last line without its line break is no record: cut by a kill or by the size bound. A kill can
        // cut an append part-way through (a write that spans a page boundary stops there), so the start of
        // one record after whole lines is such an append, and nothing that was ever on record is lost.
        records.journalCutShort =
            !unread && end >= 0 && end < size && size <= maxBytes && startsOneRecordOnly(file.fd, end, size);
        records.journalDamaged = (unread || end != size) && !records.journalCutShort;
    } catch (...) {
        // Out of memory: read as damaged.
    }
}

// The manifest's header, with the entries of a manifest written before the journal moved into `table`
// one at a time as they are parsed, so that a large one is never held as a whole JSON tree. A manifest that
// names a file outside the session's "items" folder is damaged as a whole: none of its entries is taken,
// so nothing is moved back by it (the journal, when it reads, still says where each item came from).
std::optional<QuarantineSession> parseManifest(const std::string& text, EntryTable& table) {
    bool inEntries = false;
    bool damaged = false;
    bool outside = false;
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
                auto entry = parsed.get<QuarantineEntry>();
                outside |= !isSingleComponent(entry.storedName);
                table.put(std::move(entry));
            } catch (...) {
                damaged = true;
            }
            return false;
        }
        return true;
    };
    json j = json::parse(text, keep, false);
    if (outside) {
        table = EntryTable();
    }
    if (damaged || outside || !j.is_object()) {
        return std::nullopt;
    }
    try {
        return j.get<QuarantineSession>();
    } catch (...) {
        return std::nullopt;
    }
}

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

} // namespace

Appender::Appender(int journal) noexcept : fd_(journal), openError_(journal < 0 ? errno : 0) {}

Appender::~Appender() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Appender::append(const json& record) noexcept {
    try {
        appendLines(encodeRecord(record));
    } catch (...) {
        dropped_ = true; // not UTF-8, or out of memory: the line is dropped
    }
}

void Appender::append(const std::vector<const QuarantineEntry*>& entries) noexcept {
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

int Appender::appendLines(std::string_view lines) noexcept {
    if (lines.empty()) {
        return 0;
    }
    const int error = fd_ >= 0 ? appendLine(fd_, lines) : openError_;
    dropped_ |= error != 0;
    return error;
}

// ---- Reading a session --------------------------------------------------------------------------------

namespace {

// The manifest's text, when it is a regular file that reads whole within what the session could hold: a
// manifest written whole holds every entry, so its bound grows with the items the session stores and the
// entries its journal records, each needing a stored item once. Both are read in the session's folder
// held open as `folder`.
std::optional<std::string> readManifestText(const VerifiedFolder& folder, std::size_t storedCount,
                                            Records& records) {
    struct stat manifestInfo {};
    if (::fstatat(folder.descriptor(), manifestName, &manifestInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    records.manifestPresent = true;
    records.manifestDamaged = true;
    if (!S_ISREG(manifestInfo.st_mode)) {
        return std::nullopt;
    }
    const auto stored = static_cast<std::int64_t>(storedCount);
    struct stat journalInfo {};
    const std::int64_t journalBytes =
        ::fstatat(folder.descriptor(), journalName, &journalInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(journalInfo.st_mode)
            ? std::min<std::int64_t>(
                  {journalInfo.st_blocks * 512, journalInfo.st_size,
                   saturatingAdd(journalBaseBytes, saturatingMul(stored, journalItemBytes))})
            : 0;
    const std::int64_t bound =
        saturatingAdd(saturatingAdd(AtomicFile::storeMaxBytes, saturatingMul(journalBytes, 2)),
                      saturatingMul(stored, manifestEntryMaxBytes));
    return AtomicFile::read(folder, manifestName, bound);
}

// The journal's records when it names `manifestText` as the manifest written with it: the journal alone
// then reads the same as the two together. Its bound counts every entry such a manifest could hold, so a
// journal that reads whole here also reads whole when read on its own. `known`: what this object wrote
// to it, used while the journal is still that file and that long.
std::optional<Records> readTwin(const std::string& sessionID, int folder, const std::string& manifestText,
                                std::size_t storedCount, Journaled* known) {
    Hasher64::Stream digest;
    digest.update(manifestText.data(), manifestText.size());
    Records fromJournal;
    const auto most = static_cast<std::int64_t>(storedCount + manifestText.size() / 64);
    const std::int64_t bound = saturatingAdd(journalBaseBytes, saturatingMul(most, journalItemBytes));
    struct stat journalInfo {};
    if (known && known->file && known->bytes <= bound &&
        ::fstatat(folder, journalName, &journalInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(journalInfo.st_mode) && FileID::of(journalInfo) == *known->file &&
        journalInfo.st_size == known->bytes) {
        fromJournal = std::move(known->records);
    } else {
        readJournal(folder, bound, fromJournal);
    }
    if (fromJournal.journalDamaged || !fromJournal.journalHeader ||
        fromJournal.journalHeader->id != sessionID || !fromJournal.twin ||
        fromJournal.twin->first != static_cast<std::int64_t>(manifestText.size()) ||
        fromJournal.twin->second != digest.hexDigest()) {
        return std::nullopt;
    }
    fromJournal.manifestPresent = true;
    fromJournal.manifestDamaged = false;
    fromJournal.manifestHeader = fromJournal.journalHeader;
    return fromJournal;
}

// What the two record files of a session say together, read in its folder held open as `folder`.
Records readRecords(const std::string& sessionID, const VerifiedFolder& folder, std::size_t storedCount,
                    Journaled* known) {
    Records records;
    std::optional<std::string> manifestText = readManifestText(folder, storedCount, records);
    if (manifestText) {
        if (auto twin = readTwin(sessionID, folder.descriptor(), *manifestText, storedCount, known)) {
            return std::move(*twin);
        }
        auto header = parseManifest(*manifestText, records.table);
        if (header && header->id == sessionID) {
            records.manifestHeader = std::move(header);
            records.manifestDamaged = false;
        }
    }
    manifestText.reset();
    const auto recorded = static_cast<std::int64_t>(storedCount + records.table.size());
    readJournal(folder.descriptor(),
                saturatingAdd(journalBaseBytes, saturatingMul(recorded, journalItemBytes)), records);
    return records;
}

// Who made the session and when, from whichever record says so; from its id when neither does.
QuarantineSession sessionHeader(const std::string& sessionID, Records& records) {
    QuarantineSession session;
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
    return session;
}

// Whether a damaged record was kept aside in the session's folder, open as `folder`.
bool keptAsideIn(int folder) {
    for (const auto& name : FS::childNames(folder, ".")) {
        if (name.starts_with(std::string(manifestName) + ".damaged-") ||
            name.starts_with(std::string(journalName) + ".damaged-")) {
            return true;
        }
    }
    return false;
}

// A stored item that a purge marked before it began deleting it, compared with what was stored: what a
// purge stopped inside a folder deleted counts as purged, and the entry says what is left. A file goes
// whole or not at all, so one still stored lost nothing; so did a folder that measures what its add
// measured. `items`: the session's "items" folder, held open; null when it cannot be reached.
void measureMarked(QuarantineEntry& entry, const VerifiedFolder* items, Examined& x) {
    x.purgeMarked.insert(entry.storedName);
    const auto held =
        items != nullptr ? QuarantineFiles::storedBytes(*items, entry.storedName) : std::nullopt;
    if (const std::int64_t left = held.value_or(entry.size); left < entry.size) {
        x.purgedBytes = saturatingAdd(x.purgedBytes, entry.size - left);
        entry.size = left;
        x.partial.insert(entry.storedName);
    }
}

// The entries of the records set against the stored files (in `items`): the stored files are the truth.
void sortEntries(Records& records, std::unordered_set<std::string_view>& stored, const VerifiedFolder& folder,
                 Examined& x) {
    QuarantineSession& session = x.session;
    session.entries.reserve(records.table.size());
    std::optional<VerifiedFolder> items; // reached for the first marked item
    records.table.drain([&](QuarantineEntry&& entry, const std::optional<FileID>& item) {
        if (stored.erase(entry.storedName) > 0) {
            entry.restored = false; // a stored copy is there to restore, whatever the record says
            if (x.restoring.contains(entry.storedName)) {
                // The mark's move never happened: left as it is, it would make this copy, deleted by hand
                // later, one a restore brought back.
                x.markedStored.insert(entry.storedName);
            }
            if (records.purgingItems.contains(entry.storedName)) {
                if (!items) {
                    items.emplace();
                    try {
                        *items = folder.openBelow("items");
                    } catch (...) {
                        // Not reached: nothing in it is measured, so nothing is said to be lost.
                    }
                }
                measureMarked(entry, items->isOpen() ? &*items : nullptr, x);
            }
        } else if (x.restoring.contains(entry.storedName)) {
            // No copy left here, and a restore marked it before its move (a move that did not happen takes
            // its mark back): that restore brought it back, and may not have recorded it. Where the item is
            // now does not matter: the user may have moved it or cleaned it again since.
            if (!entry.restored) {
                entry.restored = true;
                x.broughtBack.insert(entry.storedName);
            }
        } else if (!entry.restored) {
            // Gone from here and from its place: missing, or deleted by a purge in hand.
            if (!isPlainAbsolutePath(entry.originalPath) || !FS::exists(entry.originalPath)) {
                if (!records.purging) {
                    if (item) {
                        x.missingItems.emplace(entry.storedName, *item);
                    }
                    session.missing.push_back(std::move(entry));
                } else {
                    x.purgedBytes = saturatingAdd(x.purgedBytes, entry.size);
                }
                return; // a purge in hand deleted it
            }
            // In its place, and no restore moved it: recorded ahead of a move that never happened.
            x.neverMoved.push_back(std::move(entry));
            return;
        }
        session.entries.push_back(std::move(entry));
    });
    session.unrecorded.assign(stored.begin(), stored.end());
    std::sort(session.unrecorded.begin(), session.unrecorded.end());
}

} // namespace

Examined examineFolder(const std::string& sessionID, const VerifiedFolder& folder, Journaled* known) {
    // The names the set views live as long as the listing.
    const std::vector<std::string> itemNames = FS::childNames(folder.descriptor(), "items");
    std::unordered_set<std::string_view> stored(itemNames.begin(), itemNames.end());
    Records records = readRecords(sessionID, folder, stored.size(), known);

    Examined x;
    x.manifestPresent = records.manifestPresent;
    x.manifestDamaged = records.manifestDamaged;
    x.journalPresent = records.journalPresent;
    x.journalDamaged = records.journalDamaged;
    x.journalCutShort = records.journalCutShort;
    x.unsealed = records.journalHeader.has_value() && !records.sealed;
    x.purging = records.purging;
    x.purgeLogged = records.purgeLogged;
    x.restoring = std::move(records.restoring);
    x.partial = std::move(records.partial);
    x.session = sessionHeader(sessionID, records);
    sortEntries(records, stored, folder, x);
    const QuarantineSession& session = x.session;
    x.session.repaired = x.manifestDamaged || x.journalDamaged || keptAsideIn(folder.descriptor()) ||
                         (!x.manifestPresent && !session.entries.empty() && !x.purging);
    x.listed = !x.manifestDamaged && x.manifestPresent;
    x.listed |= !session.entries.empty() || !session.missing.empty() || !session.unrecorded.empty();
    return x;
}

// ---- Writing the records whole ------------------------------------------------------------------------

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

namespace {

// The manifest, into `manifestFile` with its digest in `digest`: its header as dump(4) writes it with the
// entries written in where its empty list stands (the members go by name, and only "createdAt", a date,
// comes before "entries"). Its length in bytes.
std::int64_t writeManifestText(const QuarantineSession& session, const std::string& folder,
                               AtomicFile::Writer& manifestFile, Hasher64::Stream& digest) {
    const std::string header = JSONStore::encode(json(headerOf(session)));
    constexpr std::string_view emptyList = "\n    \"entries\": []";
    const std::size_t list = header.find(emptyList);
    if (list == std::string::npos) {
        throw Error(FileOps::errorSentence("save", folder, EINVAL));
    }
    const std::size_t listEnd = list + emptyList.size();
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
    return manifest.bytes();
}

// The journal written whole, into `journalFile` (and a copy into `journalText` when given): its entry
// lines are the manifest's entries, in the same order, and its last line names the manifest.
void writeJournalText(const QuarantineSession& session, const Examined* read, bool sealed,
                      std::int64_t manifestBytes, const std::string& manifestDigest,
                      AtomicFile::Writer& journalFile, std::string* journalText) {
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
        // A purge that stopped part-way: what it deleted is not missing.
        records.text() += encodeRecord(json{{purgingKey, true}});
        records.text() += purgeLoggedRecord(std::numeric_limits<std::int64_t>::max()); // what went is logged
    }
    if (read) {
        for (const auto& name : read->partial) {
            records.text() += partialRecord(name);
        }
    }
    if (sealed) {
        records.text() += encodeRecord(json{{sealedKey, true}});
    }
    records.text() += encodeRecord(json{{twinKey, {{"bytes", manifestBytes}, {"sha256", manifestDigest}}}});
    records.pass(true);
}

// Whether the record at `path` is to be kept aside before it is written over: it did not read whole, or
// it is not a regular file.
bool unreadRecord(const std::string& path, bool damaged) {
    struct stat info {};
    return damaged || (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
}

} // namespace

RecordWrite::RecordWrite(const VerifiedFolder& held, const QuarantineSession& session, const Examined* read,
                         bool sealed, std::string* journalText)
    : journalPath_(PathText::join(held.path(), journalName)),
      manifestPath_(PathText::join(held.path(), manifestName)), journalDamaged_(read && read->journalDamaged),
      manifestDamaged_(read && read->manifestDamaged), manifest_(held, manifestName),
      journal_(held, journalName) {
    Hasher64::Stream digest;
    const std::int64_t manifestBytes = writeManifestText(session, held.path(), manifest_, digest);
    writeJournalText(session, read, sealed, manifestBytes, digest.hexDigest(), journal_, journalText);
}

void RecordWrite::commit() {
    // A record that did not read whole is kept aside, never written over unread.
    JSONStore::keepUnreadBeforeSave(journalPath_, unreadRecord(journalPath_, journalDamaged_));
    JSONStore::keepUnreadBeforeSave(manifestPath_, unreadRecord(manifestPath_, manifestDamaged_));
    // The journal first: until the manifest follows, the journal's records replace those of the old
    // manifest, entry by entry, so a kill between the two reads the new state.
    journal_.commit();
    manifest_.commit();
}

} // namespace QuarantineJournal

} // namespace vz
