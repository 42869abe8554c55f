#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace vz {
namespace {

// How a folder from elsewhere comes to show inside a cache: a bind mount of a folder of the same device
// (the case a device check alone misses), a volume of its own, or the seam where this process may not
// mount.
enum class Kind { bind, tmpfs, seam };

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::bind:
        return "bind mount";
    case Kind::tmpfs:
        return "tmpfs";
    case Kind::seam:
        return "seam";
    }
    return "?";
}

// A mount at `point` for the length of a test, taken away however the test ends.
class MountAt {
public:
    // Absent when this process may not mount (not root, or no mounts here): the row is skipped.
    static std::optional<MountAt> make(Kind kind, const std::string& source, const std::string& point) {
        if (kind == Kind::seam) {
            Volumes::setMountPointForTesting(point);
            return MountAt(kind, point);
        }
        if (::geteuid() != 0) {
            return std::nullopt;
        }
        const int made = kind == Kind::bind
                             ? ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                             : ::mount("kelvara-test", point.c_str(), "tmpfs", 0, "size=1m");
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

} // namespace
} // namespace vz
