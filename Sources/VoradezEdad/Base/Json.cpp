/*
 * Reads parsed nlohmann::json values with strict type checks, and writes JSON strings directly.
 * Every failed check goes through fail(), so the DecodingError it throws is caught by anyone
 * catching json::exception. The as* functions check one value. The keyed functions fetch a member
 * with member() or optionalMember(), then pass the key on as the name used in messages. Members
 * builds on these to read records member by member. parseBounded and appendString sit at the input
 * and output edges: a depth check before parsing, and an escaper that skips clean runs eight bytes
 * at a time.
 */
#include "VoradezEdad/Base/Json.hpp"

#include "VoradezEdad/Base/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vz::Json {

void fail(const std::string& message) {
    throw DecodingError(message);
}

namespace {

[[noreturn]] void typeMismatch(const char* expected, const char* what) {
    // Gives sentences such as: Expected a number for "size".
    fail(std::string("Expected ") + expected + " for \"" + what + "\".");
}

} // namespace

const json& member(const json& j, const char* key) {
    if (!j.is_object()) {
        // A null member is still returned here; only optionalMember treats null as missing.
        fail(std::string("Expected an object holding \"") + key + "\".");
    }
    const auto it = j.find(key);
    if (it == j.end()) {
        fail(std::string("No value associated with key \"") + key + "\".");
    }
    return *it;
}

const json* optionalMember(const json& j, const char* key) {
    if (!j.is_object()) {
        fail(std::string("Expected an object holding \"") + key + "\".");
    }
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::string asString(const json& value, const char* what) {
    if (!value.is_string()) {
        typeMismatch("a text", what);
    }
    return value.get_ref<const std::string&>();
}

std::int64_t asInt64(const json& value, const char* what) {
    // Floats (also 1.0) and booleans are no whole numbers here, and neither is anything beyond 64 bits.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            typeMismatch("a whole number within 64 bits", what);
        }
        return static_cast<std::int64_t>(u);
    }
    // is_number_integer is false for floats and booleans, so 1.0 and true are refused.
    if (!value.is_number_integer()) {
        typeMismatch("a whole number", what);
    }
    return value.get<std::int64_t>();
}

std::int32_t asInt32(const json& value, const char* what) {
    const std::int64_t v = asInt64(value, what);
    // The range is checked on the 64-bit value, so 4294967296 fails instead of wrapping to 0.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        typeMismatch("a whole number within 32 bits", what);
    }
    return static_cast<std::int32_t>(v);
}

double asDouble(const json& value, const char* what) {
    // Any number is taken, so 3 reads as 3.0.
    if (!value.is_number()) {
        typeMismatch("a number", what);
    }
    return value.get<double>();
}

bool asBool(const json& value, const char* what) {
    if (!value.is_boolean()) {
        typeMismatch("true or false", what);
    }
    return value.get<bool>();
}

Date asDate(const json& value, const char* what) {
    if (!value.is_string()) {
        typeMismatch("an ISO-8601 date", what);
    }
    // A string not in the accepted form gets its own message, apart from the one for a value that
    // is not a string.
    auto date = Iso8601::parse(value.get_ref<const std::string&>());
    if (!date) {
        fail(std::string("Expected date string to be ISO8601-formatted for \"") + what + "\".");
    }
    return *date;
}

std::vector<std::string> asStringList(const json& value, const char* what) {
    if (!value.is_array()) {
        typeMismatch("a list of texts", what);
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One element that is not a text fails the whole list, and the message names the list's
        // key.
        out.push_back(asString(element, what));
    }
    return out;
}

std::string string(const json& j, const char* key) {
    return asString(member(j, key), key);
}

std::int64_t int64(const json& j, const char* key) {
    return asInt64(member(j, key), key);
}

std::int32_t int32(const json& j, const char* key) {
    return asInt32(member(j, key), key);
}

double number(const json& j, const char* key) {
    return asDouble(member(j, key), key);
}

bool boolean(const json& j, const char* key) {
    return asBool(member(j, key), key);
}

Date date(const json& j, const char* key) {
    return asDate(member(j, key), key);
}

std::vector<std::string> stringList(const json& j, const char* key) {
    return asStringList(member(j, key), key);
}

std::optional<std::string> optionalString(const json& j, const char* key) {
    const json* value = optionalMember(j, key);
    return value ? std::optional(asString(*value, key)) : std::nullopt;
}

std::optional<std::int64_t> optionalInt64(const json& j, const char* key) {
    const json* value = optionalMember(j, key);
    return value ? std::optional(asInt64(*value, key)) : std::nullopt;
}

std::optional<double> optionalNumber(const json& j, const char* key) {
    const json* value = optionalMember(j, key);
    return value ? std::optional(asDouble(*value, key)) : std::nullopt;
}

std::optional<bool> optionalBoolean(const json& j, const char* key) {
    const json* value = optionalMember(j, key);
    return value ? std::optional(asBool(*value, key)) : std::nullopt;
}

