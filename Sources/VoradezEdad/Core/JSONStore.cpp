#include "VoradezEdad/Core/JSONStore.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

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
