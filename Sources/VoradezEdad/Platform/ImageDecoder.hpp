#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::ImageDecoder {

// Small grey pictures of photos for comparing them, made without decoding a photo at full size
// where the format allows (JPEG at 1/2, 1/4 or 1/8 scale, WebP scaled while decoding, HEIF from its
// embedded thumbnail).

// An 8-bit grey picture, rows top to bottom.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width × height

    bool operator==(const GreyImage&) const = default;
};

struct Thumbnail {
    GreyImage image;             // upright: the image's orientation is applied
    std::int64_t pixelWidth = 0; // of the full image, from its header
    std::int64_t pixelHeight = 0;

    bool operator==(const Thumbnail&) const = default;
};

// A grey thumbnail of the first image of a JPEG, PNG, HEIF, TIFF or WebP file (told apart by their
// content, not by the name), with at least `minLongSide` pixels on its longer side unless the image
// itself is smaller. Transparent parts count as black. Absent when the file is no such image or
// cannot be decoded. Safe on any thread.
std::optional<Thumbnail> thumbnail(const std::string& path, int minLongSide = 64);

// Resamples by averaging, for each target pixel, the source area it covers.
GreyImage areaResize(const GreyImage& image, int width, int height);

// The picture as an EXIF orientation (1…8) says it is to be seen; other values change nothing.
GreyImage oriented(const GreyImage& image, int orientation);

// How many HEIF pictures (a file's picture or its embedded thumbnail) this process has decoded; tests
// compare it before and after a call.
std::uint64_t heifDecodesForTesting() noexcept;

} // namespace vz::ImageDecoder
