/*
 * Tests the scanner that offers large, long-unused downloaded files in iCloud Drive and in
 * provider folders as evictions, the evictor that drops one file's local copy, and the Cleaner's
 * count of the space those evictions free. Fixture files get disk blocks reserved rather than
 * written, and their dates are set relative to a fixed now. Command-line tools are faked in a
 * per-test directory whose recorded calls are checked. The evictor tests replace the platform
 * eviction service through a test hook that TearDown clears. A hollowing helper imitates a real
 * eviction by keeping a file's length while freeing its blocks.
 */
#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/UbiquitousItems.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/CloudEvictor.hpp"
#include "VoradezEdad/Scanning/Scanners/CloudLocalCopiesScanner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vz {
namespace {

using namespace std::chrono_literals;
constexpr auto day = 24h;
// The scanner's size floor, 25 × 1,048,576 bytes. Fixtures sit exactly on it and one 4096-byte
// block below it, which shows the floor is inclusive.
constexpr std::int64_t floorBytes = 26'214'400;

class CloudLocalCopiesTest : public ::testing::Test {
protected:
    test::TestHome home;
    const Date now = test::fixedNow();
    const std::string icloud = "Library/Mobile Documents/com~apple~CloudDocs/";

    // A file occupying `allocated` bytes on disk (reserved, not written: quick), last used `age` ago.
    std::string allocatedFile(const std::string& relative, std::int64_t allocated, std::chrono::seconds age) {
        const std::string path = home.file(relative, 0);
        // The descriptor is used only to reserve blocks. If opening or posix_fallocate fails, for
        // example on a filesystem that lacks it, the bytes are written instead so the size on disk
        // still matches.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool reserved = fd >= 0 && ::posix_fallocate(fd, 0, allocated) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!reserved) {
            home.file(relative, allocated);
        }
        // Dates are set last, because writing the content would otherwise move the modification
        // time back to the present.
        test::TestHome::setDates(path, now - age, now - age);
        return path;
    }

    ScanContext context() const {
        ScanContext c;
        c.paths = home.paths();
        c.now = now;
        // Never cancelled, with progress reports ignored. Tests override these fields when they
        // need to.
        c.isCancelled = [] {
            return false;
        };
        c.report = [](CleanCategory, const std::string&) {
        };
        return c;
    }
};

TEST_F(CloudLocalCopiesTest, OffersLargeUnusedDownloadedFilesAsEvictions) {
    // Fixtures cover every rule. The floor is inclusive, so Smaller.mov is excluded. Exactly 30
    // days is not old enough, so Edge.mov and Recent.mov are excluded. Hidden files and files
    // inside packages are offered. A symlink to a counted file is not offered again. Loose files
    // and linked folders in CloudStorage, and folders outside the cloud roots, are ignored.
    const std::string movie = allocatedFile(icloud + "Movie.mov", floorBytes, 31 * day);
    allocatedFile(icloud + "Smaller.mov", floorBytes - 4096, 31 * day);
    allocatedFile(icloud + "Edge.mov", floorBytes, 30 * day);
    allocatedFile(icloud + "Recent.mov", floorBytes * 2, 1 * day);
    const std::string hidden = allocatedFile(icloud + ".hidden.bin", floorBytes + 4096, 40 * day);
    const std::string packaged = allocatedFile(icloud + "Talk.key/Data/blob.bin", floorBytes * 3, 40 * day);
    home.symlink(icloud + "link.mov", movie);
    const std::string dropbox =
        allocatedFile("Library/CloudStorage/Dropbox-Personal/Videos/Trip.mp4", floorBytes * 2, 60 * day);
    const std::string drive =
        allocatedFile("Library/CloudStorage/GoogleDrive-me@example.com/My Drive/a.bin", floorBytes, 60 * day);
    // Neither a loose file nor a linked folder in CloudStorage is a provider root.
    allocatedFile("Library/CloudStorage/loose.bin", floorBytes, 60 * day);
    allocatedFile("Elsewhere/Big/b.bin", floorBytes, 60 * day);
    home.symlink("Library/CloudStorage/Linked-Folder", home.path("Elsewhere/Big"));
    allocatedFile("Documents/notcloud.bin", floorBytes, 60 * day);

    const auto items = CloudLocalCopiesScanner().scan(context());
    struct Expected {
        std::string path;
        std::int64_t size;
        std::string provider;
    };
    // Largest first; equal sizes keep the walk's order, so those two are compared as a set.
    const std::vector<Expected> expected{{packaged, floorBytes * 3, "iCloud Drive"},
                                         {dropbox, floorBytes * 2, "Dropbox"},
                                         {hidden, floorBytes + 4096, "iCloud Drive"},
                                         {movie, floorBytes, "iCloud Drive"},
                                         {drive, floorBytes, "GoogleDrive"}};
    ASSERT_EQ(items.size(), expected.size());
    // Each item is matched to its expectation by target for identity and dates. Its size is
    // compared by position, which checks the largest-first order while the two equal-size entries
    // may swap.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ScanItem& item = items[i];
        const auto match = std::find_if(expected.begin(), expected.end(), [&](const Expected& e) {
            return item.target == ItemTarget::evict(e.path);
        });
        ASSERT_NE(match, expected.end()) << item.id;
        EXPECT_EQ(item.size, expected[i].size);
        EXPECT_EQ(item.size, match->size);
        EXPECT_EQ(item.id, "evict:" + match->path);
        EXPECT_EQ(item.title, match->path.substr(match->path.rfind('/') + 1));
        EXPECT_EQ(item.category, CleanCategory::cloudLocalCopies);
        EXPECT_EQ(item.risk, Risk::safe);
        EXPECT_EQ(item.reason, match->provider + ": stays in the cloud, re-downloads when opened");
        // lastUsed reflects the ages that allocatedFile set: 60 days for the provider files, 31
        // for the movie, 40 for the hidden and packaged files.
        EXPECT_EQ(item.lastUsed, now - (match->path == dropbox || match->path == drive
                                            ? 60 * day
                                            : (match->path == movie ? 31 * day : 40 * day)));
    }
}

