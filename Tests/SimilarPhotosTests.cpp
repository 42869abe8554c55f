/*
 * Tests the similar-photo scanner at three levels: the 64-bit difference hash built from an 8-row
 * by 9-column grey grid, the grouping and keeper choice over in-memory Photo values, and whole
 * scans of a TestHome tree of real image files. The pure tests build Photo records with the photo
 * helper and call differenceHash, group and items directly. The file tests write images with the
 * test image helpers and check their premise with hashOf and distance. They then run scan through
 * a context from contextFor. The grouping cases show that six differing bits are still alike and
 * seven are not.
 */
#include "Support/TestHome.hpp"
#include "Support/TestImages.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Scanning/Scanners/SimilarPhotosScanner.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <set>
#include <string>
#include <vector>

namespace vz {
namespace {

using Photo = SimilarPhotosScanner::Photo;
using Group = SimilarPhotosScanner::Group;

// Builds a scan context over the test home with default settings and the fixed test clock; the
// cancellation check defaults to one that never cancels, and the cancellation test passes its own
// counting check instead.
ScanContext contextFor(
    const test::TestHome& home, std::function<bool()> cancelled = [] { return false; }) {
    return ScanContext{home.paths(), AppConfig{}, test::fixedNow(), std::move(cancelled), nullptr, nullptr};
}

// Hamming distance between two hashes, the count of differing bits: 0 and 0x3F differ in 6.
int distance(std::uint64_t a, std::uint64_t b) {
    return std::popcount(a ^ b);
}

// Keeps only the hash half of dHash's pair; a missing hash fails the expectation with the path and
// yields 0 so the calling test can run on.
std::uint64_t hashOf(const std::string& path) {
    const auto hash = SimilarPhotosScanner::dHash(path);
    EXPECT_TRUE(hash.has_value()) << path;
    return hash ? hash->first : 0;
}

// Pixels and size default to the same values for every photo, so unless a case sets them the
// keeper is decided by the order found.
Photo photo(const std::string& name, std::uint64_t hash, std::int64_t pixels = 100,
            std::int64_t size = 1000) {
    return Photo{"/photos/" + name, hash, pixels, size};
}

// The grid is 8 rows of 9 pixels; each row gives 8 bits, set where a pixel is brighter than its
// right neighbour, and the comparison of column c with c + 1 in row r lands in bit 63 - (r * 8 +
// c), so row 7, column 7 is bit 0.
TEST(SimilarPhotos, HashBitsGoRowByRowWithTheFirstComparisonMostSignificant) {
    std::array<std::uint8_t, 72> grey{};
    grey[0] = 200; // row 0: pixel 0 brighter than pixel 1
    EXPECT_EQ(SimilarPhotosScanner::differenceHash(grey), std::uint64_t{1} << 63);
    grey = {};
    grey[7 * 9 + 7] = 200; // last row: pixel 7 brighter than pixel 8
    EXPECT_EQ(SimilarPhotosScanner::differenceHash(grey), 1u);
    grey = {};
    grey[8] = 200; // the ninth pixel of a row is only ever the right-hand side
    EXPECT_EQ(SimilarPhotosScanner::differenceHash(grey), 0u);
    grey = {};
    grey[9 + 1] = 200; // row 1, pixel 1: brighter than pixel 2 (bit 54) and pixel 0 is darker (no bit)
    EXPECT_EQ(SimilarPhotosScanner::differenceHash(grey), std::uint64_t{1} << (63 - 9));
}

// Each case lists hashes in the order found and the expected groups as member indices plus a
// keeper index. A photo joins a group only when it is within the distance of the group's first
// photo and is not already taken; a photo left alone forms no group.
TEST(SimilarPhotos, GroupingComparesWithTheSeedOnly) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> hashes; // found in this order
        std::vector<Group> groups;
    };
    const Case cases[] = {
        {"6 bits apart are alike", {0, 0x3F}, {{{0, 1}, 0}}},
        {"7 bits apart are not", {0, 0x7F}, {}},
        // A-B 4, A-C 8, B-C 4: C is alike to B but B is taken, so C stays alone.
        {"no chaining", {0, 0x0F, 0xFF}, {{{0, 1}, 0}}},
        // A-B 10, A-C 5, B-C 5: A takes C; B found no partner after it.
        {"unpaired seed stays alone", {0, 0x3FF, 0x1F}, {{{0, 2}, 0}}},
        {"three alike", {0, 1, 3}, {{{0, 1, 2}, 0}}},
        {"two groups", {0, 0xFFFF'0000'0000'0000, 1, 0xFFFF'0000'0000'0001}, {{{0, 2}, 0}, {{1, 3}, 1}}},
    };
    // With pixels and sizes equal, each expected keeper is the group's first index, and groups
    // appear in the order of their first photo.
    for (const Case& c : cases) {
        std::vector<Photo> photos;
        for (std::size_t i = 0; i < c.hashes.size(); ++i) {
            photos.push_back(photo(std::to_string(i), c.hashes[i]));
        }
        EXPECT_EQ(SimilarPhotosScanner::group(photos), c.groups) << c.name;
    }
}

