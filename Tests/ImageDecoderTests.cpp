/*
 * Tests the image helpers: reading the EXIF orientation from raw EXIF or TIFF bytes and from JPEG
 * data, applying the eight EXIF orientations to a tiny grey image, area-averaging resize, and
 * building thumbnails from JPEG, TIFF and HEIF files. The file-based tests write images with the
 * test support helpers inside a test::TestHome and call ImageDecoder::thumbnail with 64. They then
 * check two things: the thumbnail's size, and the original pixel size reported beside it. The HEIF
 * test also reads a decode counter before and after the call, to show that one thumbnail costs
 * exactly one decode.
 */
#include "Support/TestHome.hpp"
#include "Support/TestImages.hpp"
#include "VoradezEdad/Platform/ExifOrientation.hpp"
#include "VoradezEdad/Platform/ImageDecoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vz {
namespace {

using ImageDecoder::GreyImage;

// Each case pairs the raw bytes handed to fromExif with the orientation it must report; nullopt
// marks input the parser has to reject.
TEST(ExifOrientation, ReadsTheTagInEitherByteOrder) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> data;
        std::optional<int> expected;
    };
    // The cases cover both TIFF byte orders, data with and without the leading Exif header, a tag
    // found after another directory entry, and input that is cut short, points past its end, holds
    // an out-of-range value, lacks the tag or lacks a TIFF header.
    const Case cases[] = {
        {"big-endian with Exif header",
         {'E', 'x', 'i',  'f',  0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
          0,   1,   0x01, 0x12, 0, 3, 0,   0,   0, 1,  0, 6, 0, 0},
         6},
        {"little-endian, bare TIFF, after another tag",
         {'I', 'I', 42, 0, 8, 0,    0,    0, 2, 0, 0x0F, 0x01, 2, 0, 1, 0, 0,
          0,   0,   0,  0, 0, 0x12, 0x01, 3, 0, 1, 0,    0,    0, 8, 0, 0, 0},
         8},
        {"value out of range",
         {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0},
         std::nullopt},
        {"no orientation tag",
         {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x0F, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0},
         std::nullopt},
        {"cut short", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12}, std::nullopt},
        {"directory beyond the end", {'M', 'M', 0, 42, 0xFF, 0, 0, 8}, std::nullopt},
        {"not TIFF", {'X', 'X', 0, 42, 0, 0, 0, 8}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExifOrientation::fromExif(c.data), c.expected) << c.name;
    }
}

// The image encoded with a trailing 3 must report orientation 3 from its EXIF segment, the same
// image encoded without it must report none, and bytes that are not a JPEG at all give nullopt.
TEST(ExifOrientation, FindsTheExifSegmentOfAJpeg) {
    const auto image = test::patternImage(32, 32, 1);
    EXPECT_EQ(ExifOrientation::fromJpeg(test::jpegBytes(image, 80, 3)), 3);
    EXPECT_EQ(ExifOrientation::fromJpeg(test::jpegBytes(image, 80)), std::nullopt);
    const std::vector<std::uint8_t> notJpeg{1, 2, 3, 4, 5};
    EXPECT_EQ(ExifOrientation::fromJpeg(notJpeg), std::nullopt);
}

// Orientations 5 to 8 swap the axes, so their results are 2 wide. For 6, the first column read
// bottom to top, d then a, becomes the first row, which gives daebfc. Orientations 0 and 9 lie
// outside 1 to 8 and leave the image as stored.
TEST(ImageDecoder, OrientationsTurnAndMirrorAsExifDefines) {
    // Stored 3 × 2:  a b c / d e f
    const GreyImage stored{3, 2, {'a', 'b', 'c', 'd', 'e', 'f'}};
    struct Case {
        int orientation;
        int width;
        std::string pixels; // as seen, rows top to bottom
    };
    const Case cases[] = {
        {1, 3, "abcdef"}, {2, 3, "cbafed"}, {3, 3, "fedcba"}, {4, 3, "defabc"}, {5, 2, "adbecf"},
        {6, 2, "daebfc"}, {7, 2, "fcebda"}, {8, 2, "cfbead"}, {0, 3, "abcdef"}, {9, 3, "abcdef"},
    };
    for (const Case& c : cases) {
        // The width is checked beside the pixel string because the same six characters could also
        // form a 3×2 or a 2×3 picture; width and pixel count together fix the height.
        const GreyImage seen = ImageDecoder::oriented(stored, c.orientation);
        EXPECT_EQ(seen.width, c.width) << c.orientation;
        EXPECT_EQ(std::string(seen.pixels.begin(), seen.pixels.end()), c.pixels) << c.orientation;
    }
}

