#include "VoradezEdad/Core/JSONStore.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

namespace vz::JSONStore {

namespace {

// The file's JSON, or absent when the text is missing or not JSON (also an empty file); the reason is
// not reported.
std::optional<nlohmann::json> parsed(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    auto value = Json::parseBounded(*text);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// Nothing there to set aside (also when the folder is missing or a file stands in its place). A folder
// in the file's place is no store of ours to move: a save then fails and says so.
bool nothingToRead(int status, const struct stat& info) {
    return status != 0 || S_ISDIR(info.st_mode);
}

Reading objectOnly(Reading file) {
    if (file.value && !file.value->is_object()) {
        file.value.reset();
        file.damaged = true;
    }
    return file;
}

// The support folder for a save of `file` (or for keeping it aside before one), on a writer's road; a road
// refused fails the save with its reason.
VerifiedFolder folderToSave(const SupportFile& file) {
    try {
        return SupportFolder::open(file.paths, true);
    } catch (const Error& error) {
        throw AtomicFile::saveFailure(file.path(), error.code() != 0 ? error.code() : EIO);
    }
}

Error unreadNotKept(const std::string& path) {
    return Error("The changes couldn\u2019t be saved because the unreadable file \u201c" + path +
                 "\u201d couldn\u2019t be kept aside.");
}

} // namespace

std::optional<nlohmann::json> loadJson(const std::string& path) noexcept {
    try {
        return parsed(AtomicFile::read(path));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> loadJson(const SupportFile& file) noexcept {
    return read(file).value;
}

Reading read(const std::string& path) noexcept {
    struct stat info {};
    if (nothingToRead(::lstat(path.c_str(), &info), info)) {
        return Reading{};
    }
    auto value = loadJson(path);
    const bool damaged = !value;
    return Reading{std::move(value), damaged};
}

Reading read(const SupportFile& file) noexcept {
    try {
        const VerifiedFolder folder = SupportFolder::open(file.paths, false);
        struct stat info {};
        if (nothingToRead(::fstatat(folder.descriptor(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW),
                          info)) {
            return Reading{};
        }
        auto value = parsed(AtomicFile::read(folder, file.name));
        const bool damaged = !value;
        return Reading{std::move(value), damaged};
    } catch (const Error& error) {
        // No support folder yet holds no store; a road that cannot be taken holds one that cannot be read.
        return Reading{std::nullopt, error.code() != ENOENT};
    } catch (...) {
        return Reading{std::nullopt, true};
    }
}

Reading readObject(const std::string& path) noexcept {
    return objectOnly(read(path));
}

Reading readObject(const SupportFile& file) noexcept {
    return objectOnly(read(file));
}

int openForReading(const SupportFile& file) noexcept {
    try {
        const VerifiedFolder folder = SupportFolder::open(file.paths, false);
        return FileReader::openIn(folder.descriptor(), file.name);
    } catch (...) {
        return -1; // no support folder, or a road that cannot be taken: nothing to read
    }
}

std::optional<std::string> setAside(const SupportFile& file) noexcept {
    try {
        // A writer's road: the file is there, so nothing is made on it, and another user's home refuses it.
        return AtomicFile::setAside(SupportFolder::open(file.paths, true), file.name);
    } catch (...) {
        return std::nullopt;
    }
}

void keepUnreadBeforeSave(const std::string& path, bool unreadable) {
    if (unreadable && !AtomicFile::setAside(path)) {
        throw unreadNotKept(path);
    }
}

void keepUnreadBeforeSave(const SupportFile& file, bool unreadable) {
    if (unreadable && !AtomicFile::setAside(folderToSave(file), file.name)) {
        throw unreadNotKept(file.path());
    }
}

std::string unreadListNotice(bool damaged, std::size_t unread, std::string_view file,
                             std::string_view element, std::string_view elements, std::string_view save) {
    if (damaged) {
        return fmt::format("{} couldn\u2019t be read. It will be kept aside when {}.", file, save);
    }
    if (unread > 0) {
        return fmt::format("{} couldn\u2019t be read and {} left out. The file will be kept aside when {}.",
                           Text::counted(unread, element, elements), unread == 1 ? "is" : "are", save);
    }
    return "";
}

std::string encode(const nlohmann::json& value) {
    // nlohmann keeps object members sorted by name, so dump() already writes sorted keys. A text that is
    // not valid UTF-8 (a path with stray bytes) fails the save: replacing its bytes would store another
    // path than the one meant.
    try {
        return value.dump(4);
    } catch (const nlohmann::json::exception&) {
        throw Error("The data couldn\u2019t be written because a text in it is not valid UTF-8.");
    }
}

void saveJson(const nlohmann::json& value, const std::string& path) {
    if (const std::string folder = FS::parentPath(path); !folder.empty()) {
        AtomicFile::makeDirectories(folder);
    }
    AtomicFile::write(path, encode(value));
}

void saveJson(const nlohmann::json& value, const SupportFile& file) {
    const std::string text = encode(value);
    AtomicFile::write(folderToSave(file), file.name, text);
}

} // namespace vz::JSONStore