// Every photo has hash 0, so each case is one group and only the keeper choice is under test;
// pairs give pixels, then size.
TEST(SimilarPhotos, KeeperHasTheMostPixelsThenTheLargestSizeThenWasFoundFirst) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::int64_t, std::int64_t>> pixelsAndSize;
        std::size_t keeper;
    };
    const Case cases[] = {
        {"more pixels though smaller", {{100, 5000}, {200, 10}}, 1},
        {"equal pixels, larger size", {{100, 10}, {100, 20}, {100, 15}}, 1},
        {"full tie keeps the earlier", {{100, 10}, {100, 10}}, 0},
        {"unknown dimensions never win", {{0, 99999}, {1, 1}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<Photo> photos;
        for (std::size_t i = 0; i < c.pixelsAndSize.size(); ++i) {
            photos.push_back(
                photo(std::to_string(i), 0, c.pixelsAndSize[i].first, c.pixelsAndSize[i].second));
        }
        const auto groups = SimilarPhotosScanner::group(photos);
        ASSERT_EQ(groups.size(), 1u) << c.name;
        EXPECT_EQ(groups[0].keeper, c.keeper) << c.name;
    }
}

// Hashes 0, 1 and 3 are within two bits of each other, so all three group. b.jpg has the most
// pixels and is kept, and the other two become items sorted by size, c (500) before a (300).
TEST(SimilarPhotos, ItemsNameTheKeeperAndComeLargestFirst) {
    const std::vector<Photo> photos{photo("a.jpg", 0, 100, 300), photo("b.jpg", 1, 400, 100),
                                    photo("c.jpg", 3, 100, 500)};
    const auto items = SimilarPhotosScanner().items(photos);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path(), "/photos/c.jpg");
    EXPECT_EQ(items[1].path(), "/photos/a.jpg");
    for (const ScanItem& item : items) {
        // The reason names the keeper by its last path component, while keptCopy holds its full
        // path.
        EXPECT_EQ(item.reason, "Looks like b.jpg (kept: higher quality)");
        EXPECT_EQ(item.keptCopy, "/photos/b.jpg");
        EXPECT_EQ(item.category, CleanCategory::similarPhotos);
        EXPECT_EQ(item.risk, Risk::review);
    }
    EXPECT_EQ(items[0].size, 500);
    EXPECT_EQ(items[0].title, "c.jpg");
}

TEST(SimilarPhotos, ResizedCopyIsOfferedAndTheLargerKeptWhileAnUnrelatedImageStays) {
    test::TestHome home;
    // The copy is half as wide and half as tall and saved at lower quality, so it has fewer pixels
    // and is the one offered; the unrelated image uses a different pattern seed.
    const test::RgbImage original = test::patternImage(640, 480, 1);
    const std::string large = test::writeJpeg(home.path("Pictures/large.jpg"), original, 92);
    const std::string small =
        test::writeJpeg(home.path("Desktop/small.jpg"), test::resized(original, 320, 240), 70);
    const std::string other =
        test::writeJpeg(home.path("Documents/other.jpg"), test::patternImage(640, 480, 2), 92);
    // These premises check the hashes before the scan, so a failure here points at hashing rather
    // than at grouping or the walk.
    ASSERT_LE(distance(hashOf(large), hashOf(small)), SimilarPhotosScanner::maxDistance);
    ASSERT_GT(distance(hashOf(large), hashOf(other)), SimilarPhotosScanner::maxDistance);

    const auto items = SimilarPhotosScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path(), small);
    EXPECT_EQ(items[0].reason, "Looks like large.jpg (kept: higher quality)");
    // Size and last-used date come from the file system helpers, not from the image given to the
    // writer.
    EXPECT_EQ(items[0].size, FS::allocatedSize(small));
    EXPECT_EQ(items[0].lastUsed, FS::lastUsedDate(small));
    // The second half of dHash's result is the pixel count, width times height.
    EXPECT_EQ(SimilarPhotosScanner::dHash(large)->second, 640 * 480);
}