TEST_F(CloudLocalCopiesTest, CancelledScanReturnsTheItemsMadeSoFar) {
    const std::string movie = allocatedFile(icloud + "Movie.mov", floorBytes, 31 * day);
    allocatedFile("Library/CloudStorage/Box-Me/x.bin", floorBytes, 60 * day);
    std::atomic<bool> cancel{false};
    ScanContext c = context();
    c.isCancelled = [&] {
        return cancel.load();
    };
    // The report callback fires for each file the walk visits. Setting the flag when the movie is
    // seen stops the walk before the provider folder, which comes after the iCloud root.
    c.report = [&](CleanCategory, const std::string& path) {
        if (path == movie) {
            cancel = true; // seen after this entry: the provider folder is never reached
        }
    };
    const auto items = CloudLocalCopiesScanner().scan(c);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "evict:" + movie);

    c.isCancelled = [] {
        return true;
    };
    // A scan that is cancelled from the start returns nothing.
    EXPECT_TRUE(CloudLocalCopiesScanner().scan(c).empty());
}

TEST_F(CloudLocalCopiesTest, RootsAndProviderNames) {
    home.folder("Library/CloudStorage/Dropbox-Personal");
    home.folder("Library/CloudStorage/OneDrive");
    home.file("Library/CloudStorage/loose.txt", 1);
    home.symlink("Library/CloudStorage/Linked", home.folder("Elsewhere"));
    // The iCloud root comes first. After it, each real folder directly under CloudStorage becomes
    // a root, and loose files and symlinked folders are skipped. The provider order is not fixed,
    // so only the tail is sorted before comparing.
    auto roots = CloudLocalCopiesScanner::cloudRoots(home.paths());
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0], home.path("Library/Mobile Documents"));
    std::sort(roots.begin() + 1, roots.end());
    EXPECT_EQ(roots[1], home.path("Library/CloudStorage/Dropbox-Personal"));
    EXPECT_EQ(roots[2], home.path("Library/CloudStorage/OneDrive"));

    struct Case {
        std::string path;
        std::string provider;
    };
    // The expected names show the rules: the text before a hyphen after leading hyphens are
    // stripped ("--Box--Work" gives "Box"), "Cloud" for the bare CloudStorage folder, and
    // "Volumes" for a path outside the home.
    const Case cases[] = {
        {home.path(icloud + "a.txt"), "iCloud Drive"},
        {home.path("Library/Mobile Documents"), "iCloud Drive"},
        {home.path("Library/CloudStorage/Dropbox-Personal/a/b.txt"), "Dropbox"},
        {home.path("Library/CloudStorage/OneDrive/b.txt"), "OneDrive"},
        {home.path("Library/CloudStorage/--Box--Work/b.txt"), "Box"},
        {home.path("Library/CloudStorage/"), "Cloud"},
        {"/Volumes/Share-1/file", "Volumes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CloudLocalCopiesScanner::provider(c.path, home.paths()), c.provider) << c.path;
    }
}

class CloudEvictorTest : public CloudLocalCopiesTest {
protected:
    // Clears the fake eviction service so a hook set by one test never carries over to the next.
    void TearDown() override { UbiquitousItems::setEvictForTesting({}); }
};

