#include "VoradezEdad/Core/JSONStore.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace vz::JSONStore {

std::optional<nlohmann::json> loadJson(const std::string& path) noexcept {
    try {
        const auto text = AtomicFile::read(path);
        if (!text) {
            return std::nullopt;
        }
        // Not JSON (also an empty file) reads as absent; the reason is not reported.
        auto value = Json::parseBounded(*text);
        if (value.is_discarded()) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

Reading read(const std::string& path) noexcept {
    struct stat info {};
    // Nothing there to set aside (also when the folder is missing or a file stands in its place). A
    // folder in the file's place is no store of ours to move: a save then fails and says so.
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return Reading{};
    }
    auto value = loadJson(path);
    const bool damaged = !value;
    return Reading{std::move(value), damaged};
}

Reading readObject(const std::string& path) noexcept {
    Reading file = read(path);
    if (file.value && !file.value->is_object()) {
        file.value.reset();
        file.damaged = true;
    }
    return file;
}

void keepUnreadBeforeSave(const std::string& path, bool unreadable) {
    if (unreadable && !AtomicFile::setAside(path)) {
        throw Error("The changes couldn\u2019t be saved because the unreadable file \u201c" + path +
                    "\u201d couldn\u2019t be kept aside.");
    }
}

std::string unreadListNotice(bool damaged, std::size_t unread, std::string_view file,
                             std::string_view elements, std::string_view save) {
    if (damaged) {
        return fmt::format("{} couldn\u2019t be read. It will be kept aside when {}.", file, save);
    }
    if (unread > 0) {
        return fmt::format(
            "{} {} couldn\u2019t be read and are left out. The file will be kept aside when {}.", unread,
            elements, save);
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

} // namespace vz::JSONStore
