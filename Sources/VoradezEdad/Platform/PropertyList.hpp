#pragma once

#include "VoradezEdad/Base/Dates.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::PropertyList {

// Limits far above any real property list (an application's Info.plist has a few hundred objects and
// is rarely nested ten deep), and far below what would exhaust memory or the stack.
inline constexpr std::int64_t maxFileBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t maxObjects = 100'000;                // every reference counts, shared or not
inline constexpr int maxDepth = 64;                                // containers inside containers
inline constexpr std::int64_t maxExpandedBytes = 32 * 1024 * 1024; // texts and data, per reference

// One value of a property list. A dictionary keeps its keys in document order, `keys[i]` naming
// `items[i]`; an array keeps its elements in `items`.
struct Value {
    enum class Type { boolean, integer, real, string, date, data, array, dictionary, other };

    Type type = Type::other;
    bool flag = false;
    std::uint64_t integer = 0;
    double real = 0;
    std::string text;                // strings, as UTF-8
    Date date{};                     // dates
    std::vector<std::uint8_t> bytes; // data
    std::vector<Value> items;        // array elements, dictionary values
    std::vector<std::string> keys;   // dictionary keys

    bool isDictionary() const noexcept { return type == Type::dictionary; }
    // In a dictionary: the value of the first entry named `key`; null when there is none.
    const Value* find(std::string_view key) const noexcept;
    // In a dictionary: the entry's text, flag or date when the entry exists with that type.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<Date> dateValue(std::string_view key) const;
};

// True when the bytes may be handed to the property-list parser: a binary list ("bplist00") whose
// trailer, offset table and objects are all in bounds, whose dictionary keys are texts without
// U+0000, and whose tree, counting every reference to a shared object again, stays within the limits
// above; or an XML document within the same depth and object limits, without U+0000. Bounded work and
// memory, no recursion.
bool acceptable(std::string_view bytes) noexcept;

// The property list in the bytes (binary or XML); absent when they are refused or do not parse.
std::optional<Value> parse(std::string_view bytes) noexcept;

// The property list in a regular file of at most `maxFileBytes`; absent when the file cannot be
// read, is no regular file, is larger, or its bytes are refused or do not parse.
std::optional<Value> read(const std::string& path) noexcept;

} // namespace vz::PropertyList
