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
// Appends `text` as a JSON string in the very bytes dump() writes for it (UTF-8 kept as it is; the quote,
// the backslash and control characters escaped), for records written often enough that building a tree
// for each costs more than the work they record. False, with nothing appended, when `text` is not valid
// UTF-8: dump() would refuse it or replace bytes, which the caller does as it always did.
bool appendString(std::string& out, std::string_view text);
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

// Reads a stored object member by member, so that one bad member costs only itself. A member that is
// missing keeps its field's value (and is named in `unread` when `missing` says so). One that is null (no
// writer of ours writes null) or does not decode keeps the value too and is named. A list keeps the
// elements that decode and drops the others, and its member is named when it dropped any. Members of
// other names are ignored.
class Members {
public:
    enum class Missing { keepsDefault, isUnread };

    Members(const json& object, std::vector<std::string>& unread, Missing missing = Missing::keepsDefault)
        : object_(object), unread_(unread), missing_(missing) {}

    void whole(const char* key, std::int64_t& field) const;
    void flag(const char* key, bool& field) const;
    void number(const char* key, double& field) const;
    void date(const char* key, Date& field) const;
    // Optional members: missing or null means absent.
    void optionalWhole(const char* key, std::optional<std::int64_t>& field) const;
    void optionalDate(const char* key, std::optional<Date>& field) const;
    void optionalText(const char* key, std::optional<std::string>& field) const;
    void texts(const char* key, std::vector<std::string>& field) const;
    // Elements decoded with T's from_json, each on its own.
    template <class T>
    void list(const char* key, std::vector<T>& field) const {
        custom(key, [&](const json& value) {
            if (!value.is_array()) {
                fail(std::string("Expected a list for \"") + key + "\".");
            }
            std::vector<T> read;
            bool whole = true;
            for (const auto& element : value) {
                try {
                    read.push_back(element.get<T>());
                } catch (const json::exception&) {
                    whole = false;
                }
            }
            field = std::move(read);
            return whole;
        });
    }
    // `decode(value)` for a present member; it returns false when it kept only part of the value. A
    // json::exception it throws leaves the field as it was.
    template <class Decode>
    void custom(const char* key, Decode&& decode) const {
        const auto it = object_.find(key);
        if (it == object_.end()) {
            if (missing_ == Missing::isUnread) {
                name(key);
            }
            return;
        }
        try {
            if (it->is_null() || !decode(*it)) {
                name(key);
            }
        } catch (const json::exception&) {
            name(key);
        }
    }
    // Names `key` as not read (once).
    void name(const char* key) const;

private:
    template <class T, class Read>
    void scalar(const char* key, T& field, Read read) const {
        custom(key, [&](const json& value) {
            field = read(value, key);
            return true;
        });
    }
    template <class T, class Read>
    void optional(const char* key, std::optional<T>& field, Read read) const {
        if (const auto it = object_.find(key); it == object_.end() || it->is_null()) {
            field.reset();
            return;
        }
        scalar(key, field,
               [&](const json& value, const char* what) { return std::optional<T>(read(value, what)); });
    }

    const json& object_;
    std::vector<std::string>& unread_;
    Missing missing_;
};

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
