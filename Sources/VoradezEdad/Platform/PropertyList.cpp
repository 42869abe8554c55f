/*
 * Checks property-list bytes before the plist library may see them, then copies the library's tree
 * into `Value`. `read` takes a bounded file, `parse` calls `acceptable`, and only bytes it passes
 * go to `plist_from_memory` and then to `convert`. A binary list is checked by `BinaryCheck`,
 * which walks the object graph with its own stack and counts every reference, every level and
 * every expanded byte. An XML list is checked for U+0000 and then walked by pugixml to count its
 * elements and depth. `Value`'s lookups scan the dictionary keys in order.
 */
#include "VoradezEdad/Platform/PropertyList.hpp"

#include "VoradezEdad/Platform/FileReader.hpp"

#include <plist/plist.h>
#include <pugixml.hpp>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vz::PropertyList {

namespace {

// The parser copies a shared object once for every reference to it, recurses once per level and
// asserts on keys holding U+0000, so nothing reaches it before this pass has bounded all of that.

constexpr std::string_view binaryMagic = "bplist00";
// The trailer holds, from its byte 6: the offset width, the reference width, the object count, the
// top object's index and where the offset table starts.
constexpr std::size_t trailerSize = 32;

// Reads `count` bytes, most significant first: 0x01 0x02 gives 258. More than 8 bytes would push
// the high ones out, so callers pass widths from 1 to 8.
std::uint64_t bigEndian(const unsigned char* at, std::size_t count) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Offsets and references may be any whole number of bytes from 1 to 8: writers pick the fewest that
// hold the largest value, so 3-, 5-, 6- and 7-byte tables are as valid as the powers of two.
bool isWidthUpTo8(unsigned size) noexcept {
    return size >= 1 && size <= 8;
}

// Validates a binary list in a single pass: it reads the trailer, checks the table's bounds, then
// visits objects from the top one until none are pending or a limit is hit.
class BinaryCheck {
public:
    explicit BinaryCheck(std::string_view bytes) noexcept
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    // Needs the magic, the trailer and at least one marker byte: at least 41 bytes.
    bool run() {
        if (size_ < binaryMagic.size() + trailerSize + 1) {
            return false;
        }
        const unsigned char* trailer = data_ + size_ - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        // The offset table must end before the trailer. With 10 objects and 2-byte offsets, at
        // least 20 bytes must lie between `tableOffset_` and `tableEnd`; this is what lets `visit`
        // read any entry below `objectCount_`.
        const std::uint64_t tableEnd = size_ - trailerSize;
        if (!isWidthUpTo8(offsetSize_) || !isWidthUpTo8(refSize_) || objectCount_ == 0 ||
            top >= objectCount_ || tableOffset_ < binaryMagic.size() || tableOffset_ > tableEnd ||
            objectCount_ > (tableEnd - tableOffset_) / offsetSize_) {
            return false;
        }
        // The top object starts at depth 1 and is not a key. Each pop counts as one object, so an
        // object referenced three times is counted three times.
        std::vector<Pending> stack{{top, 1, false}};
        std::int64_t visited = 0;
        while (!stack.empty()) {
            const Pending next = stack.back();
            stack.pop_back();
            if (++visited > maxObjects || !visit(next, stack, visited)) {
                return false;
            }
        }
        return true;
    }

private:
    // One object still to check: its index in the offset table, its nesting level, and whether it
    // sits in a dictionary's key half.
    struct Pending {
        std::uint64_t index;
        int depth;
        bool isKey;
    };

    // Reads a length that follows a marker whose low nibble is 0xF: an integer object of 1 to 8 bytes.
    bool length(std::uint64_t& at, unsigned info, std::uint64_t& out) const noexcept {
        // Markers below 0xF carry the length in their low nibble.
        if (info != 0xF) {
            out = info;
            return true;
        }
        // The length must be an integer marker (0x1) that starts before the offset table, with a
        // width exponent of 0 to 3: 1, 2, 4 or 8 bytes.
        if (at >= tableOffset_ || (data_[at] >> 4) != 0x1 || (data_[at] & 0xF) > 3) {
            return false;
        }
        // A marker 0x12 gives 1 << 2 = 4 bytes of length.
        const std::uint64_t count = 1u << (data_[at] & 0xF);
        ++at;
        if (tableOffset_ - at < count) {
            return false;
        }
        out = bigEndian(data_ + at, count);
        at += count;
        return true;
    }