TEST_F(CloudEvictorTest, PathsOutsideEveryCloudRootAreRefused) {
    test::FakeTools tools(home.root() + "/tools");
    home.folder("Library/CloudStorage/Dropbox-Personal");
    // The cases are: a path outside every root, a sibling whose name extends the root's name, an
    // account folder that doesn't exist, and the CloudStorage folder itself. Refusal must happen
    // before any tool is run.
    const std::string cases[] = {
        home.path("Documents/a.txt"),
        home.path("Library/Mobile Documents2/a.txt"),
        home.path("Library/CloudStorage/Missing-Account/a.txt"),
        home.path("Library/CloudStorage"),
    };
    for (const std::string& path : cases) {
        try {
            CloudEvictor::evict(path, home.paths());
            ADD_FAILURE() << path;
        } catch (const CloudEvictor::EvictError& error) {
            EXPECT_TRUE(error.is<CloudEvictor::EvictError::NotInCloudFolder>()) << path;
            EXPECT_STREQ(error.what(), "Not inside iCloud Drive or a cloud storage folder");
        }
    }
    EXPECT_TRUE(tools.calls("brctl").empty());
    EXPECT_TRUE(tools.calls("fileproviderctl").empty());
}

// What an eviction does to a local copy: the same length, no blocks on disk.
const char* const hollowScript = "s=$(stat -c %s \"$2\"); truncate -s 0 \"$2\"; truncate -s \"$s\" \"$2\"\n";

// Truncating to zero and back to the old length leaves a sparse file with the same logical size
// and no allocated blocks. This is the drop in space that the evictor checks for. The ASSERTs
// return early from this void helper on failure.
void hollow(const std::string& path) {
    const std::int64_t length = FS::logicalSize(path);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
}

