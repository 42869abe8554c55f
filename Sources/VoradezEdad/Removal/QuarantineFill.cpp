#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Removal/QuarantineFolders.hpp"
#include "VoradezEdad/Removal/QuarantineJournal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vz {

using namespace QuarantineFiles;
using namespace QuarantineJournal;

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

// The name an item is stored under: the number no entry of its session has had, "-", and the item's name,
// cut at a character's end where the whole would not fit in a file name. The number keeps it unique, and
// the record keeps the item's own name, which it goes back under.
std::string storedNameOf(std::size_t number, const std::string& name) {
    std::string stored = std::to_string(number) + "-";
    std::size_t room = NAME_MAX > stored.size() ? NAME_MAX - stored.size() : 0;
    if (name.size() > room) {
        while (room > 0 && (static_cast<unsigned char>(name[room]) & 0xC0) == 0x80) {
            --room; // inside a character of several bytes
        }
    }
    return stored.append(name, 0, room);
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

bool Quarantine::awaitsExpected(const std::string& sessionID) const {
    std::lock_guard guard(lock_);
    const auto found = filling_.find(sessionID);
    return found != filling_.end() && !found->second.expected.empty();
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

void Quarantine::openSessionFolder(QuarantineSession& session, const VerifiedFolder& quarantine) {
    const std::uint64_t volume = quarantine.id().device;
    std::string folder = sessionFolder(session.id);
    bool made = false;
    for (int attempt = 0;; ++attempt) {
        if (::mkdirat(quarantine.descriptor(), session.id.c_str(), 0700) == 0) {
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
            if (::mkdirat(fd, "items", 0700) != 0 && errno != EEXIST) {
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

namespace {

// The item's own path as a record names it; throws when a record could not name it so that it could be
// put back.
std::string recordableOriginal(const ItemPlace& place) {
    std::string original = PathText::standardize(place.path());
    if (!isPlainAbsolutePath(original) || !isSingleComponent(FS::lastComponent(original))) {
        throw Error(FileOps::errorSentence("move", place.path(), EINVAL));
    }
    // Nothing may move that the manifest cannot name byte for byte: it could never be put back.
    if (!Text::isValidUtf8(original)) {
        throw Error(QuarantineError::unrecordablePath(original));
    }
    return original;
}

} // namespace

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
    std::string original = recordableOriginal(place);
    const std::string name = FS::lastComponent(original);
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
    // A session that ends up storing nothing leaves no folder behind, once its fill expects no more items.
    // While entries recorded ahead still wait for their items it is kept for them: a folder that could not
    // be removed would go on naming them after their adds had begun another session.
    const auto abandonIfEmpty = [&] {
        if (session.entries.empty() && !awaitsExpected(session.id)) {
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
    const std::string storedName = early ? early->storedName : storedNameOf(claimStoredNumber(session), name);
    QuarantineEntry entry =
        early ? std::move(*early) : QuarantineEntry{std::move(original), storedName, size, category, false};
    if (!early) {
        try {
            appendToFill(session.id, entryRecord(entry, place.itemID),
                         [&](EntryTable& table) { table.put(entry, place.itemID); });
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
    if (stored && *stored != size) {
        restateStoredSize(session, *stored, place.itemID);
    }
    return stored.value_or(size);
}

// The entry states what was stored, measured as it was: the caller's figure is the scan's, of another
// moment. The record written before the move is replaced only when the two differ.
void Quarantine::restateStoredSize(QuarantineSession& session, std::int64_t stored, const FileID& item) {
    QuarantineEntry measured = session.entries.back();
    measured.size = stored;
    try {
        appendToFill(session.id, entryRecord(measured, item),
                     [&](EntryTable& table) { table.put(measured, item); });
        session.entries.back().size = stored;
    } catch (...) {
        // The record keeps the caller's figure.
    }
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
    std::vector<QuarantineEntry> recorded;            // in the journal's order
    std::vector<std::optional<FileID>> recordedItems; // which file each one's item is
    recorded.reserve(items.size());
    recordedItems.reserve(items.size());
    std::unordered_set<std::string_view> seen;
    std::size_t number = claimStoredNumber(session);
    for (const Expected& item : items) {
        const std::string name = FS::lastComponent(item.path);
        // An item that add would refuse, or one already expected, is left to its add.
        if (!isPlainAbsolutePath(item.path) || !isSingleComponent(name) || !Text::isValidUtf8(item.path) ||
            !seen.insert(item.path).second) {
            continue;
        }
        QuarantineEntry entry{item.path, storedNameOf(number++, name), item.size, item.category, false};
        appendEntry(lines, entry, {}, item.item);
        lines += '\n';
        recorded.push_back(std::move(entry));
        recordedItems.push_back(item.item);
    }
    if (recorded.empty()) {
        return;
    }
    appendToFill(session.id, lines, [&](EntryTable& table) {
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            table.put(recorded[i], recordedItems[i]);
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
                          [&](const auto& e) { return x->broughtBack.contains(e.storedName); });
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

} // namespace vz