    // Callers keep `at` at or below `tableOffset_`, so the subtraction cannot wrap: an object
    // starts before the table, and `length` checks what it consumes.
    bool fits(std::uint64_t at, std::uint64_t count) const noexcept { return count <= tableOffset_ - at; }

    // The total runs over the whole walk, so a text referenced 1,000 times adds its size 1,000
    // times.
    bool expand(std::uint64_t count) noexcept {
        expanded_ += count;
        return expanded_ <= static_cast<std::uint64_t>(maxExpandedBytes);
    }

    // Queues `refs` references stored at `at`. Each is counted when its turn comes; a container that
    // would exceed the limit is refused before its references are held.
    bool references(std::uint64_t at, std::uint64_t refs, int depth, bool keysFirst,
                    std::vector<Pending>& stack, std::int64_t visited) const {
        // The objects already visited plus those still queued, plus these `refs`, must stay within
        // `maxObjects`. With 99,990 visited, 5 queued and 10 refs, only 5 remain, so the container
        // is refused.
        const auto used = static_cast<std::uint64_t>(visited) + stack.size();
        const auto limit = static_cast<std::uint64_t>(maxObjects);
        if (used > limit || refs > limit - used) {
            return false;
        }
        for (std::uint64_t i = 0; i < refs; ++i) {
            // The caller has already checked that all `refs` fit before the offset table. Each
            // index must still name an existing object.
            const std::uint64_t index = bigEndian(data_ + at + i * refSize_, refSize_);
            if (index >= objectCount_) {
                return false;
            }
            // A dictionary passes `2 * count` references, keys first, so index `i` below `count`
            // is a key.
            stack.push_back({index, depth, keysFirst && i < refs / 2});
        }
        return true;
    }

    bool visit(const Pending& pending, std::vector<Pending>& stack, std::int64_t visited) {
        // `pending.index` is below `objectCount_`, so this entry lies inside the table that `run`
        // bounded.
        const std::uint64_t offset =
            bigEndian(data_ + tableOffset_ + pending.index * offsetSize_, offsetSize_);
        // An object must lie after the magic and before the offset table, so marker and payload
        // reads stay inside the body.
        if (offset < binaryMagic.size() || offset >= tableOffset_) {
            return false;
        }
        const unsigned marker = data_[offset];
        const unsigned type = marker >> 4;
        const unsigned info = marker & 0xF;
        std::uint64_t at = offset + 1;
        std::uint64_t count = 0;
        if (pending.isKey && type != 0x5 && type != 0x6) {
            return false; // keys are texts
        }
        switch (type) {
        case 0x0: // false, true; null and fill are not property-list values
            return marker == 0x08 || marker == 0x09;
        case 0x1: // integer of 1 to 16 bytes
            // Nibble 0 to 4 gives 1, 2, 4, 8 or 16 bytes.
            return info <= 4 && fits(at, std::uint64_t{1} << info);
        case 0x2: // real of 4 or 8 bytes
            return (info == 2 || info == 3) && fits(at, std::uint64_t{1} << info);
        case 0x3: // date
            // Only marker 0x33 is a date: 8 bytes.
            return marker == 0x33 && fits(at, 8);
        case 0x4: // data
            return length(at, info, count) && fits(at, count) && expand(count);
        case 0x5: { // ASCII text
            if (!length(at, info, count) || !fits(at, count) || !expand(count)) {
                return false;
            }
            return !pending.isKey || std::memchr(data_ + at, 0, count) == nullptr;
        }
        case 0x6: // UTF-16 text
            // `count` is in 16-bit units, so it needs twice as many bytes. A unit can become up to
            // 3 bytes of UTF-8, so 3 per unit is charged.
            return length(at, info, count) && count <= (tableOffset_ - at) / 2 && expand(count * 3) &&
                   validUtf16(at, count, pending.isKey);
        case 0xA: // array
            // A container may sit at most at `maxDepth`; its children are queued one level deeper.
            if (!length(at, info, count) || pending.depth > maxDepth ||
                count > (tableOffset_ - at) / refSize_) {
                return false;
            }
            return references(at, count, pending.depth + 1, false, stack, visited);
        case 0xD: // dictionary: the key references, then the value references
            if (!length(at, info, count) || pending.depth > maxDepth ||
                count > (tableOffset_ - at) / refSize_ / 2) {
                return false;
            }
            return references(at, 2 * count, pending.depth + 1, true, stack, visited);
        default: // sets, identifiers and unassigned markers are nothing a property list we read holds
            return false;
        }
    }

