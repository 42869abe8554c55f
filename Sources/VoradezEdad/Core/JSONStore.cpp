#include "VoradezEdad/Core/JSONStore.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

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
    // Nothing there to set aside (also when the folder is missing or a file stands in its place).
    if (::lstat(path.c_str(), &info) != 0) {
        return Reading{};
    }
    auto value = loadJson(path);
    const bool damaged = !value;
    return Reading{std::move(value), damaged};
}

std::optional<std::string> setAside(const std::string& path, bool keepInPlace) noexcept {
    try {
        const std::string stem = path + ".damaged-" + Iso8601::format(std::chrono::system_clock::now());
        // Two damaged files within one second each keep their own copy.
        for (int attempt = 1; attempt <= 100; ++attempt) {
            const std::string aside = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
            struct stat info {};
            if (::lstat(aside.c_str(), &info) == 0) {
                continue;
            }
            if (keepInPlace && ::link(path.c_str(), aside.c_str()) == 0) {
                return aside;
            }
            // No hard links on this volume: renaming keeps the file just as well.
            if (::rename(path.c_str(), aside.c_str()) == 0) {
                return aside;
            }
            return std::nullopt;
        }
    } catch (...) {
        // Out of memory: the file stays where it is.
    }
    return std::nullopt;
}

void keepUnreadBeforeSave(const std::string& path, bool unreadable) {
    if (unreadable && !setAside(path)) {
        throw Error("The changes couldn\u2019t be saved because the unreadable file \u201c" + path +
                    "\u201d couldn\u2019t be kept aside.");
    }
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
