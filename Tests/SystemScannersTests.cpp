/*
 * Exercises each junk scanner against a home tree whose files and folders get exact sizes and ages
 * relative to a fixed scan time. Each test builds the tree through the fixture helpers, runs one
 * scanner with a ScanContext from context(), and compares the items as View records of path,
 * title, risk and reason. Sizes and dates are checked separately where they matter. Several tests
 * change the file system during the scan, through the listing hook, LibrarySwap or the report
 * callback, to prove that entries are taken from the folder actually listed and that no symbolic
 * link is followed. Others cover cut-off edges, size floors, exclusions, pruning, ordering and
 * cancellation.
 */
#include "Support/LibrarySwap.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"
#include "VoradezEdad/Scanning/Scanners/MeasuredTrees.hpp"
#include "VoradezEdad/Scanning/Scanners/SystemScanners.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>

namespace vz {
namespace {

using namespace std::chrono_literals;
using C = CleanCategory;
// Lets ages be written as 400 * day; these convert to the std::chrono::seconds the helpers take.
constexpr auto day = 24h;

// What a test compares of an item: its place, name, rating and words (sizes and dates where they matter).
struct View {
    std::string path;
    std::string title;
    Risk risk = Risk::safe;
    std::string reason;
    // The defaulted equality compares all four fields, so EXPECT_EQ can compare whole vectors of
    // View.
    bool operator==(const View&) const = default;
};

// Lets gtest print a mismatched View readably, with the risk shown by its raw value.
std::ostream& operator<<(std::ostream& out, const View& v) {
    return out << "{" << v.path << " | " << v.title << " | " << rawValue(v.risk) << " | " << v.reason << "}";
}

class SystemScannersTest : public ::testing::Test {
protected:
    // Pinning locale and time zone keeps the dates formatted into reasons identical on every
    // machine. TearDown clears the override so later tests see the default.
    void SetUp() override { DateFormat::setLocaleForTesting("en_US", "UTC"); }
    void TearDown() override { DateFormat::setLocaleForTesting(std::nullopt, std::nullopt); }

    test::TestHome home;
    // A fixed time rather than the clock, so an age such as 3 * day lands exactly on a cut-off.
    const Date now = test::fixedNow();

    // Returns a context with the given config that is never cancelled and ignores progress. Tests
    // replace isCancelled or report on the returned copy when they need them.
    ScanContext context(AppConfig config = {}) const {
        ScanContext c;
        c.paths = home.paths();
        c.config = std::move(config);
        c.now = now;
        c.isCancelled = [] {
            return false;
        };
        c.report = [](C, const std::string&) {
        };
        return c;
    }

    // Both dates `age` before the scan's start; returns the path.
    std::string aged(const std::string& path, std::chrono::seconds age) const {
        // The first date passed is the modification date and the second the access date, as the
        // opened.pdf case below relies on.
        test::TestHome::setDates(path, now - age, now - age);
        return path;
    }
    std::string file(const std::string& relative, std::int64_t size, std::chrono::seconds age,
                     bool sparse = false) {
        // A sparse file has its full length but few allocated blocks; the large-file tests use
        // this to separate length from freed space.
        return aged(home.file(relative, size, sparse), age);
    }
    // A folder holding one file of `size` bytes, both dated `age` ago.
    std::string folderWith(const std::string& relative, std::int64_t size, std::chrono::seconds age) {
        // The file is dated before the folder because creating it changes the folder's own
        // modification date. In the other order the folder would look fresh.
        aged(home.file(relative + "/content", size), age);
        return aged(home.path(relative), age);
    }