std::optional<Date> optionalDate(const json& j, const char* key) {
    const json* value = optionalMember(j, key);
    return value ? std::optional(asDate(*value, key)) : std::nullopt;
}

json dateValue(Date date) {
    return Iso8601::format(date);
}

void putOptionalDate(json& j, const char* key, const std::optional<Date>& value) {
    if (value) {
        j[key] = dateValue(*value);
    }
}

std::pair<std::string, const json*> singleCase(const json& j, const std::vector<std::string>& caseNames) {
    if (!j.is_object()) {
        fail("Expected an object naming one case.");
    }
    std::pair<std::string, const json*> found{std::string(), nullptr};
    int count = 0;
    // Only members named in caseNames are counted; other members are ignored. Finding none, or two
    // such as {"a":1,"b":2} with both named, fails, so `found` is returned only when exactly one
    // matched.
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::find(caseNames.begin(), caseNames.end(), it.key()) != caseNames.end()) {
            found = {it.key(), &it.value()};
            ++count;
        }
    }
    if (count != 1) {
        fail("Invalid number of keys found, expected one.");
    }
    return found;
}

void Members::name(const char* key) const {
    // The linear search keeps each key once, in the order it was first named.
    if (std::find(unread_.begin(), unread_.end(), key) == unread_.end()) {
        unread_.emplace_back(key);
    }
}

void Members::whole(const char* key, std::int64_t& field) const {
    scalar(key, field, asInt64);
}

void Members::flag(const char* key, bool& field) const {
    scalar(key, field, asBool);
}

void Members::number(const char* key, double& field) const {
    scalar(key, field, asDouble);
}

void Members::date(const char* key, Date& field) const {
    scalar(key, field, asDate);
}

void Members::optionalWhole(const char* key, std::optional<std::int64_t>& field) const {
    optional(key, field, asInt64);
}

void Members::optionalDate(const char* key, std::optional<Date>& field) const {
    optional(key, field, asDate);
}

void Members::optionalText(const char* key, std::optional<std::string>& field) const {
    optional(key, field, asString);
}

void Members::texts(const char* key, std::vector<std::string>& field) const {
    // Unlike asStringList, elements that are not texts are dropped and the rest kept. Returning
    // false makes custom() name the member, while the field still takes the strings that read. A
    // value that is not a list throws, so the field keeps what it held.
    custom(key, [&](const json& value) {
        if (!value.is_array()) {
            fail(std::string("Expected a list of texts for \"") + key + "\".");
        }
        std::vector<std::string> read;
        for (const auto& element : value) {
            if (element.is_string()) {
                read.push_back(element.get<std::string>());
            }
        }
        const bool whole = read.size() == value.size();
        field = std::move(read);
        return whole;
    });
}

// Depth is counted only outside strings, so brackets inside texts add nothing. Escape tracking
// stops \" from ending a string early. With maxDepth 64, sixty-five '[' in a row give a discarded
// value before any tree is built.
json parseBounded(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return json(json::value_t::discarded);
            }
        } else if (c == ']' || c == '}') {
            // Stray closers can take depth below zero; json::parse then refuses the text.
            --depth;
        }
    }
    // With exceptions turned off, malformed text gives a discarded value instead of throwing.
    return json::parse(text.begin(), text.end(), nullptr, false);
}

namespace {

// Whether any of eight bytes is a control character, a quote or a backslash (each of the three tests is
// exact for the eight taken together).
bool needsEscape(const char* eight) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    // memcpy reads the eight bytes whatever their alignment.
    std::memcpy(&word, eight, sizeof word);
    const auto hasZero = [](std::uint64_t v) {
        // Subtracting 1 from each byte borrows into a byte's top bit only when that byte was zero.
        // ~v keeps that bit only where the byte's top bit was clear before.
        return ((v - ones) & ~v & highs) != 0;
    };
    // The same test against 0x20 in every byte finds any byte below 0x20; bytes of 0x80 and up
    // have their top bit set and are cleared by ~word. XOR with a repeated quote or backslash
    // turns each matching byte to zero for hasZero.
    const bool control = ((word - ones * 0x20) & ~word & highs) != 0;
    return control || hasZero(word ^ (ones * '"')) || hasZero(word ^ (ones * '\\'));
}

} // namespace

bool appendString(std::string& out, std::string_view text) {
    // Validity is checked first, so a false return leaves `out` untouched.
    if (!Text::isValidUtf8(text)) {
        return false;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0; // the start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Eight bytes that need no escape are passed over at once.
        while (i + 8 <= text.size() && !needsEscape(text.data() + i)) {
            i += 8;
        }
        // The skip can reach the very end. Nothing is left to test then, and the final append
        // copies the rest.
        if (i == text.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and up pass through unchanged, keeping UTF-8 sequences as written.
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        // Flushes the run of plain bytes before this one; moving `plain` past this byte keeps it
        // out of the next flush.
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    // Copies what followed the last escape, or the whole text when nothing needed one.
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
    return true;
}

} // namespace vz::Json
