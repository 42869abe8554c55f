/*
 * Finds the EXIF orientation value without a general parser. `fromJpeg` walks JPEG segments by
 * their markers until it reaches an APP1 segment that starts with the Exif header, then hands that
 * payload to `fromExif`. `fromExif` reads the TIFF byte-order mark and magic number, then scans
 * only the first directory for the orientation tag. Every read is bounds-checked first, and
 * malformed input gives nullopt.
 */
#include "VoradezEdad/Platform/ExifOrientation.hpp"

#include <cstring>

namespace vz::ExifOrientation {

namespace {

// TIFF tag number for orientation, and TIFF field type 3, an unsigned 16-bit SHORT.
constexpr std::uint16_t orientationTag = 0x0112;
constexpr std::uint16_t shortType = 3;

// Reads integers in the byte order the TIFF header named. Callers check `has` before calling `u16`
// or `u32`. `has` compares `count` against `size - at` only after checking `at <= size`, so `at +
// count` is never computed and cannot overflow.
struct Reader {
    std::span<const std::uint8_t> data;
    bool little = true;

    bool has(std::size_t at, std::size_t count) const noexcept {
        return at <= data.size() && count <= data.size() - at;
    }
    std::uint16_t u16(std::size_t at) const noexcept {
        return little ? static_cast<std::uint16_t>(data[at] | data[at + 1] << 8)
                      : static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const noexcept {
        return little ? static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                            static_cast<std::uint32_t>(data[at + 2]) << 16 |
                            static_cast<std::uint32_t>(data[at + 3]) << 24
                      : static_cast<std::uint32_t>(data[at]) << 24 |
                            static_cast<std::uint32_t>(data[at + 1]) << 16 |
                            static_cast<std::uint32_t>(data[at + 2]) << 8 |
                            static_cast<std::uint32_t>(data[at + 3]);
    }
};

} // namespace

std::optional<int> fromExif(std::span<const std::uint8_t> data) noexcept {
    static constexpr std::uint8_t exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    if (data.size() >= sizeof exifHeader && std::memcmp(data.data(), exifHeader, sizeof exifHeader) == 0) {
        data = data.subspan(sizeof exifHeader);
    }
    if (data.size() < 8) {
        return std::nullopt;
    }
    Reader reader{data};
    if (data[0] == 'I' && data[1] == 'I') {
        reader.little = true;
    } else if (data[0] == 'M' && data[1] == 'M') {
        reader.little = false;
    } else {
        return std::nullopt;
    }
    // 42 is the TIFF magic number, read in the byte order just chosen.
    if (reader.u16(2) != 42) {
        return std::nullopt;
    }
    // The offset of the first directory counts from the start of the TIFF header, which is after
    // any stripped "Exif" prefix.
    const std::size_t directory = reader.u32(4);
    if (!reader.has(directory, 2)) {
        return std::nullopt;
    }
    const std::size_t count = reader.u16(directory);
    for (std::size_t i = 0; i < count; ++i) {
        // Each entry is 12 bytes (tag, type, count, value), after a 2-byte entry count; for
        // example, entry 3 starts at directory + 38.
        const std::size_t entry = directory + 2 + i * 12;
        if (!reader.has(entry, 12)) {
            return std::nullopt;
        }
        if (reader.u16(entry) != orientationTag) {
            continue;
        }
        // An orientation entry of the wrong type, or with no values, ends the search instead of
        // being passed over.
        if (reader.u16(entry + 2) != shortType || reader.u32(entry + 4) < 1) {
            return std::nullopt;
        }
        // A single SHORT value sits in the first two bytes of the entry's value field.
        const int value = reader.u16(entry + 8);
        return value >= 1 && value <= 8 ? std::optional<int>(value) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> fromJpeg(std::span<const std::uint8_t> jpeg) noexcept {
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    // Requires four bytes, for the marker and the length, before reading either.
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) { // image data or end: no EXIF comes later
            return std::nullopt;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { // markers without a length
            at += 2;
            continue;
        }
        // The big-endian length counts its own two bytes; for example, FF E1 00 10 carries 14
        // payload bytes starting at at + 4.
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) {
            return std::nullopt;
        }
        const auto payload = jpeg.subspan(at + 4, length - 2);
        // The payload still begins with "Exif\0\0", which `fromExif` skips.
        if (marker == 0xE1 && payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
            return fromExif(payload);
        }
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace vz::ExifOrientation
