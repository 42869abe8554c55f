#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vz::ExifOrientation {

// Reads the one EXIF tag the photo scanner needs, the orientation (0x0112), without a general EXIF
// library. 1 is upright; 2…8 are the mirrored and turned forms. Absent when there is no valid tag.

// From an EXIF block: the TIFF structure ("II*\0" or "MM\0*" and its first directory), optionally
// preceded by "Exif\0\0" as JPEG and some WebP files store it.
std::optional<int> fromExif(std::span<const std::uint8_t> data) noexcept;

// From a JPEG file: the first EXIF segment (APP1) before the image data.
std::optional<int> fromJpeg(std::span<const std::uint8_t> jpeg) noexcept;

} // namespace vz::ExifOrientation
