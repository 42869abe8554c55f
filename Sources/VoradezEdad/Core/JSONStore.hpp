#pragma once

// The one convention by which stores keep a record in a JSON file: pretty-printed, sorted keys,
// ISO-8601 dates, atomic replacement after the folder is made. Include only from .cpp files.

#include "VoradezEdad/Base/Json.hpp"

#include <optional>
#include <string>

namespace vz::JSONStore {

// The file's JSON, or absent when it is missing, unreadable or not JSON.
std::optional<nlohmann::json> loadJson(const std::string& path) noexcept;
// Pretty-printed (4 spaces), keys sorted, then written atomically. Throws Error.
void saveJson(const nlohmann::json& value, const std::string& path);
// The same text saveJson writes.
std::string encode(const nlohmann::json& value);

template <class T>
std::optional<T> load(const std::string& path) noexcept {
    auto j = loadJson(path);
    if (!j) {
        return std::nullopt;
    }
    try {
        return j->get<T>();
    } catch (...) {
        return std::nullopt; // a malformed file reads as absent; the store falls back to its defaults
    }
}

template <class T>
void save(const T& value, const std::string& path) {
    saveJson(nlohmann::json(value), path);
}

} // namespace vz::JSONStore