    // Surrogates must come in pairs: D83D DE00 passes, a lone DE00 fails, and a high unit at the
    // end fails. In keys, unit 0 also fails.
    bool validUtf16(std::uint64_t at, std::uint64_t units, bool isKey) const noexcept {
        bool expectLow = false;
        for (std::uint64_t i = 0; i < units; ++i) {
            const auto unit = static_cast<unsigned>(bigEndian(data_ + at + 2 * i, 2));
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (low != expectLow || (isKey && unit == 0)) {
                return false;
            }
            expectLow = high;
        }
        return !expectLow;
    }

    const unsigned char* data_;
    std::uint64_t size_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t expanded_ = 0;
};

// A character reference to U+0000 ("&#0;", "&#x000;") would put the character into a key.
bool refersToNul(std::string_view text) noexcept {
    // Each "&#" is tried: an optional x, then a run of hex digits that are all '0', then ';'.
    // "&#0;" and "&#x000;" match; "&#;" and "&#10;" do not.
    for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        i += hex ? 1 : 0;
        const std::size_t digitsStart = i;
        bool allZero = true;
        while (i < text.size() && (std::isxdigit(static_cast<unsigned char>(text[i])) != 0)) {
            allZero = allZero && text[i] == '0';
            ++i;
        }
        if (i > digitsStart && allZero && i < text.size() && text[i] == ';') {
            return true;
        }
    }
    return false;
}

bool acceptableXml(std::string_view bytes) {
    // A raw NUL byte is refused here, before any parse.
    if (bytes.find('\0') != std::string_view::npos || refersToNul(bytes)) {
        return false;
    }
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size(), pugi::parse_minimal, pugi::encoding_utf8)) {
        return false;
    }
    // Depth 0 is the document element; the containers count from 1, as in a binary list, and their keys
    // and values sit one level further in.
    struct Limits : pugi::xml_tree_walker {
        std::int64_t elements = 0;
        bool within = true;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element) {
                return true;
            }
            const std::string_view name = node.name();
            const bool container = name == "array" || name == "dict";
            // Every element counts toward `maxObjects`. Containers may sit at most at `maxDepth`,
            // and leaf elements one level below that.
            if (++elements > maxObjects || depth() > maxDepth + 1 || (container && depth() > maxDepth)) {
                within = false;
                return false;
            }
            return true;
        }
    } limits;
    // The walk stops at the first element that returns false, and `within` records why.
    document.traverse(limits);
    return limits.within;
}

// Seconds between the Unix epoch and the property-list epoch (2001-01-01).
constexpr std::int64_t plistEpochOffset = 978'307'200;

