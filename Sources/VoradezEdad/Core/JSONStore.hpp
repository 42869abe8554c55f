#pragma once

// The one convention by which stores keep a record in a JSON file: pretty-printed, sorted keys,
// ISO-8601 dates, atomic replacement after the folder is made. Include only from .cpp files.
//
// A store of the support folder is named by its SupportFile: it is read, kept aside and written in the
// folder the support folder's verified road reaches, never through a link on the way. A road refused
// reads as a damaged store (what is stored cannot be read, so nothing is decided on defaults) and fails
// a save with its reason.

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::JSONStore {

// The file's JSON, or absent when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> loadJson(const std::string& path) noexcept;
// What reading a store's file found.
struct Reading {
    std::optional<nlohmann::json> value; // absent when the file is missing or damaged
    bool damaged = false; // there is a file (or a link), but it cannot be read, is too large or not JSON
};
Reading read(const std::string& path) noexcept;
Reading read(const SupportFile& file) noexcept;
// The same for a store that keeps one object: anything else there (a list, a number) is damaged too.
Reading readObject(const std::string& path) noexcept;
Reading readObject(const SupportFile& file) noexcept;
std::optional<nlohmann::json> loadJson(const SupportFile& file) noexcept;
// Keeps the file aside (AtomicFile::setAside) in its verified folder; absent when it could not be kept.
std::optional<std::string> setAside(const SupportFile& file) noexcept;
// Before a store replaces its file: sets the file aside when `unreadable` says that what it holds did not
// all read. Throws Error when it cannot be kept, so that it is never written over unread.
void keepUnreadBeforeSave(const std::string& path, bool unreadable);
void keepUnreadBeforeSave(const SupportFile& file, bool unreadable);

// Pretty-printed (4 spaces), keys sorted, then written atomically. Throws Error.
void saveJson(const nlohmann::json& value, const std::string& path);
// The same in the support folder, made along its road when missing. Throws Error
// ("Couldn’t save “path”: <reason>.").
void saveJson(const nlohmann::json& value, const SupportFile& file);
// The same text saveJson writes.
std::string encode(const nlohmann::json& value);

template <class T, class Where>
std::optional<T> load(const Where& path) noexcept {
    auto j = loadJson(path);
    if (!j) {
        return std::nullopt;
    }
    try {
        return j->template get<T>();
    } catch (...) {
        return std::nullopt; // a malformed file reads as absent; the store falls back to its defaults
    }
}

template <class T, class Where>
void save(const T& value, const Where& path) {
    saveJson(nlohmann::json(value), path);
}

// Decodes each element of the array `list` as T into `out`: one that does not decode costs only itself.
// Returns how many did not.
template <class T>
std::size_t decodeEach(const nlohmann::json& list, std::vector<T>& out) {
    std::size_t unread = 0;
    out.reserve(out.size() + list.size());
    for (const auto& element : list) {
        try {
            out.push_back(element.get<T>());
        } catch (const nlohmann::json::exception&) {
            ++unread;
        }
    }
    return unread;
}

// What reading a store that keeps one list found.
template <class T>
struct ListReading {
    std::vector<T> items;   // the elements that decoded, in file order
    std::size_t unread = 0; // elements left out because they did not decode
    bool damaged = false;   // there is a file, but it cannot be read, is no list, or is a link

    bool complete() const noexcept { return unread == 0 && !damaged; }
};

// The sentence that tells the user a list store did not wholly read, "" when it did. `file` names the
// whole ("The growth history"), `element` and `elements` one and several of its elements ("growth
// snapshot", "growth snapshots") and `save` the save that keeps the file aside ("the next snapshot is
// saved").
std::string unreadListNotice(bool damaged, std::size_t unread, std::string_view file,
                             std::string_view element, std::string_view elements, std::string_view save);

// Reads the list in `path` element by element: one that does not decode as T costs only itself.
template <class T, class Where>
ListReading<T> readList(const Where& path) {
    ListReading<T> out;
    const Reading file = read(path);
    if (!file.value || !file.value->is_array()) {
        out.damaged = file.damaged || file.value.has_value();
        return out;
    }
    out.unread = decodeEach(*file.value, out.items);
    return out;
}

// A log or store of the support folder opened for reading in the folder its road reaches, a link in its
// own place read as no file: -1 when it is missing, no regular file, or the road is refused (a link swapped
// onto it), so a reader reads nothing rather than another folder's file.
int openForReading(const SupportFile& file) noexcept;

// The records among the newest `limit` lines of a JSON-lines log open as `fd` (-1: none), newest first.
// Read from the file's end only as far as that, so time and memory stay bounded whatever the log's size. A
// line that does not decode as T (torn, foreign, not UTF-8) is skipped and still uses its place.
// `cutShort`, when given, says whether the read stopped at LineFile::maxScanBytes before it had `limit`
// lines.
template <class T>
std::vector<T> newestLines(int fd, std::int64_t limit, bool* cutShort = nullptr) {
    std::vector<T> out;
    std::int64_t seen = 0;
    if (cutShort) {
        *cutShort = false;
    }
    if (limit <= 0) {
        return out;
    }
    const bool whole = LineFile::eachFromEnd(fd, [&](std::string_view line) {
        if (const auto value = Json::parseBounded(line); !value.is_discarded()) {
            try {
                out.push_back(value.get<T>());
            } catch (const nlohmann::json::exception&) {
                // A foreign or damaged line.
            }
        }
        return ++seen < limit ? LineFile::Step::next : LineFile::Step::stop;
    });
    if (cutShort) {
        *cutShort = !whole;
    }
    return out;
}

// The same for the log at `path`.
template <class T>
std::vector<T> newestLines(const std::string& path, std::int64_t limit, bool* cutShort = nullptr) {
    const Descriptor file{FileReader::open(path)};
    return newestLines<T>(file.fd, limit, cutShort);
}

// The same for a log of the support folder, opened as `openForReading` opens it.
template <class T>
std::vector<T> newestLines(const SupportFile& log, std::int64_t limit, bool* cutShort = nullptr) {
    const Descriptor file{openForReading(log)};
    return newestLines<T>(file.fd, limit, cutShort);
}

} // namespace vz::JSONStore
