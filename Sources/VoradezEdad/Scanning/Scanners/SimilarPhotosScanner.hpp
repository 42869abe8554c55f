#pragma once

#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vz {

// Finds photos that look alike (bursts, re-saves, resized or re-encoded copies) by a 64-bit
// difference hash of a tiny grey picture, keeps the best shot of each group and offers the others.
class SimilarPhotosScanner : public JunkScanner {
public:
    // Two photos are alike when their hashes differ in at most this many bits.
    static constexpr int maxDistance = 6;

    // One photo found during a scan.
    struct Photo {
        std::string url;         // the file's path
        std::uint64_t hash = 0;  // its difference hash
        std::int64_t pixels = 0; // width × height, 0 when unknown
        std::int64_t size = 0;   // allocated bytes
        std::optional<SeenFile> seen; // what the walk saw of the file
        bool operator==(const Photo&) const = default;
    };

    // One group of alike photos: indices into the photo list in the order found, and the one kept.
    struct Group {
        std::vector<std::size_t> members;
        std::size_t keeper = 0;
        bool operator==(const Group&) const = default;
    };

    CleanCategory category() const override { return CleanCategory::similarPhotos; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

    // The difference hash and pixel count of an image file; absent when it is no readable image.
    static std::optional<std::pair<std::uint64_t, std::int64_t>> dHash(const std::string& path);
    // The hash of a 9 × 8 grey picture, row by row: each bit says whether a pixel is brighter than its
    // right neighbour; the first comparison ends in the most significant bit.
    static std::uint64_t differenceHash(const std::array<std::uint8_t, 72>& grey) noexcept;

    // Groups alike photos: each photo not yet grouped is a seed compared with the later ones that are
    // not grouped either (never with the other members), and a group needs two members. The keeper
    // has the most pixels, then the largest size, then was found first.
    static std::vector<Group> group(const std::vector<Photo>& photos);
    // The items of those groups, largest first.
    std::vector<ScanItem> items(const std::vector<Photo>& photos) const;
    // "Looks like <name> (kept: higher quality)": the sentence a look-alike shows for the photo that stays.
    static std::string keptReason(const std::string& keptCopy);

    static const std::vector<std::string>& searchFolders();
    static const std::set<std::string>& exts();
};

} // namespace vz