// Each output pixel is the mean of the source area it covers, with partly covered pixels weighted
// by the covered fraction. For the square, (0 + 100 + 200 + 100) / 4 = 100.
TEST(ImageDecoder, AreaResizeAveragesTheCoveredArea) {
    const GreyImage square{2, 2, {0, 100, 200, 100}};
    EXPECT_EQ(ImageDecoder::areaResize(square, 1, 1).pixels, std::vector<std::uint8_t>{100});
    const GreyImage row{3, 1, {0, 90, 180}};
    // Each half covers one and a half pixels: (0 + 45) / 1.5 = 30 and (45 + 180) / 1.5 = 150.
    EXPECT_EQ(ImageDecoder::areaResize(row, 2, 1).pixels, (std::vector<std::uint8_t>{30, 150}));
    const GreyImage one{1, 1, {77}};
    // Enlarging a single pixel to 9×8 must repeat its value in all 72 output pixels.
    EXPECT_EQ(ImageDecoder::areaResize(one, 9, 8).pixels, std::vector<std::uint8_t>(72, 77));
}

// The expected sizes match the strongest reduction among 1/8 and 1/4 that keeps the shorter side
// at 64 or more. 1024×768 at 1/8 is 128×96. 400×300 at 1/8 would be 50×37, so 1/4 gives 100×75. At
// 40×30 the picture is already under 64 and is kept as it is. pixelWidth and pixelHeight always
// report the source size.
TEST(ImageDecoder, JpegThumbnailIsScaledDownButKeepsTheMinimumSide) {
    test::TestHome home;
    struct Case {
        int width;
        int height;
        int thumbnailWidth;
        int thumbnailHeight;
    };
    const Case cases[] = {
        {1024, 768, 128, 96}, // 1/8
        {400, 300, 100, 75},  // 1/4: 1/8 would leave 50 pixels
        {40, 30, 40, 30},     // smaller than the minimum: as it is
    };
    for (const Case& c : cases) {
        // Every round writes to the same t.jpg, replacing the previous round's picture.
        const std::string path =
            test::writeJpeg(home.path("t.jpg"), test::patternImage(c.width, c.height, 2), 85);
        const auto thumbnail = ImageDecoder::thumbnail(path, 64);
        ASSERT_TRUE(thumbnail.has_value());
        EXPECT_EQ(thumbnail->image.width, c.thumbnailWidth);
        EXPECT_EQ(thumbnail->image.height, c.thumbnailHeight);
        EXPECT_EQ(thumbnail->pixelWidth, c.width);
        EXPECT_EQ(thumbnail->pixelHeight, c.height);
    }
}

// A TIFF tagged with orientation 6 must thumbnail to exactly what an untagged TIFF holding the
// clockwise-turned pixels gives. pixelWidth must still be 160, the stored width, not the 120 of
// the turned picture.
TEST(ImageDecoder, TiffOrientationIsApplied) {
    test::TestHome home;
    const auto stored = test::patternImage(160, 120, 3);
    const auto tagged = ImageDecoder::thumbnail(test::writeTiff(home.path("tagged.tif"), stored, 6), 64);
    const auto twin =
        ImageDecoder::thumbnail(test::writeTiff(home.path("twin.tif"), test::rotatedClockwise(stored)), 64);
    // Both thumbnails must exist before the dereferences below.
    ASSERT_TRUE(tagged && twin);
    EXPECT_EQ(tagged->image.width, twin->image.width);
    EXPECT_EQ(tagged->image, twin->image);
    EXPECT_EQ(tagged->pixelWidth, 160);
}

// Without an embedded thumbnail the 640×480 primary image is scaled and the expected width is 64.
// With one, the expected width is 80, the embedded picture's. In both cases pixelWidth reports the
// primary image's 640.
TEST(ImageDecoder, AHeifPictureIsDecodedOnce) {
    test::TestHome home;
    struct Case {
        bool withThumbnail; // then the embedded thumbnail is the picture decoded
        int thumbnailWidth;
    };
    const Case cases[] = {{false, 64}, {true, 80}};
    for (const Case& c : cases) {
        const std::string path = home.path(c.withThumbnail ? "thumb.heic" : "plain.heic");
        // When no HEVC encoder is available the test is skipped rather than failed; GTEST_SKIP
        // leaves the whole test body, so the other case does not run either.
        if (!test::writeHeif(path, test::patternImage(640, 480, 6), c.withThumbnail)) {
            GTEST_SKIP() << "libheif has no HEVC encoder here";
        }
        // The counter is a running total over the process, so only the difference across the call
        // is meaningful.
        const std::uint64_t before = ImageDecoder::heifDecodesForTesting();
        const auto thumbnail = ImageDecoder::thumbnail(path, 64);
        ASSERT_TRUE(thumbnail.has_value()) << c.withThumbnail;
        EXPECT_EQ(ImageDecoder::heifDecodesForTesting() - before, 1u) << c.withThumbnail;
        EXPECT_EQ(thumbnail->image.width, c.thumbnailWidth) << c.withThumbnail;
        EXPECT_EQ(thumbnail->pixelWidth, 640) << c.withThumbnail;
    }
}

} // namespace
} // namespace vz
