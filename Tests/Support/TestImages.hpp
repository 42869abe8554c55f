#pragma once

// Pictures made by the tests with the same libraries the engine reads them with, so that no large
// binary fixture is needed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::test {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width × height × 3, rows top to bottom
};

// A smooth picture with some structure; different seeds give pictures that do not look alike.
RgbImage patternImage(int width, int height, int seed);
// Box-averaged to the new size.
RgbImage resized(const RgbImage& image, int width, int height);
// Turned a quarter clockwise.
RgbImage rotatedClockwise(const RgbImage& image);

std::vector<std::uint8_t> jpegBytes(const RgbImage& image, int quality = 90,
                                    std::optional<int> exifOrientation = std::nullopt);
// Each writer creates the parent folders and returns the path.
std::string writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string writeJpeg(const std::string& path, const RgbImage& image, int quality = 90,
                      std::optional<int> exifOrientation = std::nullopt);
std::string writePng(const std::string& path, const RgbImage& image, bool interlaced = false);
std::string writeTiff(const std::string& path, const RgbImage& image, int orientation = 1);
std::string writeWebp(const std::string& path, const RgbImage& image);
// False when this machine's libheif has no HEVC encoder.
bool writeHeif(const std::string& path, const RgbImage& image, bool withThumbnail);

} // namespace vz::test
