#include "Support/TestHome.hpp"
#include "Support/TestImages.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/Scanners/DeveloperScanners.hpp"
#include "VoradezEdad/Scanning/Scanners/DuplicateScanner.hpp"
#include "VoradezEdad/Scanning/Scanners/SimilarPhotosScanner.hpp"
#include "VoradezEdad/Scanning/Scanners/SystemScanners.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz {
namespace {

// How a folder from elsewhere comes to show inside a cache: a bind mount of a folder of the same device
// (the case a device check alone misses), a volume of its own, an overlay of a folder (its files under
// another device), or the seam where this process may not mount.
enum class Kind { bind, tmpfs, overlay, seam };

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::bind:
        return "bind mount";
    case Kind::tmpfs:
        return "tmpfs";
    case Kind::overlay:
        return "overlay";
    case Kind::seam:
        return "seam";
    }
    return "?";
}

// A mount at `point` for the length of a test, taken away however the test ends.
class MountAt {
public:
    // Absent when this process may not mount (not root, or no mounts here): the row is skipped. An
    // overlay keeps its upper and work folders in `scratch`, made if missing.
    static std::optional<MountAt> make(Kind kind, const std::string& source, const std::string& point,
                                       const std::string& scratch = {}) {
        if (kind == Kind::seam) {
            Volumes::setMountPointForTesting(point);
            return MountAt(kind, point);
        }
        if (::geteuid() != 0) {
            return std::nullopt;
        }
        int made = -1;
        if (kind == Kind::bind) {
            made = ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr);
        } else if (kind == Kind::tmpfs) {
            made = ::mount("kelvara-test", point.c_str(), "tmpfs", 0, "size=4m");
        } else if (!scratch.empty()) {
            std::filesystem::create_directories(scratch + "/upper");
            std::filesystem::create_directories(scratch + "/work");
            const std::string options =
                "lowerdir=" + source + ",upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
            made = ::mount("overlay", point.c_str(), "overlay", 0, options.c_str());
        }
        if (made != 0) {
            return std::nullopt;
        }
        return MountAt(kind, point);
    }
    MountAt(MountAt&& other) noexcept : kind_(other.kind_), point_(std::move(other.point_)) {
        other.point_.clear();
    }
    MountAt(const MountAt&) = delete;
    MountAt& operator=(const MountAt&) = delete;
    MountAt& operator=(MountAt&&) = delete;
    ~MountAt() {
        if (point_.empty()) {
            return;
        }
        if (kind_ == Kind::seam) {
            Volumes::setMountPointForTesting(std::string());
        } else {
            ::umount2(point_.c_str(), MNT_DETACH); // wherever a faulty removal may have moved it
        }
    }

private:
    MountAt(Kind kind, std::string point) : kind_(kind), point_(std::move(point)) {}
    Kind kind_;
    std::string point_;
};

// The way an item is disposed of; each one a road of its own through the removal primitives.
enum class Road { deleteNow, quarantine, trash, purge, removeItemAt };

const char* nameOf(Road road) {
    switch (road) {
    case Road::deleteNow:
        return "delete";
    case Road::quarantine:
        return "quarantine";
    case Road::trash:
        return "Trash";
    case Road::purge:
        return "purge of a session";
    case Road::removeItemAt:
        return "the uninstaller's and the Shredder's removal";
    }
    return "?";
}

ScanItem cacheItem(const std::string& path, std::int64_t size) {
    return ScanItem(std::nullopt, ItemTarget::path(path), size, CleanCategory::userCaches, Risk::safe,
                    "cache");
}