// The service is tried first and the sync tool only when it refuses; either one's yes counts only once the
// copy's space was given back ("still on this Mac" otherwise, the lying answer of a service or tool that
// did nothing).
TEST_F(CloudEvictorTest, ICloudFilesFallBackToTheSyncToolOnlyWhenTheServiceRefuses) {
    const std::string unavailable =
        "Could not remove local copy: iCloud Drive is not available on this computer.";
    const std::string stillHere = "Could not remove local copy: still on this Mac";
    enum class Service { refuses, evicts, saysYesOnly };
    enum class Tool { none, refuses, evicts, saysYesOnly };
    struct Case {
        const char* name;
        Service service;
        Tool tool;
        std::optional<std::string> error;
        std::size_t toolCalls;
    };
    const Case cases[] = {
        {"service evicts", Service::evicts, Tool::evicts, std::nullopt, 0},
        {"service says yes, does nothing", Service::saysYesOnly, Tool::evicts, stillHere, 0},
        {"tool rescues", Service::refuses, Tool::evicts, std::nullopt, 1},
        {"tool says yes, does nothing", Service::refuses, Tool::saysYesOnly, stillHere, 1},
        {"both refuse", Service::refuses, Tool::refuses, unavailable, 1},
        {"no tool", Service::refuses, Tool::none, unavailable, 0},
    };
    for (const Case& c : cases) {
        // Recreated on every pass, so each case starts from a full local copy even after an
        // earlier case hollowed it.
        const std::string file = home.file(icloud + "Movie.mov", 200'000);
        // A separate fake-tool directory per case, named by the case's index, keeps each case's
        // brctl call log apart.
        test::FakeTools fresh(home.root() + "/tools-" + std::to_string(&c - cases));
        if (c.tool == Tool::refuses) {
            fresh.add("brctl", "", 3, "brctl: cannot evict\n");
        } else if (c.tool == Tool::evicts) {
            fresh.addScript("brctl", hollowScript);
        } else if (c.tool == Tool::saysYesOnly) {
            fresh.add("brctl", "");
        }
        if (c.service == Service::evicts) {
            UbiquitousItems::setEvictForTesting([](const std::string& path) { hollow(path); });
        } else if (c.service == Service::saysYesOnly) {
            UbiquitousItems::setEvictForTesting([](const std::string&) {});
        } else {
            // With the hook cleared, the cases expect the service to refuse with the not-available
            // message.
            UbiquitousItems::setEvictForTesting({});
        }
        std::optional<std::string> error;
        std::int64_t given = 0;
        try {
            given = CloudEvictor::evict(file, home.paths());
        } catch (const CloudEvictor::EvictError& e) {
            EXPECT_TRUE(e.is<CloudEvictor::EvictError::Failed>());
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        // A positive byte count comes back only when no error was thrown.
        EXPECT_EQ(given > 0, !c.error) << c.name;
        EXPECT_EQ(fresh.calls("brctl").size(), c.toolCalls) << c.name;
        if (c.toolCalls == 1) {
            EXPECT_EQ(fresh.calls("brctl")[0], "evict " + file);
        }
    }
    // The root's own path counts as inside it.
    test::FakeTools tools(home.root() + "/tools");
    tools.add("brctl", "");
    // Any error is accepted here except a refusal for lying outside the cloud folders.
    try {
        CloudEvictor::evict(home.path("Library/Mobile Documents"), home.paths());
    } catch (const CloudEvictor::EvictError& e) {
        EXPECT_FALSE(e.is<CloudEvictor::EvictError::NotInCloudFolder>());
    }
}

TEST_F(CloudEvictorTest, ProviderFilesGoThroughTheProviderTool) {
    test::FakeTools tools(home.root() + "/tools");
    const std::string file = home.path("Library/CloudStorage/Dropbox-Personal/Videos/Trip.mp4");
    struct Case {
        int status;
        std::string err;
        bool givesBack;
        std::optional<std::string> error;
    };
    // Possible outcomes: a real hollowing succeeds, and exit 0 with nothing freed is "still on
    // this Mac". A nonzero exit with empty stderr gives "provider refused"; otherwise the stderr
    // text is passed through verbatim, trailing newline included.
    const Case cases[] = {
        {0, "", true, std::nullopt},
        {0, "", false, "Could not remove local copy: still on this Mac"},
        {1, "", false, "Could not remove local copy: provider refused"},
        {1, "Error: item busy\n", false, "Could not remove local copy: Error: item busy\n"},
    };
    for (const Case& c : cases) {
        home.file("Library/CloudStorage/Dropbox-Personal/Videos/Trip.mp4", 200'000);
        if (c.givesBack) {
            tools.addScript("fileproviderctl", hollowScript);
        } else {
            tools.add("fileproviderctl", "", c.status, c.err);
        }
        std::optional<std::string> error;
        try {
            CloudEvictor::evict(file, home.paths());
        } catch (const CloudEvictor::EvictError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.status << " " << c.err;
    }
    // The provider tool runs once per case with "evict <path>", and the iCloud tool is never
    // touched for a CloudStorage file.
    EXPECT_EQ(tools.calls("fileproviderctl"), std::vector<std::string>(4, "evict " + file));
    EXPECT_TRUE(tools.calls("brctl").empty());
}

// Both tools answer yes and do nothing: the clean evicts nothing, says so for each file, and counts no
// bytes offloaded; a real eviction counts what it gave back.
TEST_F(CloudEvictorTest, ACleanCountsOnlyTheSpaceAnEvictionGaveBack) {
    test::FakeTools tools(home.root() + "/tools");
    const std::string inICloud = home.file(icloud + "a.mov", 300'000);
    const std::string inProvider = home.file("Library/CloudStorage/Dropbox-Personal/b.mov", 300'000);
    const std::vector<ScanItem> items{
        ScanItem(std::nullopt, ItemTarget::evict(inICloud), 30'000'000, CleanCategory::cloudLocalCopies,
                 Risk::safe, "iCloud Drive: stays in the cloud"),
        ScanItem(std::nullopt, ItemTarget::evict(inProvider), 30'000'000, CleanCategory::cloudLocalCopies,
                 Risk::safe, "Dropbox: stays in the cloud"),
    };
    tools.add("brctl", "");
    tools.add("fileproviderctl", "");
    // Both tools exit 0 without freeing anything, so each item becomes a failure rather than a
    // processed item.
    const CleanReport lied = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
    EXPECT_EQ(lied.evictedBytes, 0);
    EXPECT_EQ(lied.itemsProcessed, 0);
    ASSERT_EQ(lied.failures.size(), 2u);
    for (const CleanFailure& failure : lied.failures) {
        EXPECT_EQ(failure.message, "Could not remove local copy: still on this Mac");
    }
    EXPECT_EQ(ScheduledRunner::summarize(lied, false), "2 failed");
    EXPECT_GE(FS::allocatedSize(inICloud), 300'000); // both copies are still on this Mac
    EXPECT_GE(FS::allocatedSize(inProvider), 300'000);

    tools.addScript("brctl", hollowScript);
    tools.addScript("fileproviderctl", hollowScript);
    // Measured before the clean, so the expected evicted bytes equal the blocks that hollowing
    // frees in both files.
    const std::int64_t local = FS::allocatedSize(inICloud) + FS::allocatedSize(inProvider);
    const CleanReport done = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
    EXPECT_TRUE(done.failures.empty());
    EXPECT_EQ(done.evictedBytes, local);
    EXPECT_EQ(done.itemsProcessed, 2);

    // Asked again, with no local copy left: already gone, not a failure.
    const CleanReport again = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
    EXPECT_TRUE(again.failures.empty());
    // Files already hollowed count as already gone: no failure and no bytes.
    EXPECT_EQ(again.itemsAlreadyGone, 2);
    EXPECT_EQ(again.evictedBytes, 0);
}

} // namespace
} // namespace vz