TEST(SimilarPhotos, ExifOrientationHashesLikeTheTurnedTwin) {
    test::TestHome home;
    const test::RgbImage stored = test::patternImage(480, 320, 3);
    // The last argument stores an EXIF orientation of 6, which tells viewers to turn the stored
    // pixels a quarter turn clockwise; hashing applies it, so the tagged file matches the turned
    // twin and the untagged copy does not.
    const std::string tagged = test::writeJpeg(home.path("Pictures/tagged.jpg"), stored, 90, 6);
    const std::string plain = test::writeJpeg(home.path("Pictures/plain.jpg"), stored, 90);
    const std::string twin =
        test::writeJpeg(home.path("Pictures/twin.jpg"), test::rotatedClockwise(stored), 90);
    EXPECT_LE(distance(hashOf(tagged), hashOf(twin)), 2);
    EXPECT_GT(distance(hashOf(plain), hashOf(twin)), SimilarPhotosScanner::maxDistance);
    // Turning swaps width and height, so the count is 480 * 320 either way.
    EXPECT_EQ(SimilarPhotosScanner::dHash(tagged)->second, 480 * 320);
}

TEST(SimilarPhotos, EveryFormatOfOnePictureHashesAlike) {
    test::TestHome home;
    const test::RgbImage image = test::patternImage(240, 180, 4);
    // Every format is written from one image and must hash within 3 bits of the JPEG and report
    // the full 240 * 180 pixels.
    const std::uint64_t reference = hashOf(test::writeJpeg(home.path("p.jpg"), image, 95));
    std::vector<std::string> files{
        test::writePng(home.path("p.png"), image), test::writePng(home.path("interlaced.png"), image, true),
        test::writeTiff(home.path("p.tiff"), image), test::writeWebp(home.path("p.webp"), image)};
    // HEIF files join the list only when writeHeif reports success.
    if (test::writeHeif(home.path("p.heic"), image, false)) {
        files.push_back(home.path("p.heic"));
    }
    if (test::writeHeif(home.path("thumb.heic"), image, true)) {
        files.push_back(home.path("thumb.heic"));
    }
    for (const std::string& file : files) {
        const auto hash = SimilarPhotosScanner::dHash(file);
        ASSERT_TRUE(hash.has_value()) << file;
        EXPECT_LE(distance(hash->first, reference), 3) << file;
        EXPECT_EQ(hash->second, 240 * 180) << file;
    }
}