// ~/Documents/keep shown inside the cache folder com.x (or as com.x itself): whatever the road, the
// files seen through the mount stay, the cache's own files go only where the road deletes, and the
// failure names the mount.
TEST(MountPoints, AMountInsideAnItemIsLeftWholeOnEveryRoad) {
    struct Case {
        Road road;
        bool itemIsThePoint; // the cache folder itself is the mount point, not a folder inside it
    };
    const Case cases[] = {
        {Road::deleteNow, false}, {Road::quarantine, false},   {Road::trash, false},
        {Road::purge, false},     {Road::removeItemAt, false}, {Road::deleteNow, true},
        {Road::quarantine, true}, {Road::trash, true},
    };
    for (const Kind kind : {Kind::bind, Kind::tmpfs, Kind::seam}) {
        for (const Case& c : cases) {
            const std::string label = std::string(nameOf(kind)) + ", " + nameOf(c.road) +
                                      (c.itemIsThePoint ? ", the item itself" : ", inside the item");
            test::TestHome home;
            const std::string outside = home.folder("Documents/keep");
            const std::string cache = home.path("Library/Caches/com.x");
            home.file("Library/Caches/com.x/own.db", 40'000);
            home.file("Library/Caches/com.x/deep/more.db", 40'000);
            const std::string point = c.itemIsThePoint ? cache : home.folder("Library/Caches/com.x/docs");
            if (c.itemIsThePoint && kind == Kind::bind) {
                home.file("Documents/keep/own.db", 4'000); // the item is then all the mount shows
            }
            std::optional<std::string> session;
            std::string shownAt = point; // where the mount shows, for the files made through it
            if (c.road == Road::purge) {
                // Quarantined while nothing was mounted; the mount comes into the stored copy afterwards.
                const CleanReport stored = Cleaner(home.paths(), AppConfig{})
                                               .clean({cacheItem(cache, FS::allocatedSize(cache))},
                                                      TriggerSource::manual(), false, Disposal::quarantine);
                ASSERT_TRUE(stored.quarantineSessionID) << label;
                session = stored.quarantineSessionID;
                shownAt = Quarantine(home.paths()).itemsFolder(*session) + "/0-com.x/docs";
                ASSERT_TRUE(FS::isDirectory(shownAt)) << label;
            }
            const std::int64_t ownSize = c.itemIsThePoint ? 0 : FS::allocatedSize(cache);
            auto mounted = MountAt::make(kind, outside, shownAt);
            if (!mounted) {
                continue; // this process may not mount: the seam rows cover the same logic
            }
            const std::vector<std::string> shown = {shownAt + "/a.txt", shownAt + "/b/c.txt"};
            home.fileWithText(shownAt.substr(home.home().size() + 1) + "/a.txt", "mine");
            home.fileWithText(shownAt.substr(home.home().size() + 1) + "/b/c.txt", "mine too");

            CleanReport report;
            std::string refusal;
            const auto clean = [&](Disposal disposal) {
                const std::int64_t scanned = FS::allocatedSize(cache);
                if (!c.itemIsThePoint) {
                    EXPECT_EQ(scanned, ownSize) << label << ": the size reached into the mount";
                }
                report = Cleaner(home.paths(), AppConfig{})
                             .clean({cacheItem(cache, scanned)}, TriggerSource::manual(), false, disposal);
            };
            switch (c.road) {
            case Road::deleteNow:
                clean(Disposal::deleteNow);
                break;
            case Road::quarantine:
                clean(Disposal::quarantine);
                break;
            case Road::trash:
                clean(Disposal::trash);
                break;
            case Road::purge:
                try {
                    Quarantine(home.paths()).purge(*session);
                } catch (const std::exception& error) {
                    refusal = error.what();
                }
                break;
            case Road::removeItemAt: {
                const auto place = ItemPlace::look(home.home(), cache);
                ASSERT_TRUE(place) << label;
                refusal = removeItemAt(*place).reason;
                break;
            }
            }
            for (const std::string& file : shown) {
                EXPECT_TRUE(FS::isRegularFile(file)) << label << ": " << file << " went";
            }
            if (kind == Kind::bind) {
                EXPECT_TRUE(FS::isRegularFile(outside + "/a.txt")) << label;
                EXPECT_TRUE(FS::isRegularFile(outside + "/b/c.txt")) << label;
            }
            const bool moves = c.road == Road::quarantine || c.road == Road::trash;
            if (c.road == Road::deleteNow || moves) {
                ASSERT_EQ(report.failures.size(), 1U) << label;
                EXPECT_EQ(report.itemsProcessed, 0) << label;
                refusal = report.failures[0].message;
            }
            if (c.itemIsThePoint) {
                EXPECT_EQ(refusal, "\u201ccom.x\u201d was left in place: it lies on another volume.")
                    << label;
            } else if (moves) {
                // Left in place, whole: a move would carry the mount along.
                EXPECT_TRUE(FS::isRegularFile(cache + "/own.db")) << label;
                EXPECT_TRUE(FS::isRegularFile(cache + "/deep/more.db")) << label;
                EXPECT_EQ(refusal,
                          "\u201ccom.x\u201d was left in place: another volume is mounted inside it.")
                    << label;
                EXPECT_EQ(report.quarantinedBytes + report.trashedBytes, 0) << label;
            } else {
                // The removals take what is the item's own and leave the mount, told.
                const std::string top = c.road == Road::purge ? "0-com.x" : "com.x";
                const std::string told = "\u201c" + top + "\u201d was not removed entirely: \u201c" + top +
                                         "/docs\u201d is another volume, left in place.";
                // A purge says which session stopped around the removal's own words.
                EXPECT_NE(refusal.find(told), std::string::npos) << label << ": " << refusal;
                if (c.road != Road::purge) {
                    EXPECT_FALSE(FS::exists(cache + "/own.db")) << label;
                    EXPECT_FALSE(FS::exists(cache + "/deep")) << label;
                }
                if (c.road == Road::deleteNow) {
                    EXPECT_EQ(report.freedBytes, ownSize) << label;
                }
            }
        }
    }
}

// A walk counts a mount point it meets and never enters it, whatever device the mount shows.
TEST(MountPoints, TheWalkStopsAtABindMountOfTheSameDevice) {
    for (const Kind kind : {Kind::bind, Kind::seam}) {
        test::TestHome home;
        const std::string outside = home.folder("Documents/keep");
        home.file("Documents/keep/big.bin", 200'000);
        const std::string point = home.folder("Library/Caches/com.x/docs");
        auto mounted = MountAt::make(kind, outside, point);
        if (!mounted) {
            continue;
        }
        if (kind == Kind::seam) {
            home.file("Library/Caches/com.x/docs/big.bin", 200'000);
        }
        std::vector<std::string> met;
        std::vector<bool> otherMount;
        DirWalker::walk(home.path("Library/Caches"), [&](const DirWalker::Entry& entry) {
            met.push_back(entry.path.substr(home.home().size() + 1));
            otherMount.push_back(entry.otherMount);
            return DirWalker::Step::proceed;
        });
        EXPECT_EQ(met, (std::vector<std::string>{"Library/Caches/com.x", "Library/Caches/com.x/docs"}))
            << nameOf(kind);
        EXPECT_EQ(otherMount, (std::vector<bool>{false, true})) << nameOf(kind);
        EXPECT_EQ(FS::allocatedSize(home.path("Library/Caches")), 0) << nameOf(kind);
    }
}

// The scanners that judge files by their sameness or their size.
enum class Judge { duplicates, similarPhotos, largeFiles };

const char* nameOf(Judge judge) {
    switch (judge) {
    case Judge::duplicates:
        return "duplicates";
    case Judge::similarPhotos:
        return "similar photos";
    case Judge::largeFiles:
        return "large files";
    }
    return "?";
}

// One scanner's fixture: a folder of the home's own mount (`shown`, relative) that a mount shows again,
// its first file, and the one item the scanner must offer (a real copy, look-alike or large file on the
// home's mount) with the copy it keeps, as `offeredBy` writes them.
struct JudgedHome {
    std::string shown;
    std::string file; // in `shown`
    std::string offered;
};

JudgedHome fill(Judge judge, test::TestHome& home) {
    switch (judge) {
    case Judge::duplicates: {
        std::string unique(4096, 'u');
        std::string shared(4096, 's');
        home.fileWithText("Pictures/Trip/IMG_0001.bin", unique);
        home.fileWithText("Pictures/Trip/IMG_0002.bin", shared);
        home.fileWithText("Downloads/IMG_0002 copy.bin", shared);
        return {"Pictures/Trip", "IMG_0001.bin",
                "Downloads/IMG_0002 copy.bin kept Pictures/Trip/IMG_0002.bin"};
    }
    case Judge::similarPhotos: {
        const test::RgbImage photo = test::patternImage(128, 96, 1);
        test::writePng(home.path("Pictures/Trip/IMG_0001.png"), photo);
        test::writePng(home.path("Downloads/IMG_0001 small.png"), test::resized(photo, 64, 48));
        return {"Pictures/Trip", "IMG_0001.png",
                "Downloads/IMG_0001 small.png kept Pictures/Trip/IMG_0001.png"};
    }
    case Judge::largeFiles: {
        const std::string clip = home.file("Movies/Trip/clip.mov", 2 * 1'048'576, true);
        const Date old = test::fixedNow() - std::chrono::hours(24 * 200);
        test::TestHome::setDates(clip, old, old);
        return {"Movies/Trip", "clip.mov", "Movies/Trip/clip.mov"};
    }
    }
    return {};
}

std::vector<std::string> offeredBy(Judge judge, const test::TestHome& home) {
    AppConfig config;
    config.largeFileMinMB = 1;
    config.largeFileAgeDays = 120;
    const ScanContext context{home.paths(), config, test::fixedNow(), [] { return false; }, nullptr, nullptr};
    std::vector<ScanItem> items;
    switch (judge) {
    case Judge::duplicates:
        items = DuplicateScanner(std::nullopt, 1024).scan(context);
        break;
    case Judge::similarPhotos:
        items = SimilarPhotosScanner().scan(context);
        break;
    case Judge::largeFiles:
        items = LargeOldFilesScanner().scan(context);
        break;
    }
    std::vector<std::string> offered;
    for (const ScanItem& item : items) {
        offered.push_back(item.path().value_or("").substr(home.home().size() + 1));
        if (item.keptCopy) {
            offered.back() += " kept " + item.keptCopy->str().substr(home.home().size() + 1);
        }
    }
    return offered;
}

// A folder of the home shown again at ~/Documents/T (a bind mount: the same files; an overlay: the same
// files under another device; a tmpfs or the seam: copies on a mount of their own), or one of its files
// shown again at ~/Documents/T.<ext>: the scanners that judge sameness or size walk each of their folders
// on the mount where it starts, so nothing seen through the mount is offered, no file is offered as a copy
// of itself, and the real copy on the home's mount is still found.
TEST(MountPoints, ScannersOfferNothingShownThroughAnotherMount) {
    struct Case {
        Kind kind;
        bool aFile; // the mount shows one file instead of the folder
    };
    const Case cases[] = {{Kind::bind, false}, {Kind::overlay, false}, {Kind::tmpfs, false},
                          {Kind::seam, false}, {Kind::bind, true},     {Kind::seam, true}};
    for (const Judge judge : {Judge::duplicates, Judge::similarPhotos, Judge::largeFiles}) {
        for (const Case& c : cases) {
            const std::string label = std::string(nameOf(judge)) + ", " + nameOf(c.kind) +
                                      (c.aFile ? " of a file" : " of a folder");
            test::TestHome home;
            const JudgedHome fixture = fill(judge, home);
            const std::string source = home.path(fixture.shown + (c.aFile ? "/" + fixture.file : ""));
            const std::string point = c.aFile ? home.file("Documents/T." + FS::extension(fixture.file))
                                              : home.folder("Documents/T");
            // A copy stands where the mount point is for the seam, on the tmpfs once mounted, with the
            // original's dates; reading the original for it leaves its dates as they were (its age is what
            // the large-file scanner judges).
            const auto copyInto = [&] {
                const std::string original = home.path(fixture.shown + "/" + fixture.file);
                struct stat dates {};
                ASSERT_EQ(::lstat(original.c_str(), &dates), 0);
                const struct timespec times[] = {dates.st_atim, dates.st_mtim};
                if (c.aFile) {
                    std::filesystem::copy_file(source, point,
                                               std::filesystem::copy_options::overwrite_existing);
                } else {
                    std::filesystem::copy(source, point, std::filesystem::copy_options::recursive);
                }
                const std::string copy = c.aFile ? point : point + "/" + fixture.file;
                for (const std::string& file : {original, copy}) {
                    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
                }
            };
            if (c.kind == Kind::seam) {
                copyInto();
            }
            auto mounted = MountAt::make(c.kind, source, point, home.root() + "/overlay");
            if (!mounted) {
                continue; // this process may not mount: the seam rows cover the same walk
            }
            if (c.kind == Kind::tmpfs) {
                copyInto();
            }
            ASSERT_TRUE(FS::exists(c.aFile ? point : point + "/" + fixture.file)) << label;
            EXPECT_EQ(offeredBy(judge, home), (std::vector<std::string>{fixture.offered})) << label;
        }
    }
}

// A scanner's folder where one entry is a volume of its own: a mount point that a removal from that
// folder refuses ("lies on another volume"), so no scan offers or counts it, while its ordinary sibling is
// still offered. `point` is where the mount stands, `files` what the volume holds (relative to it), `item`
// the sibling's folder and the file in it.
struct MountedEntry {
    const char* label;
    std::unique_ptr<JunkScanner> (*scanner)();
    std::string point;
    std::vector<std::string> files;
    std::string sibling;
    std::string siblingFile;
};

template <class Scanner>
std::unique_ptr<JunkScanner> make() {
    return std::make_unique<Scanner>();
}

std::vector<MountedEntry> mountedEntries() {
    const auto caches = make<UserCachesScanner>;
    const auto logs = make<LogsScanner>;
    const auto trash = make<TrashScanner>;
    const auto downloads = make<OldDownloadsScanner>;
    const auto backups = make<IOSBackupsScanner>;
    const auto packages = make<PackageCachesScanner>;
    const auto projects = make<ProjectArtifactsScanner>;
    const auto xcode = make<XcodeScanner>;
    const std::string backup = "Library/Application Support/MobileSync/Backup/";
    const std::string derived = "Library/Developer/Xcode/DerivedData/";
    return {
        {"a cache folder", caches, "Library/Caches/com.x", {"data.bin"}, "Library/Caches/com.y", "data.bin"},
        {"a log folder", logs, "Library/Logs/x", {"data.bin"}, "Library/Logs/y", "data.bin"},
        {"a folder in the Trash", trash, ".Trash/x", {"data.bin"}, ".Trash/y", "data.bin"},
        {"an old download", downloads, "Downloads/x", {"data.bin"}, "Downloads/y", "data.bin"},
        {"a device backup", backups, backup + "x", {"data.bin"}, backup + "y", "data.bin"},
        {"a package cache", packages, ".npm/_cacache", {"data.bin"}, "Library/Caches/Yarn", "data.bin"},
        {"a build folder", xcode, derived + "x", {"data.bin"}, derived + "y", "data.bin"},
        {"a node_modules",
         projects,
         "Projects/app/node_modules",
         {"data.bin"},
         "Projects/web/node_modules",
         "data.bin"},
        {"a project on another drive",
         projects,
         "Projects/ext",
         {"app/package.json", "app/node_modules/data.bin"},
         "Projects/web/node_modules",
         "data.bin"},
    };
}

// Every entry below `path` (itself included) dated `when`, links left alone. The tree is listed first:
// listing a folder would move its access date again.
void dateTree(const std::string& path, Date when) {
    std::vector<std::string> entries{path};
    for (auto it = std::filesystem::recursive_directory_iterator(path);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (!it->is_symlink()) {
            entries.push_back(it->path().string());
        }
    }
    for (const std::string& entry : entries) {
        test::TestHome::setDates(entry, when, when);
    }
}

TEST(MountPoints, NoScannerOffersAVolumeMountedAmongItsItems) {
    for (const Kind kind : {Kind::bind, Kind::tmpfs, Kind::seam}) {
        for (const MountedEntry& row : mountedEntries()) {
            const std::string label = std::string(nameOf(kind)) + ", " + row.label;
            test::TestHome home;
            const std::string bytes(2 * 1'048'576, 'm');
            home.fileWithText("Projects/app/package.json", "{}");
            home.fileWithText("Projects/web/package.json", "{}");
            home.fileWithText(row.sibling + "/" + row.siblingFile, bytes);
            const std::string point = home.folder(row.point);
            const std::string source = home.folder("Documents/keep");
            const std::string filled = kind == Kind::bind ? "Documents/keep/" : row.point + "/";
            const auto fill = [&] {
                for (const std::string& file : row.files) {
                    home.fileWithText(filled + file, file.ends_with(".json") ? std::string("{}") : bytes);
                }
            };
            if (kind != Kind::tmpfs) {
                fill(); // what the bind mount shows, or the seam's own volume
            }
            auto mounted = MountAt::make(kind, source, point);
            if (!mounted) {
                continue; // this process may not mount: the seam rows cover the same logic
            }
            if (kind == Kind::tmpfs) {
                fill();
            }
            const Date old = test::fixedNow() - std::chrono::hours(24 * 400);
            for (const char* top : {"Library", ".Trash", "Downloads", ".npm", "Projects", "Documents"}) {
                if (FS::isDirectory(home.path(top))) {
                    dateTree(home.path(top), old);
                }
            }
            const ScanContext context{home.paths(),         AppConfig{}, test::fixedNow(),
                                      [] { return false; }, nullptr,     nullptr};
            std::vector<std::string> offered;
            for (const ScanItem& item : row.scanner()->scan(context)) {
                offered.push_back(item.path().value_or("").substr(home.home().size() + 1));
            }
            EXPECT_EQ(offered, (std::vector<std::string>{row.sibling})) << label;
        }
    }
}

} // namespace
} // namespace vz