    // Also checks each item's category and that its id equals its path. An item without a path
    // shows as "?", so it fails visibly instead of throwing.
    std::vector<View> views(const std::vector<ScanItem>& items, C category) const {
        std::vector<View> out;
        for (const auto& item : items) {
            EXPECT_EQ(item.category, category) << item.id;
            EXPECT_EQ(item.id, item.path().value_or("?"));
            out.push_back({item.path().value_or("?"), item.title, item.risk, item.reason});
        }
        return out;
    }
    // Order-free comparison for scanners whose order follows the file system.
    std::vector<View> sortedViews(const std::vector<ScanItem>& items, C category) const {
        auto out = views(items, category);
        std::sort(out.begin(), out.end(), [](const View& a, const View& b) { return a.path < b.path; });
        return out;
    }
    View view(const std::string& relative, Risk risk, const std::string& reason,
              std::string title = {}) const {
        const std::string path = home.path(relative);
        // The title defaults to the last path component, which is what most scanners use.
        return {path, title.empty() ? FS::lastComponent(path) : title, risk, reason};
    }
};

// ---- Measured where listed -------------------------------------------------------------------------------

// A listed folder trades places with a link to ~/Documents right after its entries are listed, before any
// is looked at or measured: each entry is measured in the folder listed, at its own size, never as the
// folder of the same name the link leads to; a cache under the size floor stays unoffered.
TEST_F(SystemScannersTest, AnEntryIsMeasuredInTheFolderListedNeverThroughALinkSwappedInAfter) {
    struct Case {
        std::string folder; // the listed folder, relative to the home
        std::function<std::vector<ScanItem>(const ScanContext&)> scan;
        bool smallOffered; // whether the 8 KiB entry is offered at all (over the scanner's size floor)
    };
    // Only the caches case leaves the 8,192-byte entry unoffered. The cache floor is 65,536 bytes,
    // as the next test shows, while the other scanners here offer entries that small.
    const Case cases[] = {
        {"Library/Caches", [](const ScanContext& c) { return UserCachesScanner().scan(c); }, false},
        {"Library/Logs", [](const ScanContext& c) { return LogsScanner().scan(c); }, true},
        {"Library/Logs/DiagnosticReports", [](const ScanContext& c) { return CrashReportsScanner().scan(c); },
         true},
        {".Trash", [](const ScanContext& c) { return TrashScanner().scan(c); }, true},
        {"Downloads", [](const ScanContext& c) { return OldDownloadsScanner().scan(c); }, true},
        {"Library/Saved Application State", [](const ScanContext& c) { return SavedStateScanner().scan(c); },
         true},
    };
    for (const Case& c : cases) {
        // A fresh home per case, so one case's swapped folders and links cannot affect the next.
        test::TestHome fresh;
        // The listed folder's com.x of 8 KiB and com.y of 200 KB; ~/Documents holds both names at 1 MiB.
        const auto oldFolder = [&](const std::string& relative, std::int64_t size) {
            aged(fresh.file(relative + "/content.db", size), 400 * day);
            return aged(fresh.path(relative), 400 * day);
        };
        const std::string small = oldFolder(c.folder + "/com.x", 8'192);
        const std::string large = oldFolder(c.folder + "/com.y", 200'000);
        oldFolder("Documents/com.x", 1'048'576);
        oldFolder("Documents/com.y", 1'048'576);
        // Expected sizes are those of the listed folder's own entries. The Documents copies hold 1
        // MiB each, so either name offered at that size would show the link was followed.
        std::map<std::string, std::int64_t> expected{{"com.y", FS::allocatedSize(large)}};
        if (c.smallOffered) {
            expected["com.x"] = FS::allocatedSize(small);
        }
        // A snapshot of Documents, so the scan is shown to have changed nothing there.
        const auto documentsBefore = test::filesBelow(fresh.path("Documents"));

        test::LibrarySwap swap(fresh, fresh.path("Documents"), c.folder);
        // The hook fires after each folder listing. It swaps only once, right after the case's own
        // folder is listed and before any entry is looked at.
        HomeFolderListing::setListedHookForTesting([&](const std::string& listed) {
            if (listed == fresh.path(c.folder) && !swap.swapped()) {
                EXPECT_TRUE(swap.exchange()) << c.folder;
            }
        });
        ScanContext context;
        context.paths = fresh.paths();
        context.now = now;
        // A MeasuredTrees built with the large-file floor is supplied, so scanning through shared
        // measurements also happens under the swap.
        context.trees = std::make_shared<MeasuredTrees>(LargeOldFilesScanner::minimumBytes(AppConfig{}));
        const auto items = c.scan(context);
        // Cleared so the hook cannot fire in later cases or tests.
        HomeFolderListing::setListedHookForTesting({});
        // Unless the swap really happened, the case proves nothing.
        EXPECT_TRUE(swap.swapped()) << c.folder;

        std::map<std::string, std::int64_t> offered;
        for (const ScanItem& item : items) {
            // Keyed by last component, since the listed folder's path now names the link.
            offered[FS::lastComponent(item.path().value_or(""))] = item.size;
        }
        EXPECT_EQ(offered, expected) << c.folder;
        EXPECT_EQ(test::filesBelow(fresh.path("Documents")), documentsBefore) << c.folder;
    }
}

// ---- Library junk ---------------------------------------------------------------------------------------

TEST_F(SystemScannersTest, UserCachesHonourExclusionsExactlyAndTheSizeFloor) {
    // Allocation comes in 4 KiB blocks here, so one block under the floor stands for "just under".
    folderWith("Library/Caches/com.example.big", 65'536, 30 * day);
    // 61,440 is 65,536 minus one 4,096-byte block, so it falls just under the floor that
    // com.example.big meets exactly.
    folderWith("Library/Caches/com.example.small", 61'440, 30 * day);
    // Exclusions match exactly: Homebrew is excluded, while homebrew, differing only in case, is
    // still offered.
    folderWith("Library/Caches/Homebrew", 200'000, 30 * day);
    folderWith("Library/Caches/homebrew", 200'000, 30 * day);
    // com.ztv.kelvara and JetBrains are excluded names too, so neither is offered despite size and
    // age.
    folderWith("Library/Caches/com.ztv.kelvara", 200'000, 30 * day);
    folderWith("Library/Caches/JetBrains", 200'000, 30 * day);
    // Only ten minutes old, so too fresh to offer even though large enough.
    folderWith("Library/Caches/com.example.fresh", 200'000, 10min);
    // A loose file directly under Caches is offered too, not only folders.
    file("Library/Caches/loose.db", 70'000, 30 * day);
    const std::string target = folderWith("Elsewhere/huge", 400'000, 30 * day);
    // A link is never offered, though its target is large and old.
    aged(home.symlink("Library/Caches/linked", target), 30 * day);

    const auto items = UserCachesScanner().scan(context());
    const std::string reason = "App cache; rebuilt automatically when needed";
    EXPECT_EQ(sortedViews(items, C::userCaches),
              (std::vector<View>{view("Library/Caches/com.example.big", Risk::safe, reason),
                                 view("Library/Caches/homebrew", Risk::safe, reason),
                                 view("Library/Caches/loose.db", Risk::safe, reason)}));
    for (const auto& item : items) {
        // The size is the allocated space, here equal to the length, since 65,536 is a whole
        // number of blocks.
        if (item.title == "com.example.big") {
            EXPECT_EQ(item.size, 65'536);
        }
    }
    // Pins the length of the exclusion list, so adding or dropping a name is caught here.
    EXPECT_EQ(cacheExclusions().size(), 20u);
}

TEST_F(SystemScannersTest, LogsAreOfferedWhenTheirNewestChangeIsBeforeTheCutOff) {
    AppConfig config;
    config.logAgeDays = 3;
    // Three days plus one second is offered, while exactly three days is not, so the cut-off is
    // strict.
    file("Library/Logs/old.log", 100, 3 * day + 1s);
    file("Library/Logs/edge.log", 100, 3 * day);
    // An empty log passes the age test and is reported, but is never offered.
    file("Library/Logs/empty.log", 0, 10 * day);
    file("Library/Logs/App/a.log", 100, 4 * day);
    aged(home.path("Library/Logs/App"), 4 * day);
    // Mixed's newest file changed a day ago, so the whole folder is held back despite its old file
    // and old folder date.
    file("Library/Logs/Mixed/old.log", 100, 10 * day);
    file("Library/Logs/Mixed/new.log", 100, 1 * day);
    aged(home.path("Library/Logs/Mixed"), 10 * day);
    // DiagnosticReports is left to the crash-report scanner and ztv Kelvara is excluded, so
    // neither folder is offered or reported.
    file("Library/Logs/DiagnosticReports/x.crash", 100, 10 * day);
    aged(home.path("Library/Logs/DiagnosticReports"), 10 * day);
    file("Library/Logs/ztv Kelvara/agent.log", 100, 10 * day);
    aged(home.path("Library/Logs/ztv Kelvara"), 10 * day);

    // Guards the reported list in case report is called from more than one thread.
    std::mutex lock;
    std::vector<std::string> reported;
    ScanContext c = context(config);
    c.report = [&](C category, const std::string& path) {
        EXPECT_EQ(category, C::logs);
        std::lock_guard guard(lock);
        reported.push_back(path);
    };
    const auto items = LogsScanner().scan(c);
    const std::string reason = "Log files untouched for 3+ days";
    EXPECT_EQ(sortedViews(items, C::logs),
              (std::vector<View>{view("Library/Logs/App", Risk::safe, reason),
                                 view("Library/Logs/old.log", Risk::safe, reason)}));
    // Only children that passed the age test are reported (the empty file among them).
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported,
              (std::vector<std::string>{home.path("Library/Logs/App"), home.path("Library/Logs/empty.log"),
                                        home.path("Library/Logs/old.log")}));

    // With no age limit a log changed minutes ago is past the cut-off, but still too fresh to offer.
    config.logAgeDays = 0;
    // Ten minutes old: past a zero-day cut-off but under the scanner's freshness floor.
    file("Library/Logs/now.log", 100, 10min);
    const auto withoutLimit = LogsScanner().scan(context(config));
    EXPECT_TRUE(std::none_of(withoutLimit.begin(), withoutLimit.end(),
                             [](const ScanItem& i) { return i.title == "now.log"; }));
    // The reason text is built from the configured day count, zero included.
    EXPECT_EQ(LogsScanner::reason(0), "Log files untouched for 0+ days");
}

TEST_F(SystemScannersTest, CrashReportsSkipFreshAndEmptyReports) {
    // Two days old and non-empty, so offered; the fresh and empty reports beside it are skipped.
    file("Library/Logs/DiagnosticReports/App_2026.ips", 2'000, 2 * day);
    file("Library/Logs/DiagnosticReports/Recent.ips", 2'000, 10min);
    file("Library/Logs/DiagnosticReports/Empty.ips", 0, 2 * day);
    const auto items = CrashReportsScanner().scan(context());
    EXPECT_EQ(views(items, C::crashReports),
              (std::vector<View>{view("Library/Logs/DiagnosticReports/App_2026.ips", Risk::safe,
                                      "Crash/diagnostic report already sent (or never needed)")}));
    // lastUsed carries the report's modification date, two days before the scan.
    EXPECT_EQ(items[0].lastUsed, now - 2 * day);
}

TEST_F(SystemScannersTest, TrashOffersEverythingEvenFreshEmptyOrWhenCancelled) {
    file(".Trash/just-now.txt", 10, 1min);
    file(".Trash/empty.txt", 0, 5 * day);
    folderWith(".Trash/Old Folder", 5'000, 40 * day);
    std::atomic<int> reports{0};
    ScanContext c = context();
    // Cancellation is already set, yet the trash scanner still offers every entry.
    c.isCancelled = [] {
        return true;
    };
    c.report = [&](C, const std::string&) {
        ++reports;
    };
    const auto items = TrashScanner().scan(c);
    const std::string reason = "Already in the Trash";
    // Trash items are rated review, not safe, whatever their age or size.
    EXPECT_EQ(sortedViews(items, C::trash),
              (std::vector<View>{view(".Trash/Old Folder", Risk::review, reason),
                                 view(".Trash/empty.txt", Risk::review, reason),
                                 view(".Trash/just-now.txt", Risk::review, reason)}));
    // The trash scanner sends no progress reports at all.
    EXPECT_EQ(reports.load(), 0);
    for (const auto& item : items) {
        // lastUsed is each entry's modification date, read back from the file system.
        EXPECT_EQ(item.lastUsed, FS::modificationDate(item.path().value()));
        if (item.title == "empty.txt") {
            EXPECT_EQ(item.size, 0);
        }
    }
}

TEST_F(SystemScannersTest, SavedStatesAndMailDownloadsAreJudgedByLastUse) {
    struct Case {
        const char* name;
        std::string root;
        std::int64_t limitDays;
        std::string reason;
        std::function<std::vector<ScanItem>(const ScanContext&)> scan;
        C category;
    };
    const Case cases[] = {
        {"saved state", "Library/Saved Application State", 14,
         "Window positions restored at launch; apps recreate it",
         [](const ScanContext& c) { return SavedStateScanner().scan(c); }, C::savedAppState},
        {"mail downloads", "Library/Containers/com.apple.mail/Data/Library/Mail Downloads", 7,
         "Copy of an attachment you opened; the original stays in Mail",
         [](const ScanContext& c) { return MailDownloadsScanner().scan(c); }, C::mailDownloads},
    };
    for (const Case& c : cases) {
        const std::chrono::seconds limit = c.limitDays * day;
        // recent is a day inside the limit, edge exactly on it and older a day past it. Only older
        // is offered, so the limit is strict.
        folderWith(c.root + "/recent", 1'000, limit - day);
        folderWith(c.root + "/edge", 1'000, limit);
        folderWith(c.root + "/older", 1'000, limit + day);
        // Empty, so never offered despite its age.
        file(c.root + "/empty", 0, limit + day);
        // Modified long ago but opened yesterday: in use.
        const std::string opened = home.file(c.root + "/opened.pdf", 1'000);
        // Modified 100 days ago but accessed yesterday. Access counts as last use, so it is not
        // offered.
        test::TestHome::setDates(opened, now - 100 * day, now - day);
        const auto items = c.scan(context());
        EXPECT_EQ(views(items, c.category),
                  (std::vector<View>{view(c.root + "/older", Risk::safe, c.reason)}))
            << c.name;
    }
}

// ---- Devices, downloads and large files -----------------------------------------------------------------

void writeBinaryPlist(const std::string& path,
                      const std::vector<std::pair<const char*, std::string>>& strings) {
    // Builds a dictionary of string values with libplist and writes its binary form. The buffer
    // and the dictionary it allocates are released after the write.
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : strings) {
        plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
    }
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    std::ofstream(path, std::ios::binary).write(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(dict);
}

TEST_F(SystemScannersTest, DeviceBackupsAreNamedAndDatedFromTheirInfoPlist) {
    const std::string root = "Library/Application Support/MobileSync/Backup/";
    home.file(root + "aaa/Manifest.db", 4'000);
    // The XML plist holds both Device Name and Display Name. The title must use Device Name, and
    // the reason the plist's backup date rather than the folder's 30-day age.
    home.fileWithText(root + "aaa/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Device Name</key><string>Ann’s iPhone</string>
<key>Display Name</key><string>Display Ann</string>
<key>Last Backup Date</key><date>2026-01-15T10:00:00Z</date>
</dict></plist>)");
    aged(home.path(root + "aaa"), 30 * day);
    home.file(root + "bbb/Manifest.db", 4'000);
    // The binary plist holds only Display Name, so the title comes from it. With no backup date,
    // the reason falls back to the folder's date.
    writeBinaryPlist(home.path(root + "bbb/Info.plist"), {{"Display Name", "Bob’s iPad"}});
    test::TestHome::setDates(home.path(root + "bbb"), Date{1766577600s},
                             Date{1766577600s}); // 2025-12-24 12:00 UTC
    // With no Info.plist, the title is the folder name and the date the folder's own.
    home.file(root + "ccc/Manifest.db", 4'000);
    test::TestHome::setDates(home.path(root + "ccc"), Date{1766577600s}, Date{1766577600s});
    home.file(root + "ddd/Manifest.db", 4'000);
    // A damaged plist is treated like a missing one, as the expected ddd item shows.
    home.fileWithText(root + "ddd/Info.plist", "<plist><dict><key>Device Name</key>"); // damaged
    test::TestHome::setDates(home.path(root + "ddd"), Date{1766577600s}, Date{1766577600s});
    home.file(root + "fresh/Manifest.db", 4'000);
    // Ten minutes old, so not offered.
    aged(home.path(root + "fresh"), 10min);
    // A loose file and a link to a backup folder are both skipped; only real folders count as
    // backups.
    file(root + "loose-file", 4'000, 30 * day);
    aged(home.symlink(root + "linked", home.path(root + "aaa")), 30 * day);

    const auto items = IOSBackupsScanner().scan(context());
    const std::string dec24 = "Device backup from Dec 24, 2025. Keep at least one recent backup.";
    EXPECT_EQ(sortedViews(items, C::iosBackups),
              (std::vector<View>{view(root + "aaa", Risk::caution,
                                      "Device backup from Jan 15, 2026. Keep at least one recent backup.",
                                      "Backup: Ann’s iPhone"),
                                 view(root + "bbb", Risk::caution, dec24, "Backup: Bob’s iPad"),
                                 view(root + "ccc", Risk::caution, dec24, "Backup: ccc"),
                                 view(root + "ddd", Risk::caution, dec24, "Backup: ddd")}));
    // Without a date the reason reads "unknown date".
    EXPECT_EQ(IOSBackupsScanner::reason(std::nullopt),
              "Device backup from unknown date. Keep at least one recent backup.");
}

TEST_F(SystemScannersTest, FirmwareComesFromTheDeviceFoldersThenTheConfiguratorCache) {
    const std::string cache =
        "Library/Group Containers/K36BKF7T3D.group.com.apple.configurator/Library/Caches/Assets/TTU/"
        "com.apple.itunes.ipsw/";
    file(cache + "iPhone15_Restore.ipsw", 5'000, 3 * day);
    file("Library/iTunes/iPod Software Updates/iPod_1.ipsw", 5'000, 3 * day);
    file("Library/iTunes/iPhone Software Updates/iPhone_1.ipsw", 5'000, 3 * day);
    file("Library/iTunes/iPad Software Updates/iPad_fresh.ipsw", 5'000, 10min);
    file("Library/iTunes/iPad Software Updates/iPad_empty.ipsw", 0, 3 * day);
    file("Library/iTunes/iPad Software Updates/iPad_1.ipsw", 5'000, 3 * day);
    const std::string device = "Firmware file; re-downloaded if ever needed";
    // views does not sort, so this pins the order: iPhone, iPad and iPod folders first, then the
    // configurator cache.
    EXPECT_EQ(
        views(IOSUpdatesScanner().scan(context()), C::iosUpdates),
        (std::vector<View>{view("Library/iTunes/iPhone Software Updates/iPhone_1.ipsw", Risk::safe, device),
                           view("Library/iTunes/iPad Software Updates/iPad_1.ipsw", Risk::safe, device),
                           view("Library/iTunes/iPod Software Updates/iPod_1.ipsw", Risk::safe, device),
                           view(cache + "iPhone15_Restore.ipsw", Risk::safe, "Cached firmware file")}));
}

TEST_F(SystemScannersTest, OldDownloadsLeaveInstallersToTheirOwnScanner) {
    AppConfig config;
    config.oldDownloadsDays = 180;
    // 181 days is offered and exactly 180 is not, so the cut-off is strict.
    file("Downloads/report.pdf", 1'000, 181 * day);
    file("Downloads/edge.pdf", 1'000, 180 * day);
    file("Downloads/recent.pdf", 1'000, 10 * day);
    file("Downloads/empty.txt", 0, 200 * day);
    // .DMG, matched regardless of case, and .pkg are left to the installer scanner, while .iso is
    // still offered here.
    file("Downloads/App.DMG", 1'000, 200 * day);
    file("Downloads/Tool.pkg", 1'000, 200 * day);
    file("Downloads/tool.iso", 1'000, 200 * day);
    // Whole folders are offered as well as files.
    folderWith("Downloads/Old Project", 1'000, 200 * day);
    const std::string reason = "Not opened in 180+ days";
    EXPECT_EQ(sortedViews(OldDownloadsScanner().scan(context(config)), C::oldDownloads),
              (std::vector<View>{view("Downloads/Old Project", Risk::review, reason),
                                 view("Downloads/report.pdf", Risk::review, reason),
                                 view("Downloads/tool.iso", Risk::review, reason)}));
    EXPECT_EQ(OldDownloadsScanner::reason(30), "Not opened in 30+ days");
}

TEST_F(SystemScannersTest, InstallersInDownloadsThenOnTheDesktopWhateverTheirAge) {
    // A disk image or package is offered after two days, since age plays no part here. notes.txt
    // is no installer, and empty.dmg is skipped for being empty.
    file("Desktop/Setup.mpkg", 1'000, 2 * day);
    file("Desktop/notes.txt", 1'000, 200 * day);
    file("Desktop/empty.dmg", 0, 200 * day);
    file("Downloads/App.DMG", 1'000, 2 * day);
    file("Downloads/tool.iso", 1'000, 400 * day);
    // fresh.pkg, at ten minutes, is too fresh, and a .zip is not treated as an installer.
    file("Downloads/fresh.pkg", 1'000, 10min);
    file("Downloads/archive.zip", 1'000, 200 * day);
    const std::string reason = "Installer disk image or package; the app is usually already installed";
    auto found = views(InstallersScanner().scan(context()), C::installers);
    // The two Downloads items come first in file-system order, then the Desktop item last.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.back(), view("Desktop/Setup.mpkg", Risk::review, reason));
    // Only the first two are sorted, since their order follows the file system; the Desktop item
    // must stay last.
    std::sort(found.begin(), found.end() - 1, [](const View& a, const View& b) { return a.path < b.path; });
    EXPECT_EQ(found, (std::vector<View>{view("Downloads/App.DMG", Risk::review, reason),
                                        view("Downloads/tool.iso", Risk::review, reason),
                                        view("Desktop/Setup.mpkg", Risk::review, reason)}));
}

TEST_F(SystemScannersTest, LargeOldFilesAreFoundByLengthAgeAndPruningAndCountedByTheirBlocks) {
    AppConfig config;
    config.largeFileMinMB = 500;
    config.largeFileAgeDays = 120;
    // The configured 500 MB is counted as 500 × 1,048,576 = 524,288,000 bytes.
    const std::int64_t limit = 524'288'000;
    const auto old = 121 * day;
    // The floor is inclusive: exact.mov at the limit is offered, and under.mov, a byte short, is
    // not. edge.mov at exactly 120 days and recent.mov are not offered.
    file("Documents/big.mov", limit + 100'000'000, old, true);
    file("Documents/exact.mov", limit, old, true);
    file("Documents/under.mov", limit - 1, old, true);
    file("Movies/edge.mov", limit, 120 * day, true);
    file("Movies/recent.mov", limit, 10 * day, true);
    // node_modules, .git, Pictures, Library, a .photoslibrary package and a .APP bundle (matched
    // regardless of case) are pruned, so nothing inside them is offered.
    file("Code/node_modules/pkg/huge.bin", limit, old, true);
    file("Code/deep/.git/objects/pack.bin", limit, old, true);
    file("Pictures/raw.dng", limit, old, true);
    file("Library/Application Support/huge.bin", limit, old, true);
    file("Media/Family.photoslibrary/originals/a.heic", limit, old, true);
    file("Media/Game.APP/Contents/data.pak", limit, old, true);
    // The link to big.mov must not yield a second item.
    home.symlink("Documents/link.mov", home.path("Documents/big.mov"));
    // Folders down to depth 12 are listed, so a file at depth 13 is seen and one at depth 14 is not.
    std::string twelve = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12";
    // One byte over the limit, so it sorts between big.mov and exact.mov.
    file(twelve + "/depth13.bin", limit + 1, old, true);
    file(twelve + "/d13/depth14.bin", limit, old, true);

    std::atomic<int> reports{0};
    ScanContext c = context(config);
    c.report = [&](C, const std::string&) {
        ++reports;
    };
    const auto items = LargeOldFilesScanner().scan(c);
    const std::string since = " file not opened since Jan 31, 2026";
    // Items are ordered by length, largest first: 624,288,000, then 524,288,001, then 524,288,000.
    // Reasons give lengths in decimal megabytes, for example 624,288,000 / 1,000,000 = 624.3.
    EXPECT_EQ(views(items, C::largeOldFiles),
              (std::vector<View>{view("Documents/big.mov", Risk::caution, "624.3 MB" + since),
                                 view(twelve + "/depth13.bin", Risk::caution, "524.3 MB" + since),
                                 view("Documents/exact.mov", Risk::caution, "524.3 MB" + since)}));
    // Found by its length, counted by the space its removal frees: the sparse file holds nothing.
    EXPECT_EQ(items[0].size, 0);
    // lastUsed is the file's date, 121 days before the scan.
    EXPECT_EQ(items[0].lastUsed, now - old);
    // Progress is reported during the walk, more than 20 times for this tree.
    EXPECT_GT(reports.load(), 20);

    // The size floor saturates instead of wrapping to a small or negative number.
    config.largeFileMinMB = std::numeric_limits<std::int64_t>::max();
    // Multiplying the maximum by 1,048,576 would overflow. Saturated, the floor is one that no
    // file reaches, so nothing is offered.
    EXPECT_TRUE(LargeOldFilesScanner().scan(context(config)).empty());
}

TEST_F(SystemScannersTest, LargeOldFilesTakeATreeAnotherScannerMeasuredWithoutWalkingItAgain) {
    // The pruning cases above, inside one folder that another scanner of the scan measured whole.
    AppConfig config;
    config.largeFileMinMB = 500;
    config.largeFileAgeDays = 120;
    const std::int64_t limit = 524'288'000;
    const std::string twelve = "Code/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12"; // folders down to depth 12
    struct Case {
        std::string path;
        std::int64_t size;
        std::chrono::seconds age;
    };
    // The previous test's pruning, depth and edge cases, all under Code. Documents/outside.mov, at
    // limit + 2 bytes, lies outside the measured folder and must still be found by walking.
    const Case cases[] = {
        {"Code/big.mov", limit + 100'000'000, 121 * day},
        {"Code/exact.mov", limit, 121 * day},
        {"Code/under.mov", limit - 1, 121 * day},
        {"Code/recent.mov", limit, 10 * day},
        {"Code/node_modules/pkg/huge.bin", limit, 121 * day},
        {"Code/deep/.git/objects/pack.bin", limit, 121 * day},
        {"Code/Pictures/raw.dng", limit, 121 * day},
        {"Code/Family.photoslibrary/originals/a.heic", limit, 121 * day},
        {"Code/Game.APP/Contents/data.pak", limit, 121 * day},
        {twelve + "/depth13.bin", limit + 1, 121 * day},
        {twelve + "/d13/depth14.bin", limit, 121 * day},
        {"Documents/outside.mov", limit + 2, 121 * day},
    };
    for (const Case& k : cases) {
        file(k.path, k.size, k.age, true);
    }
    home.symlink("Code/link.mov", home.path("Code/big.mov"));

    std::mutex lock;
    std::vector<std::string> reported;
    ScanContext c = context(config);
    c.report = [&](C, const std::string& path) {
        std::lock_guard guard(lock);
        reported.push_back(path);
    };
    // The first scan has no shared measurements, so it walks the whole home.
    const auto walked = views(LargeOldFilesScanner().scan(c), C::largeOldFiles);
    const std::string since = " file not opened since Jan 31, 2026";
    // Again largest first: limit + 100,000,000, limit + 2, limit + 1, then limit.
    EXPECT_EQ(walked, (std::vector<View>{view("Code/big.mov", Risk::caution, "624.3 MB" + since),
                                         view("Documents/outside.mov", Risk::caution, "524.3 MB" + since),
                                         view(twelve + "/depth13.bin", Risk::caution, "524.3 MB" + since),
                                         view("Code/exact.mov", Risk::caution, "524.3 MB" + since)}));

    // A new MeasuredTrees with the same floor. Code is measured whole from its own lstat, not
    // following a link, as another scanner would measure it.
    c.trees = std::make_shared<MeasuredTrees>(LargeOldFilesScanner::minimumBytes(config));
    struct stat code {};
    ASSERT_EQ(::lstat(home.path("Code").c_str(), &code), 0);
    c.trees->measure(home.path("Code"), code, {});
    reported.clear();
    const auto taken = LargeOldFilesScanner().scan(c);
    // Taking Code from the measurement must give exactly what the walk gave, pruning and depth
    // included.
    ASSERT_EQ(views(taken, C::largeOldFiles), walked);
    EXPECT_EQ(taken[0].size, 0);
    EXPECT_EQ(taken[0].lastUsed, now - 121 * day);
    // Nothing inside the measured folder was looked at again.
    EXPECT_TRUE(std::find(reported.begin(), reported.end(), home.path("Code")) != reported.end());
    EXPECT_TRUE(std::none_of(reported.begin(), reported.end(), [&](const std::string& path) {
        return path.starts_with(home.path("Code") + "/");
    }));
}

TEST_F(SystemScannersTest, CancelledScannersReturnWhatTheyHaveExceptThoseWithoutACancelTest) {
    folderWith("Library/Caches/com.example", 100'000, 30 * day);
    file("Library/Logs/old.log", 100, 30 * day);
    file("Library/Logs/DiagnosticReports/a.ips", 100, 30 * day);
    file(".Trash/x", 100, 30 * day);
    folderWith("Library/Saved Application State/com.a.savedState", 100, 30 * day);
    folderWith("Library/Application Support/MobileSync/Backup/aaa", 100, 30 * day);
    file("Library/iTunes/iPhone Software Updates/a.ipsw", 100, 30 * day);
    file("Downloads/old.iso", 100, 400 * day);
    // Sparse: 600,000,000 bytes long but holding almost no blocks.
    file("Documents/big.bin", 600'000'000, 400 * day, true);
    ScanContext c = context();
    c.isCancelled = [] {
        return true;
    };
    struct Case {
        std::unique_ptr<JunkScanner> scanner;
        std::size_t items;
    };
    // With cancellation already set, the scanners that test it stop before their first item. Only
    // Trash and device backups, which have no cancel test, still return one item each.
    Case cases[] = {
        {std::make_unique<UserCachesScanner>(), 0},   {std::make_unique<LogsScanner>(), 0},
        {std::make_unique<CrashReportsScanner>(), 0}, {std::make_unique<TrashScanner>(), 1},
        {std::make_unique<SavedStateScanner>(), 0},   {std::make_unique<IOSBackupsScanner>(), 1},
        {std::make_unique<IOSUpdatesScanner>(), 0},   {std::make_unique<OldDownloadsScanner>(), 0},
        {std::make_unique<InstallersScanner>(), 0},   {std::make_unique<LargeOldFilesScanner>(), 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.scanner->scan(c).size(), k.items) << rawValue(k.scanner->category());
    }
    // Not cancelled, the same home offers one item in each (the checks above are not vacuous).
    for (const Case& k : cases) {
        // Each scanner is reused for the uncancelled run; every one must offer exactly one item.
        EXPECT_EQ(k.scanner->scan(context()).size(), 1u) << rawValue(k.scanner->category());
    }
}

// The library scanners reach their folder from the home one component at a time: a home whose Library is
// a link to another one offers nothing of it, while the same tree scanned from its own home is offered.
TEST_F(SystemScannersTest, LibraryScannersFollowNoLinkOnTheWayToTheirFolder) {
    struct Case {
        const char* item; // under Library
        std::function<std::vector<ScanItem>(const ScanContext&)> scan;
    };
    const Case cases[] = {
        {"Caches/com.example.app",
         [](const ScanContext& c) {
             return UserCachesScanner().scan(c);
         }},
        {"Logs/Chatty",
         [](const ScanContext& c) {
             return LogsScanner().scan(c);
         }},
        {"Logs/DiagnosticReports/app.crash",
         [](const ScanContext& c) {
             return CrashReportsScanner().scan(c);
         }},
        {"Saved Application State/com.example.savedState",
         [](const ScanContext& c) {
             return SavedStateScanner().scan(c);
         }},
        {"Containers/com.apple.mail/Data/Library/Mail Downloads/attachment",
         [](const ScanContext& c) {
             return MailDownloadsScanner().scan(c);
         }},
    };
    for (const Case& c : cases) {
        // Each item is 400 days old and 100,000 bytes, old enough and over the cache floor.
        folderWith(std::string("Library/") + c.item, 100'000, 400 * day);
    }
    const std::string linkedHome = home.root() + "/linked-home";
    std::filesystem::create_directories(linkedHome);
    // The second home's Library is a link to the first home's real Library.
    std::filesystem::create_symlink(home.path("Library"), linkedHome + "/Library");
    ScanContext throughLink = context();
    // Paths rooted at the second home, so every scanner starts from the link.
    throughLink.paths = Paths(linkedHome);
    for (const Case& c : cases) {
        const auto own = c.scan(context());
        ASSERT_EQ(own.size(), 1u) << c.item;
        EXPECT_EQ(own[0].path(), home.path(std::string("Library/") + c.item));
        // The same tree, reached through the link, offers nothing.
        EXPECT_TRUE(c.scan(throughLink).empty()) << c.item;
    }
}

// An entry is looked at in the very folder the scanner listed: a link to another folder swapped in for
// the cache folder between the listing and the look does not lend the item that folder's dates.
TEST_F(SystemScannersTest, AnEntryIsLookedAtInTheFolderThatWasListed) {
    folderWith("Library/Caches/victim", 100'000, 400 * day);
    // Ten minutes old, so it would be dropped if the scanner looked at it.
    folderWith("Documents/victim", 100'000, 10min); // fresh: never offered if it were looked at
    const std::string caches = home.path("Library/Caches");
    const std::string swapped = home.path("Library/Caches-swapped");
    std::filesystem::create_symlink(home.path("Documents"), swapped);
    ScanContext swapping = context();
    bool swappedOnce = false;
    // The first progress report comes after Caches is listed. At that point Caches is swapped for
    // a link to Documents.
    swapping.report = [&](C, const std::string&) {
        if (!swappedOnce) {
            // The real folder is kept under another name, and the link then takes the Caches name.
            std::filesystem::rename(caches, home.path("Library/Caches-real"));
            std::filesystem::rename(swapped, caches);
            swappedOnce = true;
        }
    };
    const auto items = UserCachesScanner().scan(swapping);
    ASSERT_TRUE(swappedOnce);
    ASSERT_EQ(items.size(), 1u);
    // The item keeps the Caches path and is offered with the old dates of the folder listed.
    // Documents/victim, had it been looked at, would have been too fresh to offer.
    EXPECT_EQ(items[0].path(), home.path("Library/Caches/victim"));
}

} // namespace
} // namespace vz
