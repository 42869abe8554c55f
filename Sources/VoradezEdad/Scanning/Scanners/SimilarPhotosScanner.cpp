#include "VoradezEdad/Scanning/Scanners/SimilarPhotosScanner.hpp"

#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"
#include "VoradezEdad/Platform/ImageDecoder.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <unordered_set>

namespace vz {

namespace {

constexpr int thumbnailSide = 64;

// Folders the system presents as single documents; what is inside them belongs to the application
// that made them (a photo library keeps its own copies and previews) and is never looked at.
bool isPackageName(std::string_view name) {
    static const std::set<std::string, std::less<>> extensions{
        "app",           "aplibrary",    "band",         "bundle",        "fcpbundle",  "framework",
        "imovielibrary", "kext",         "key",          "logicx",        "lrdata",     "musiclibrary",
        "numbers",       "pages",        "photolibrary", "photoslibrary", "playground", "plugin",
        "rtfd",          "sparsebundle", "tvlibrary",    "xcodeproj",     "xcworkspace"};
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 &&
           extensions.contains(Text::lowercased(name.substr(dot + 1)));
}

} // namespace

const std::vector<std::string>& SimilarPhotosScanner::searchFolders() {
    static const std::vector<std::string> folders{"Pictures", "Desktop", "Downloads", "Documents"};
    return folders;
}

const std::set<std::string>& SimilarPhotosScanner::exts() {
    static const std::set<std::string> extensions{"jpg",  "jpeg", "png", "heic",
                                                  "heif", "tiff", "tif", "webp"};
    return extensions;
}

std::uint64_t SimilarPhotosScanner::differenceHash(const std::array<std::uint8_t, 72>& grey) noexcept {
    std::uint64_t hash = 0;
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t x = 0; x < 8; ++x) {
            hash <<= 1;
            if (grey[row * 9 + x] > grey[row * 9 + x + 1]) {
                hash |= 1;
            }
        }
    }
    return hash;
}

std::optional<std::pair<std::uint64_t, std::int64_t>> SimilarPhotosScanner::dHash(const std::string& path) {
    const auto thumbnail = ImageDecoder::thumbnail(path, thumbnailSide);
    if (!thumbnail || thumbnail->image.width < 1 || thumbnail->image.height < 1) {
        return std::nullopt;
    }
    const ImageDecoder::GreyImage small = ImageDecoder::areaResize(thumbnail->image, 9, 8);
    std::array<std::uint8_t, 72> grey{};
    std::copy_n(small.pixels.begin(), grey.size(), grey.begin());
    return std::pair{differenceHash(grey), thumbnail->pixelWidth * thumbnail->pixelHeight};
}

std::vector<SimilarPhotosScanner::Group> SimilarPhotosScanner::group(const std::vector<Photo>& photos) {
    std::vector<Group> groups;
    std::vector<bool> used(photos.size(), false);
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (used[i]) {
            continue;
        }
        Group found{{i}, i};
        for (std::size_t j = i + 1; j < photos.size(); ++j) {
            if (!used[j] && std::popcount(photos[i].hash ^ photos[j].hash) <= maxDistance) {
                found.members.push_back(j);
            }
        }
        // A seed without a partner stays free, though only photos after it could still take it.
        if (found.members.size() < 2) {
            continue;
        }
        for (std::size_t member : found.members) {
            used[member] = true;
            const Photo& keeper = photos[found.keeper];
            const Photo& other = photos[member];
            if (keeper.pixels < other.pixels || (keeper.pixels == other.pixels && keeper.size < other.size)) {
                found.keeper = member;
            }
        }
        groups.push_back(std::move(found));
    }
    return groups;
}

std::string SimilarPhotosScanner::keptReason(const std::string& keptCopy) {
    return "Looks like " + FS::lastComponent(keptCopy) + " (kept: higher quality)";
}

std::vector<ScanItem> SimilarPhotosScanner::items(const std::vector<Photo>& photos) const {
    std::vector<ScanItem> items;
    for (const Group& found : group(photos)) {
        const std::string& keeper = photos[found.keeper].url;
        const std::string reason = keptReason(keeper);
        for (std::size_t member : found.members) {
            if (member == found.keeper) {
                continue;
            }
            const Photo& photo = photos[member];
            items.emplace_back(std::nullopt, ItemTarget::path(photo.url), photo.size, category(),
                               Risk::review, reason, FS::lastUsedDate(photo.url));
            items.back().keptCopy = keeper;
            items.back().seen = photo.seen;
            items.back().keptSeen = photos[found.keeper].seen;
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
    return items;
}

std::vector<ScanItem> SimilarPhotosScanner::scan(const ScanContext& context) const {
    // The walk gathers the names and the sizes it read; the decoding, where the time goes, then runs on
    // every core, each photo opened and read once.
    struct Found {
        std::string path;
        std::int64_t allocated = 0;
        SeenFile seen;
    };
    std::vector<Found> found;
    std::unordered_set<FS::FileIdentity, FS::FileIdentityHash> seen;
    bool cancelled = false;
    for (const std::string& folder : searchFolders()) {
        DirWalker::walk(FS::join(context.paths.home, folder), [&](const DirWalker::Entry& entry) {
            // Nor what another mount shows there: the same photos seen again through a bind or overlay mount
            // carry another identity, and would be offered as look-alikes of themselves.
            if (Text::startsWith(entry.name, ".") || entry.otherMount) {
                return DirWalker::Step::skipChildren;
            }
            if (context.cancelled()) {
                cancelled = true;
                return DirWalker::Step::stop;
            }
            context.status(category(), entry.path);
            if (entry.isDirectory()) {
                return isPackageName(entry.name) ? DirWalker::Step::skipChildren : DirWalker::Step::proceed;
            }
            // A link is no photo of its own: following it could keep the link and offer its target.
            if (entry.isSymlink() ||
                !exts().contains(Text::lowercased(FS::extension(std::string(entry.name))))) {
                return DirWalker::Step::proceed;
            }
            // The same file reached twice (a second hard link, a folder mounted twice) is one photo:
            // offering it as a look-alike of itself could remove the only copy.
            const FS::FileIdentity identity{static_cast<std::uint64_t>(entry.info.st_dev),
                                            static_cast<std::uint64_t>(entry.info.st_ino)};
            if (seen.insert(identity).second) {
                found.push_back({entry.path, entry.allocatedBytes(), SeenFile::of(entry.info)});
            }
            return DirWalker::Step::proceed;
        });
        if (cancelled) {
            return {};
        }
    }

    std::vector<std::optional<Photo>> hashed(found.size());
    std::atomic<bool> stop{false};
    parallelFor(found.size(), [&](std::size_t i) {
        if (stop.load(std::memory_order_relaxed)) {
            return;
        }
        if (context.cancelled()) {
            stop.store(true, std::memory_order_relaxed);
            return;
        }
        if (const auto hash = dHash(found[i].path)) {
            hashed[i] = Photo{found[i].path, hash->first, hash->second, found[i].allocated, found[i].seen};
        }
    });
    if (stop.load()) {
        return {};
    }
    std::vector<Photo> photos;
    photos.reserve(hashed.size());
    for (auto& photo : hashed) {
        if (photo) {
            photos.push_back(std::move(*photo));
        }
    }
    return items(photos);
}

} // namespace vz