TEST(SimilarPhotos, NotAnImageHasNoHash) {
    test::TestHome home;
    // Each unreadable input must give no hash: text under a picture name, a missing path, and a
    // JPEG cut to 20 bytes.
    EXPECT_EQ(SimilarPhotosScanner::dHash(home.fileWithText("fake.jpg", "not a picture at all")),
              std::nullopt);
    EXPECT_EQ(SimilarPhotosScanner::dHash(home.path("missing.jpg")), std::nullopt);
    std::vector<std::uint8_t> cut = test::jpegBytes(test::patternImage(64, 64, 5));
    cut.resize(20);
    EXPECT_EQ(SimilarPhotosScanner::dHash(test::writeBytes(home.path("cut.jpg"), cut)), std::nullopt);
    // A PNG cut short in its pixels, or with its pixels' data spoiled, stops in libpng's error path.
    const std::string png = test::writePng(home.path("whole.png"), test::patternImage(64, 64, 5));
    std::ifstream in(png, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // The file must exceed 100 bytes so that overwriting bytes 60 to 89 stays inside it.
    ASSERT_GT(bytes.size(), 100U);
    std::vector<std::uint8_t> shortPng(bytes.begin(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    EXPECT_EQ(SimilarPhotosScanner::dHash(test::writeBytes(home.path("cut.png"), shortPng)), std::nullopt);
    std::vector<std::uint8_t> spoiled = bytes;
    std::fill(spoiled.begin() + 60, spoiled.begin() + 90, std::uint8_t{0xFF});
    EXPECT_EQ(SimilarPhotosScanner::dHash(test::writeBytes(home.path("spoiled.png"), spoiled)), std::nullopt);
}

TEST(SimilarPhotos, ExtensionsAreComparedInLowerCaseAndOthersIgnored) {
    test::TestHome home;
    const auto bytes = test::jpegBytes(test::patternImage(200, 150, 6));
    // All four files hold the same JPEG bytes; only the .JPG and .Heic names count, so one group
    // of two gives one item, and letting in .gif or .bmp would give more.
    test::writeBytes(home.path("Pictures/IMG_0001.JPG"), bytes);
    test::writeBytes(home.path("Pictures/a.Heic"), bytes); // read by its content
    test::writeBytes(home.path("Pictures/b.gif"), bytes);
    test::writeBytes(home.path("Pictures/c.bmp"), bytes);
    const auto items = SimilarPhotosScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 1u);
    // Equal in every respect, so the keeper is whichever the walk met first.
    const std::string offered = FS::lastComponent(*items[0].path());
    const std::string kept = offered == "a.Heic" ? "IMG_0001.JPG" : "a.Heic";
    EXPECT_TRUE(offered == "a.Heic" || offered == "IMG_0001.JPG") << offered;
    EXPECT_EQ(items[0].reason, "Looks like " + kept + " (kept: higher quality)");
}

TEST(SimilarPhotos, HiddenFilesHiddenFoldersPackagesAndLinksAreNeverLookedAt) {
    test::TestHome home;
    const auto bytes = test::jpegBytes(test::patternImage(200, 150, 7));
    const std::string visible = test::writeBytes(home.path("Pictures/visible.jpg"), bytes);
    test::writeBytes(home.path("Pictures/.hidden.jpg"), bytes);
    test::writeBytes(home.path("Pictures/.cache/x.jpg"), bytes);
    test::writeBytes(home.path("Pictures/Photos Library.photoslibrary/originals/x.jpg"), bytes);
    test::writeBytes(home.path("Documents/Viewer.app/Contents/x.jpg"), bytes);
    home.symlink("Desktop/link.jpg", visible);

    // visible.jpg is the only file read, so no group forms and the scan is empty. Each path passed
    // to report is collected, none may lie inside a hidden entry or a package, and the
    // .photoslibrary package itself must still be reported.
    std::vector<std::string> reported;
    ScanContext context = contextFor(home);
    context.report = [&](CleanCategory, const std::string& path) {
        reported.push_back(path);
    };
    EXPECT_TRUE(SimilarPhotosScanner().scan(context).empty());
    for (const std::string& path : reported) {
        EXPECT_EQ(path.find("/."), std::string::npos) << path;
        EXPECT_EQ(path.find(".photoslibrary/"), std::string::npos) << path;
        EXPECT_EQ(path.find(".app/"), std::string::npos) << path;
    }
    EXPECT_NE(std::find(reported.begin(), reported.end(), home.path("Pictures/Photos Library.photoslibrary")),
              reported.end());
}

TEST(SimilarPhotos, TheSameFileReachedTwiceIsOnePhoto) {
    // A hard link gives one file two names; the scan must count it once, or the two names would
    // hash alike and form a group.
    test::TestHome home;
    const std::string original =
        test::writeJpeg(home.path("Pictures/a.jpg"), test::patternImage(200, 150, 8));
    // link does not create parent folders, so Documents is made first.
    home.folder("Documents");
    ASSERT_EQ(::link(original.c_str(), home.path("Documents/a-link.jpg").c_str()), 0);
    EXPECT_TRUE(SimilarPhotosScanner().scan(contextFor(home)).empty());
}

TEST(SimilarPhotos, ThreeAlikeGiveTwoItems) {
    test::TestHome home;
    // One scene at three sizes: the pattern does not depend on the resolution.
    test::writeJpeg(home.path("Pictures/burst1.jpg"), test::patternImage(480, 360, 9), 60);
    test::writeJpeg(home.path("Desktop/burst2.jpg"), test::patternImage(600, 450, 9), 80);
    test::writeJpeg(home.path("Documents/burst3.jpg"), test::patternImage(240, 180, 9), 90);
    // The three files group together; burst2 at 600 x 450 has the most pixels and is kept, so both
    // items name it.
    const auto items = SimilarPhotosScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].reason, items[1].reason);
    EXPECT_EQ(items[0].reason, "Looks like burst2.jpg (kept: higher quality)"); // the most pixels
}

TEST(SimilarPhotos, CancelledAtAnyPointGivesNothing) {
    test::TestHome home;
    const test::RgbImage image = test::patternImage(200, 150, 10);
    test::writeJpeg(home.path("Pictures/a.jpg"), image, 90);
    test::writeJpeg(home.path("Pictures/b.jpg"), image, 70);
    test::writeJpeg(home.path("Desktop/c.jpg"), image, 50);
    // An uncancelled scan first shows these files give two items, so each empty result below comes
    // from cancellation.
    ASSERT_EQ(SimilarPhotosScanner().scan(contextFor(home)).size(), 2u);
    // The check answers cancelled from its cancelFrom-th call on, moving the stop point through
    // successive stages of the scan; every stop point must give no items.
    for (int cancelFrom = 1; cancelFrom <= 6; ++cancelFrom) {
        std::atomic<int> calls{0};
        EXPECT_TRUE(
            SimilarPhotosScanner().scan(contextFor(home, [&] { return ++calls >= cancelFrom; })).empty())
            << "cancelled from call " << cancelFrom;
    }
}

} // namespace
} // namespace vz
