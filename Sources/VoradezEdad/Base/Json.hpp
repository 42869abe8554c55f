#pragma once

// Strict JSON helpers shared by every record's decoder. nlohmann's own conversions accept floats for
// integers and numbers for booleans; these check each type themselves. Include only from .cpp files.

#include "VoradezEdad/Base/Dates.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::Json {

using nlohmann::json;

// A decoding error: a json::exception, so every caller that catches nlohmann's own errors catches it
// too, whose what() is `message` alone (nlohmann's types prefix their text with "[json.exception...]").
class DecodingError : public json::exception {
public:
    explicit DecodingError(const std::string& message) : json::exception(599, message.c_str()) {}
};

// Throws DecodingError with `message`.
[[noreturn]] void fail(const std::string& message);

// The member `key` of object `j`; a decoding error when `j` is not an object or the member is missing.
const json& member(const json& j, const char* key);
// The member, or nullptr when it is missing or null.
const json* optionalMember(const json& j, const char* key);

std::string asString(const json& value, const char* what);
std::int64_t asInt64(const json& value, const char* what);
std::int32_t asInt32(const json& value, const char* what);
double asDouble(const json& value, const char* what);
bool asBool(const json& value, const char* what);
Date asDate(const json& value, const char* what);
std::vector<std::string> asStringList(const json& value, const char* what);

std::string string(const json& j, const char* key);
std::int64_t int64(const json& j, const char* key);
std::int32_t int32(const json& j, const char* key);
double number(const json& j, const char* key);
bool boolean(const json& j, const char* key);
Date date(const json& j, const char* key);
std::vector<std::string> stringList(const json& j, const char* key);

std::optional<std::string> optionalString(const json& j, const char* key);
std::optional<std::int64_t> optionalInt64(const json& j, const char* key);
std::optional<double> optionalNumber(const json& j, const char* key);
std::optional<bool> optionalBoolean(const json& j, const char* key);
std::optional<Date> optionalDate(const json& j, const char* key);

json dateValue(Date date);

// Parses a document from outside (a file, a tool's output), or gives a discarded value when it is not
// JSON or nests arrays and objects deeper than `maxDepth`: nothing real comes near that depth, and a
// document of nothing but brackets would take many times its size in memory.
json parseBounded(std::string_view text, int maxDepth = 64);
// Writes `value` under `key` only when present.
template <class T>
void putOptional(json& j, const char* key, const std::optional<T>& value) {
    if (value) {
        j[key] = *value;
    }
}
void putOptionalDate(json& j, const char* key, const std::optional<Date>& value);

// Enumerations with payload: an object with exactly one member named after a case (`caseNames`);
// members of other names are ignored. Returns the case's name and its value.
std::pair<std::string, const json*> singleCase(const json& j, const std::vector<std::string>& caseNames);

// Decodes a whole list with T's from_json.
template <class T>
std::vector<T> list(const json& j, const char* key) {
    const json& arr = member(j, key);
    if (!arr.is_array()) {
        fail(std::string("Expected an array for ") + key);
    }
    std::vector<T> out;
    out.reserve(arr.size());
    for (const auto& element : arr) {
        out.push_back(element.get<T>());
    }
    return out;
}

} // namespace vz::Json