// Recurses once per level, with the root at depth 1; `acceptable` has already bounded the depth.
// Node types not handled here, and nodes past the guard, come back as `Type::other`.
Value convert(plist_t node, int depth) {
    Value value;
    if (node == nullptr || depth > maxDepth + 1) {
        return value;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        value.type = Value::Type::boolean;
        value.flag = flag != 0;
        break;
    }
    case PLIST_UINT:
        value.type = Value::Type::integer;
        plist_get_uint_val(node, &value.integer);
        break;
    case PLIST_REAL:
        value.type = Value::Type::real;
        plist_get_real_val(node, &value.real);
        break;
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* chars = plist_get_string_ptr(node, &length);
        value.type = Value::Type::string;
        // The length is kept, so the text is copied in full even when it holds NUL bytes.
        value.text = chars ? std::string(chars, length) : std::string();
        break;
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        value.type = Value::Type::date;
        // The stored seconds count from 2001: a value of 0 becomes 978,307,200 seconds after the
        // Unix epoch.
        value.date =
            Date{std::chrono::seconds{plistEpochOffset + seconds} + std::chrono::microseconds{micros}};
        break;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        value.type = Value::Type::data;
        if (bytes) {
            value.bytes.assign(bytes, bytes + length);
        }
        break;
    }
    case PLIST_ARRAY: {
        value.type = Value::Type::array;
        const std::uint32_t count = plist_array_get_size(node);
        value.items.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            value.items.push_back(convert(plist_array_get_item(node, i), depth + 1));
        }
        break;
    }
    case PLIST_DICT: {
        value.type = Value::Type::dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // The iterator is freed on every way out of this case.
        const std::unique_ptr<void, decltype(&std::free)> iteratorHolder(iterator, &std::free);
        while (iterator) {
            char* key = nullptr;
            plist_t item = nullptr;
            // A null key ends the loop. Each key is copied into `keys` and then freed, keeping
            // `keys` and `items` the same length.
            plist_dict_next_item(node, iterator, &key, &item);
            if (!key) {
                break;
            }
            const std::unique_ptr<char, decltype(&std::free)> keyHolder(key, &std::free);
            value.keys.emplace_back(key);
            value.items.push_back(convert(item, depth + 1));
        }
        break;
    }
    default:
        break;
    }
    return value;
}

} // namespace

// Scans in document order, so with duplicate keys the first one wins. The scan stops at the
// shorter of `keys` and `items`.
const Value* Value::find(std::string_view key) const noexcept {
    if (type != Type::dictionary) {
        return nullptr;
    }
    for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i) {
        if (keys[i] == key) {
            return &items[i];
        }
    }
    return nullptr;
}

// Absent when the key is missing or holds another type.
std::optional<std::string> Value::string(std::string_view key) const {
    const Value* found = find(key);
    return found && found->type == Type::string ? std::optional<std::string>(found->text) : std::nullopt;
}

std::optional<bool> Value::boolean(std::string_view key) const {
    const Value* found = find(key);
    return found && found->type == Type::boolean ? std::optional<bool>(found->flag) : std::nullopt;
}

std::optional<Date> Value::dateValue(std::string_view key) const {
    const Value* found = find(key);
    return found && found->type == Type::date ? std::optional<Date>(found->date) : std::nullopt;
}

bool acceptable(std::string_view bytes) noexcept {
    try {
        // Empty input and input over `maxFileBytes` are refused before any work. The size limit
        // also keeps the `uint32_t` cast in `parse` exact.
        if (bytes.empty() || bytes.size() > static_cast<std::size_t>(maxFileBytes)) {
            return false;
        }
        // The parser takes every document that starts with this magic for a binary one.
        if (bytes.substr(0, binaryMagic.size()) == binaryMagic) {
            return BinaryCheck(bytes).run();
        }
        return acceptableXml(bytes);
    } catch (...) {
        return false; // out of memory
    }
}

std::optional<Value> parse(std::string_view bytes) noexcept {
    if (!acceptable(bytes)) {
        return std::nullopt;
    }
    try {
        plist_t raw = nullptr;
        // The library decides on its own whether the bytes are binary or XML, the same way the
        // magic test in `acceptable` does.
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
        // The library's tree is freed on every return, including after `convert` throws.
        const std::unique_ptr<void, decltype(&plist_free)> root(raw, &plist_free);
        if (!raw) {
            return std::nullopt;
        }
        return convert(raw, 1);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Value> read(const std::string& path) noexcept {
    // `readText` stops at `maxFileBytes`, so an oversized file never reaches `parse`.
    const auto bytes = FileReader::readText(path, maxFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    return parse(*bytes);
}

} // namespace vz::PropertyList
