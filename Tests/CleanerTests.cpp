#include "Support/AdminRoots.hpp"
#include "Support/AuditTrail.hpp"
#include "Support/FakeTools.hpp"
#include "Support/LibrarySwap.hpp"
#include "Support/MountSeam.hpp"
#include "Support/TestHome.hpp"
#include "Support/TestImages.hpp"

#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AdminRunner.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <latch>
#include <limits>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

namespace vz {
namespace {

using namespace std::chrono_literals;
using C = CleanCategory;

ScanItem pathItem(const std::string& path, std::int64_t size, C category = C::oldDownloads) {
    return ScanItem(std::nullopt, ItemTarget::path(path), size, category, Risk::review, "because");
}

ScanItem commandItem(const std::string& executable, std::vector<std::string> arguments, std::int64_t size) {
    return ScanItem("Docker build cache", ItemTarget::command({executable, std::move(arguments)}), size,
                    C::docker, Risk::safe, "Layer cache");
}

std::string text(const std::string& path) {
    return AtomicFile::read(path).value_or("<missing>");
}

using test::Logged;
using test::logged;

// Sets the cleaner's removal seam for one test.
class RemovalHook {
public:
    explicit RemovalHook(Cleaner::RemovalHook hook) { Cleaner::setRemovalHookForTesting(std::move(hook)); }
    ~RemovalHook() { Cleaner::setRemovalHookForTesting({}); }
};

// Marks the administrator queue as shown (or not) for one test, and empties it afterwards.
class QueueShown {
public:
    explicit QueueShown(bool shown) { AdminQueue::shared().setShownToUser(shown); }
    ~QueueShown() {
        AdminQueue::shared().setShownToUser(false);
        AdminQueue::shared().clear();
    }
};

// Makes `root` a folder administrator rights may change, for one test (test homes lie outside the
// system folders that are).
class RightsRoots {
public:
    explicit RightsRoots(const std::string& root) : rights_(root, root) {}

private:
    test::AdminRoots rights_;
};

AppConfig configWith(std::map<std::string, Disposal> disposals = {}) {
    AppConfig config;
    config.disposalOverrides = std::move(disposals);
    return config;
}

TEST(Cleaner, OldDownloadsGoToOneSessionAndComeBackWhole) {
    test::TestHome home;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Downloads/invoice.pdf", "pdf bytes"},
        {"Downloads/photo.jpg", std::string(5000, 'p')},
        {"Downloads/notes.txt", "plain\nnotes\n"}};
    std::set<std::string> originals;
    for (const auto& [relative, content] : files) {
        const std::string p = home.fileWithText(relative, content);
        test::TestHome::setAge(p, std::chrono::hours(24 * 400));
        originals.insert(p);
    }
    AppConfig config;
    const auto results = ScanEngine(home.paths(), config).scan({C::oldDownloads});
    std::vector<ScanItem> items;
    for (const auto& result : results) {
        items.insert(items.end(), result.items.begin(), result.items.end());
    }
    ASSERT_EQ(items.size(), 3u);

    const CleanReport report = Cleaner(home.paths(), config).clean(items, TriggerSource::manual(), false);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.itemsProcessed, 3);
    ASSERT_TRUE(report.quarantineSessionID.has_value());
    const std::string id = *report.quarantineSessionID;
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{8}-[0-9]{6}-[0-9A-F]{6}")));
    const std::string folder = home.paths().quarantineDir() + "/" + id;
    std::vector<std::string> stored;
    for (const auto& child : FS::children(folder + "/items")) {
        stored.push_back(FS::lastComponent(child));
    }
    std::sort(stored.begin(), stored.end());
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].substr(0, 2), std::to_string(i) + "-");
    }
    for (const auto& p : originals) {
        EXPECT_FALSE(FS::exists(p));
    }

    EXPECT_TRUE(Cleaner(home.paths(), config).restore(id).empty());
    for (const auto& [relative, content] : files) {
        EXPECT_EQ(text(home.path(relative)), content);
    }
    // Emptied, the session stays until it expires or is deleted.
    EXPECT_TRUE(FS::children(folder + "/items").empty());

    // One line for each item that went, and one for each that came back.
    const auto log = logged(home.paths());
    ASSERT_EQ(log.size(), 6u);
    std::set<std::string> quarantined;
    std::set<std::string> restored;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(log[i].action, i < 3 ? "quarantine" : "restore");
        EXPECT_TRUE(log[i].success);
        (i < 3 ? quarantined : restored).insert(log[i].target);
    }
    EXPECT_EQ(quarantined, originals);
    EXPECT_EQ(restored, originals);
}

TEST(Cleaner, AnEmptyListReportsNothingAndLogsNothing) {
    test::TestHome home;
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    const auto report = Cleaner(home.paths(), AppConfig{})
                            .clean({}, TriggerSource::manual(), false, std::nullopt,
                                   [&](std::size_t i, std::size_t n) { calls.emplace_back(i, n); });
    EXPECT_EQ(report, CleanReport{});
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    EXPECT_FALSE(FS::exists(home.paths().auditFile()));
}

TEST(Cleaner, ProgressComesBeforeEachItemAndOnceAtTheEnd) {
    test::TestHome home;
    const std::vector<ScanItem> items = {pathItem(home.path("Downloads/a"), 1),
                                         pathItem(home.path("Downloads/b"), 1)};
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    Cleaner(home.paths(), AppConfig{})
        .clean(items, TriggerSource::manual(), false, std::nullopt,
               [&](std::size_t i, std::size_t n) { calls.emplace_back(i, n); });
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));
}

TEST(Cleaner, EachDisposalRemovesItsWayAndLogsItsWord) {
    test::TestHome home;
    const std::string q = home.fileWithText("Downloads/keep.zip", "q");
    const std::string t = home.fileWithText("Desktop/old.iso", "t");
    const std::string d = home.fileWithText("Library/Caches/com.app/cache.db", "d");
    const std::int64_t dBytes = FS::allocatedSize(d); // a deletion counts what it unlinked
    const AppConfig config = configWith({{"installers", Disposal::trash}});
    const auto report = Cleaner(home.paths(), config)
                            .clean({pathItem(q, 10, C::oldDownloads), pathItem(t, 20, C::installers),
                                    pathItem(d, 40, C::userCaches)},
                                   TriggerSource::schedule("Nightly"), false);
    EXPECT_EQ(report.quarantinedBytes, 10);
    EXPECT_EQ(report.trashedBytes, 20);
    EXPECT_EQ(report.freedBytes, dBytes);
    EXPECT_EQ(report.itemsProcessed, 3);
    EXPECT_EQ(text(home.path(".Trash/old.iso")), "t");
    EXPECT_FALSE(FS::exists(d));
    EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"quarantine", q, true, std::nullopt},
                                                         {"trash", t, true, std::nullopt},
                                                         {"delete", d, true, std::nullopt}}));
    const auto entries = AuditLog(home.paths()).recent(10);
    EXPECT_EQ(entries[0].trigger, TriggerSource::schedule("Nightly"));
    EXPECT_EQ(entries[0].size, dBytes);
    EXPECT_EQ(entries[0].category, C::userCaches);
    const auto sessions = Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].trigger, TriggerSource::schedule("Nightly"));
    EXPECT_EQ(sessions[0].expiresAt - sessions[0].createdAt, 7 * 86400s);
}

// The plan is what the confirmation shows; it decides as the clean does and touches nothing.
TEST(Cleaner, ThePlanGroupsByDisposalAndNamesSyncedAndRefusedItems) {
    test::TestHome home;
    const std::string download = home.fileWithText("Downloads/keep.zip", "q");
    const std::string iso = home.fileWithText("Desktop/old.iso", "t");
    const std::string cache = home.fileWithText("Library/Caches/com.app/cache.db", "d");
    const std::string synced = home.fileWithText("Library/Mobile Documents/com~apple~CloudDocs/a.txt", "s");
    const std::string kept = home.fileWithText("Projects/keep/file", "k");
    const std::string local = home.fileWithText("Library/CloudStorage/Dropbox-Me/b.txt", "e");
    AppConfig config = configWith({{"installers", Disposal::trash}});
    config.protectedPaths = {"~/Projects/keep"};
    const std::vector<ScanItem> items = {
        pathItem(download, 10, C::oldDownloads),
        pathItem(iso, 20, C::installers),
        pathItem(cache, std::numeric_limits<std::int64_t>::max(), C::userCaches),
        pathItem(synced, 5, C::userCaches),
        pathItem(kept, 6, C::oldDownloads),
        ScanItem(std::nullopt, ItemTarget::evict(local), 7, C::cloudLocalCopies, Risk::safe, "r"),
        commandItem("docker", {"builder", "prune", "-f"}, 8),
    };
    const Cleaner cleaner(home.paths(), config);

    const CleanPlan plan = cleaner.plan(items);
    EXPECT_EQ(plan.items, items);
    EXPECT_EQ(plan.totalBytes, std::numeric_limits<std::int64_t>::max());
    std::vector<std::tuple<Disposal, std::size_t, std::int64_t>> groups;
    for (const CleanPlanGroup& group : plan.groups) {
        groups.emplace_back(group.disposal, group.count, group.bytes);
    }
    const Disposal cloud = config.disposal(C::cloudLocalCopies);
    const Disposal docker = config.disposal(C::docker);
    ASSERT_EQ(cloud, Disposal::deleteNow);
    ASSERT_EQ(docker, Disposal::deleteNow);
    EXPECT_EQ(groups, (std::vector<std::tuple<Disposal, std::size_t, std::int64_t>>{
                          {Disposal::deleteNow, 4, std::numeric_limits<std::int64_t>::max()},
                          {Disposal::trash, 1, 20},
                          {Disposal::quarantine, 2, 16}}));
    EXPECT_EQ(plan.synced, (std::vector<SyncedItem>{{items[3], "iCloud Drive"}, {items[5], "Dropbox"}}));
    EXPECT_EQ(plan.refused, (std::vector<CleanFailure>{{items[4].id, "Protected by your rules (" +
                                                                         home.path("Projects/keep") + ")"}}));
    for (const std::string& path : {download, iso, cache, synced, kept, local}) {
        EXPECT_TRUE(FS::exists(path)) << path;
    }

    const CleanPlan trashed = cleaner.plan(items, Disposal::trash);
    ASSERT_EQ(trashed.groups.size(), 1u);
    EXPECT_EQ(trashed.groups[0].disposal, Disposal::trash);
    EXPECT_EQ(trashed.groups[0].count, items.size());
}

TEST(Cleaner, ThreeQuarantinedItemsShareOneSessionWithNumberedNames) {
    test::TestHome home;
    std::vector<ScanItem> items;
    for (const char* folder : {"Downloads", "Desktop", "Documents/old"}) {
        items.push_back(pathItem(home.fileWithText(std::string(folder) + "/same.txt", folder), 1));
    }
    const auto report = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
    const auto sessions = Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(report.quarantineSessionID, sessions[0].id);
    ASSERT_EQ(sessions[0].entries.size(), 3u);
    EXPECT_EQ(sessions[0].entries[0].storedName, "0-same.txt");
    EXPECT_EQ(sessions[0].entries[1].storedName, "1-same.txt");
    EXPECT_EQ(sessions[0].entries[2].storedName, "2-same.txt");
}

TEST(Cleaner, GoneBlockedAndUnreadablePathsAreTold) {
    test::TestHome home;
    const std::string gone = home.path("Downloads/gone.txt");
    const std::string blocked = home.fileWithText("Projects/keep/me.txt", "x");
    home.symlink("Downloads/loop", "loop"); // every lookup through it fails with ELOOP
    const std::string unreadable = home.path("Downloads/loop/file");
    AppConfig config;
    config.protectedPaths = {"~/Projects/keep"};
    for (const bool dryRun : {true, false}) {
        const auto report = Cleaner(home.paths(), config)
                                .clean({pathItem(gone, 1), pathItem(blocked, 2), pathItem(unreadable, 3)},
                                       TriggerSource::manual(), dryRun);
        EXPECT_EQ(report.itemsProcessed, 1);
        EXPECT_EQ(report.skippedProtected, std::vector<std::string>{blocked});
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0],
                  (CleanFailure{unreadable, "couldn't be read (the drive it's on may be offline)"}));
        EXPECT_EQ(report.quarantinedBytes + report.freedBytes, 0);
        EXPECT_TRUE(FS::exists(blocked));
    }
    const std::string reason = "Protected by your rules (" + home.path("Projects/keep") + ")";
    EXPECT_EQ(logged(home.paths()),
              (std::vector<Logged>{
                  {"gone", gone, true, "already gone"},
                  {"skip", blocked, false, reason},
                  {"skip", unreadable, false, "couldn't be read (the drive it's on may be offline)"}}));
}

TEST(Cleaner, ADryRunTouchesNothingButCountsWhatItWouldDo) {
    test::TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    tools.add("docker", "");
    const std::string q = home.fileWithText("Downloads/a.zip", "a");
    const std::string d = home.fileWithText("Library/Caches/x/y", "b");
    const std::string t = home.fileWithText("Downloads/c.dmg", "c");
    const std::string cloud = home.fileWithText("Library/Mobile Documents/com~apple~CloudDocs/big.mov", "m");
    const std::vector<ScanItem> items = {
        pathItem(q, 1, C::oldDownloads),
        pathItem(d, 2, C::userCaches),
        pathItem(t, 4, C::installers),
        commandItem("docker", {"builder", "prune", "-f"}, 8),
        ScanItem(std::nullopt, ItemTarget::evict(cloud), 16, C::cloudLocalCopies, Risk::safe, "r"),
        ScanItem(std::nullopt, ItemTarget::adminPath("/Library/Caches/com.vendor"), 32, C::appLeftovers,
                 Risk::review, "r"),
    };
    QueueShown shown(true);
    const auto report = Cleaner(home.paths(), configWith({{"installers", Disposal::trash}}))
                            .clean(items, TriggerSource::manual(), true);
    EXPECT_EQ(report.quarantinedBytes, 1);
    EXPECT_EQ(report.freedBytes, 2 + 4 + 8 + 32);
    EXPECT_EQ(report.evictedBytes, 16);
    EXPECT_EQ(report.trashedBytes, 0);
    EXPECT_EQ(report.itemsProcessed, 0);
    EXPECT_EQ(report.deferredAdmin, 0);
    EXPECT_FALSE(report.quarantineSessionID);
    for (const auto& p : {q, d, t, cloud}) {
        EXPECT_TRUE(FS::exists(p)) << p;
    }
    EXPECT_TRUE(tools.calls("docker").empty());
    EXPECT_FALSE(FS::exists(home.paths().auditFile()));
    EXPECT_FALSE(FS::exists(home.paths().quarantineDir()));
    EXPECT_TRUE(AdminQueue::shared().pending().empty());
}

TEST(Cleaner, SyncedPathsAreRemovedOnlyByHand) {
    test::TestHome home;
    const std::string file =
        home.fileWithText("Library/Mobile Documents/com~apple~CloudDocs/Old/report.txt", "r");
    const auto item = pathItem(file, 5, C::userCaches);
    const auto scheduled =
        Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::schedule("Rule"), false);
    EXPECT_EQ(scheduled.skippedProtected, std::vector<std::string>{file});
    EXPECT_TRUE(FS::exists(file));
    const auto manual = Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::manual(), false);
    EXPECT_EQ(manual.freedBytes, 5);
    EXPECT_FALSE(FS::exists(file));
    EXPECT_EQ(logged(home.paths()),
              (std::vector<Logged>{{"skip", file, false, "in iCloud Drive; only removable by hand"},
                                   {"delete", file, true, std::nullopt}}));
}

TEST(Cleaner, ACloudOnlyFileIsDeletedOnlyWhenDeletionWasChosen) {
    struct Case {
        Disposal disposal;
        std::string failure; // empty: deleted
    };
    const Case cases[] = {
        {Disposal::deleteNow, ""},
        {Disposal::quarantine,
         "only in the cloud, not downloaded to this Mac \u2014 it can't be quarantined without "
         "deleting it from the cloud"},
        {Disposal::trash,
         "only in the cloud, not downloaded to this Mac \u2014 it can't be moved to the Trash "
         "without deleting it from the cloud"},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        const std::string file = home.path("Library/Mobile Documents/com~apple~CloudDocs/Film.mov");
        const std::string placeholder =
            home.fileWithText("Library/Mobile Documents/com~apple~CloudDocs/.Film.mov.icloud", "stub");
        const auto report = Cleaner(home.paths(), AppConfig{})
                                .clean({pathItem(file, 900)}, TriggerSource::manual(), false, c.disposal);
        if (c.failure.empty()) {
            EXPECT_EQ(report.freedBytes, 900);
            EXPECT_FALSE(FS::exists(placeholder));
            EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"delete", file, true, std::nullopt}}));
        } else {
            EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{file, c.failure}}));
            EXPECT_EQ(report.freedBytes + report.quarantinedBytes + report.trashedBytes, 0);
            EXPECT_TRUE(FS::exists(placeholder));
            EXPECT_FALSE(report.quarantineSessionID);
            EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"skip", file, false, c.failure}}));
        }
    }
}

TEST(Cleaner, ASyncedFileSentToTheTrashIsLoggedAsTheDeletionItIs) {
    test::TestHome home;
    const std::string file = home.fileWithText("Library/CloudStorage/Dropbox-Me/old.txt", "o");
    const auto report = Cleaner(home.paths(), AppConfig{})
                            .clean({pathItem(file, 7)}, TriggerSource::manual(), false, Disposal::trash);
    EXPECT_EQ(report.freedBytes, 7);
    EXPECT_EQ(report.trashedBytes, 0);
    EXPECT_FALSE(FS::exists(file));
    EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"delete", file, true, std::nullopt}}));
}

TEST(Cleaner, ADeletionThatLeavesTheFileIsAFailure) {
    test::TestHome home;
    const std::string file = home.fileWithText("Library/Caches/app/data", "x");
    RemovalHook hook([](const std::string&, const std::string&) { return true; });
    const auto report = Cleaner(home.paths(), AppConfig{})
                            .clean({pathItem(file, 3, C::userCaches)}, TriggerSource::manual(), false);
    const std::string message =
        "data reported success but is still on disk \u2014 the drive may be read-only";
    EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{file, message}}));
    EXPECT_EQ(report.freedBytes, 0);
    EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"delete", file, false, message}}));
}

TEST(Cleaner, CommandsRunOnlyFromTheAllowList) {
    test::TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    tools.add("docker", "", 3);
    tools.addScript("xcrun", "echo 'simctl: busy' >&2\nexit 1\n");
    tools.add("rm", "");
    const auto report = Cleaner(home.paths(), AppConfig{})
                            .clean({commandItem("docker", {"builder", "prune", "-f"}, 8),
                                    commandItem("xcrun", {"simctl", "delete", "unavailable"}, 4),
                                    commandItem("rm", {"-rf", "/"}, 2),
                                    commandItem("docker", {"image", "prune", "-a", "-f", "--all"}, 1)},
                                   TriggerSource::manual(), false);
    ASSERT_EQ(report.failures.size(), 4u);
    EXPECT_EQ(report.failures[0].message, "exit 3");
    EXPECT_EQ(report.failures[1].message, "simctl: busy\n");
    EXPECT_EQ(report.failures[2].message, "not run: \u201crm -rf /\u201d is not a command a scan offers");
    EXPECT_TRUE(tools.calls("rm").empty());
    EXPECT_EQ(tools.calls("docker"), std::vector<std::string>{"builder prune -f"});
    const auto log = logged(home.paths());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], (Logged{"command", "Docker build cache", false, "docker builder prune -f"}));

    tools.add("docker", "Total reclaimed space: 8B\n");
    const auto ok =
        Cleaner(home.paths(), AppConfig{})
            .clean({commandItem("docker", {"volume", "prune", "-f"}, 8)}, TriggerSource::manual(), false);
    EXPECT_TRUE(ok.failures.empty());
    EXPECT_EQ(ok.freedBytes, 8);
    EXPECT_EQ(ok.itemsProcessed, 1);
    for (const auto& spec : std::vector<CommandSpec>{{"xcrun", {"simctl", "delete", "unavailable"}},
                                                     {"docker", {"builder", "prune", "-f"}},
                                                     {"docker", {"container", "prune", "-f"}},
                                                     {"docker", {"image", "prune", "-a", "-f"}},
                                                     {"docker", {"volume", "prune", "-f"}}}) {
        EXPECT_TRUE(Cleaner::isAllowedCommand(spec)) << spec.display();
    }
    EXPECT_FALSE(Cleaner::isAllowedCommand({"/usr/local/bin/docker", {"volume", "prune", "-f"}}));
}

TEST(Cleaner, AnEvictionOutsideTheCloudFoldersFails) {
    test::TestHome home;
    const std::string file = home.fileWithText("Documents/big.mov", "m");
    const auto report = Cleaner(home.paths(), AppConfig{})
                            .clean({ScanItem(std::nullopt, ItemTarget::evict(file), 50, C::cloudLocalCopies,
                                             Risk::safe, "r")},
                                   TriggerSource::manual(), false);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].message, "Not inside iCloud Drive or a cloud storage folder");
    EXPECT_EQ(logged(home.paths()),
              (std::vector<Logged>{
                  {"evict", "big.mov", false, "Not inside iCloud Drive or a cloud storage folder"}}));
}

TEST(Cleaner, ARefusalForLackOfRightsQueuesTheItemForDeletion) {
    test::TestHome home;
    const std::string file = home.fileWithText("Downloads/locked.dmg", "l");
    RemovalHook hook([](const std::string&, const std::string&) -> bool {
        throw Error("Couldn\u2019t move \u201clocked.dmg\u201d: Permission denied.", EACCES);
    });
    QueueShown shown(true);
    const test::AdminRoots rights(home.home(), home.path("Downloads"));
    const auto report =
        Cleaner(home.paths(), AppConfig{})
            .clean({pathItem(file, 9, C::installers)}, TriggerSource::manual(), false, Disposal::trash);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.deferredAdmin, 1);
    EXPECT_EQ(AdminQueue::shared().pending().size(), 1u);
    EXPECT_EQ(logged(home.paths()),
              (std::vector<Logged>{{"delete", file, false, "needs admin \u2014 queued"},
                                   {"queued", file, true, "waiting for one password prompt"}}));
}

TEST(Cleaner, WithoutAnyoneToShowTheQueueAdministratorItemsFail) {
    test::TestHome home;
    RightsRoots rights(home.home());
    const std::string file = home.fileWithText("Downloads/locked.dmg", "l");
    RemovalHook hook([](const std::string&, const std::string&) -> bool {
        throw Error("Couldn\u2019t remove \u201clocked.dmg\u201d: Operation not permitted.", EPERM);
    });
    QueueShown notShown(false);
    const auto admin = ScanItem(std::nullopt, ItemTarget::adminPath("/Library/Caches/com.vendor"), 30,
                                C::appLeftovers, Risk::review, "r");
    for (const bool dryRun : {true, false}) {
        const auto report =
            Cleaner(home.paths(), AppConfig{})
                .clean({pathItem(file, 9, C::userCaches), admin}, TriggerSource::manual(), dryRun);
        // A dry run removes nothing, so only the item that needs rights from the start is known to fail.
        std::vector<CleanFailure> expected{{admin.id, "needs administrator rights"}};
        if (!dryRun) {
            expected.insert(expected.begin(), {file, "needs administrator rights"});
        }
        EXPECT_EQ(report.failures, expected) << dryRun;
        EXPECT_EQ(report.deferredAdmin, 0);
        EXPECT_EQ(report.freedBytes, dryRun ? 9 : 0);
    }
    EXPECT_TRUE(AdminQueue::shared().pending().empty());
    EXPECT_EQ(
        logged(home.paths()),
        (std::vector<Logged>{{"delete", file, false, "needs administrator rights"},
                             {"delete", "/Library/Caches/com.vendor", false, "needs administrator rights"}}));
}

TEST(Cleaner, AnUnattendedCleanFailsRefusedItemsWhateverTheQueueSays) {
    test::TestHome home;
    RightsRoots rights(home.home());
    RemovalHook hook([](const std::string&, const std::string&) -> bool {
        throw Error("Couldn\u2019t remove \u201clocked.dmg\u201d: Operation not permitted.", EPERM);
    });
    QueueShown shown(true); // the app shows the queue, yet a rule's clean has nobody to answer it
    for (const bool queueSetting : {true, false}) {
        const std::string file = home.fileWithText("Downloads/locked.dmg", "l");
        AppConfig config;
        config.queueAdminRemovals = queueSetting;
        Cleaner cleaner(home.paths(), config);
        cleaner.setUnattended(true);
        const auto report = cleaner.clean({pathItem(file, 9, C::installers)},
                                          TriggerSource::schedule("Nightly"), false, Disposal::trash);
        EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{file, "needs administrator rights"}}))
            << queueSetting;
        EXPECT_EQ(report.deferredAdmin, 0) << queueSetting;
        EXPECT_TRUE(AdminQueue::shared().pending().empty()) << queueSetting;
        EXPECT_EQ(logged(home.paths()).back(), (Logged{"delete", file, false, "needs administrator rights"}))
            << queueSetting;
    }
    EXPECT_EQ(logged(home.paths()).size(), 2u); // one failed deletion a clean, no "queued" line
}

TEST(Cleaner, OtherRemovalErrorsAreFailuresWithTheirText) {
    test::TestHome home;
    const std::string file = home.fileWithText("Downloads/busy.zip", "b");
    RemovalHook hook(
        [](const std::string&, const std::string&) -> bool { throw Error("Disk on fire.", EIO); });
    const auto report =
        Cleaner(home.paths(), AppConfig{}).clean({pathItem(file, 9)}, TriggerSource::manual(), false);
    EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{file, "Disk on fire."}}));
    EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"quarantine", file, false, "Disk on fire."}}));
}

class RemoveNow : public ::testing::Test {
protected:
    void SetUp() override {
        PrivilegedSession::Options options;
        options.home = home.home();
        options.extraAllowedRoots = {home.home() + "/"};
        options.pingAttempts = 1;
        PrivilegedSession::shared().setOptionsForTesting(options);
    }
    void TearDown() override {
        PrivilegedSession::shared().end();
        PrivilegedSession::shared().setOptionsForTesting({});
    }
    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};
};

TEST_F(RemoveNow, AdministratorItemsAreRecheckedRemovedAndReadAgain) {
    // The prompt "succeeds" without removing anything: the path is read again and found still there.
    tools.add("osascript", "");
    const std::string stays = home.fileWithText("Library/Application Support/Vendor/stays", "s");
    const std::string blocked = home.fileWithText("Projects/keep/file", "k");
    AppConfig config;
    config.queueAdminRemovals = false;
    config.protectedPaths = {"~/Projects/keep"};
    const auto report = Cleaner(home.paths(), config)
                            .clean({ScanItem(std::nullopt, ItemTarget::adminPath(stays), 5, C::appLeftovers,
                                             Risk::review, "r"),
                                    ScanItem(std::nullopt, ItemTarget::adminPath(blocked), 6, C::appLeftovers,
                                             Risk::review, "r")},
                                   TriggerSource::manual(), false);
    EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{stays, "Could not remove"}}));
    EXPECT_EQ(report.skippedProtected, std::vector<std::string>{blocked});
    EXPECT_EQ(logged(home.paths()),
              (std::vector<Logged>{
                  {"skip", blocked, false, "Protected by your rules (" + home.path("Projects/keep") + ")"},
                  {"delete", stays, false, "admin"}}));
}

TEST_F(RemoveNow, AnAdministratorRemovalThatWorksFreesTheBytes) {
    tools.addOsascript();
    const std::string goes = home.fileWithText("Library/Application Support/Vendor/goes", "g");
    AppConfig config;
    config.queueAdminRemovals = false;
    const auto report = Cleaner(home.paths(), config)
                            .clean({ScanItem(std::nullopt, ItemTarget::adminPath(goes), 5, C::appLeftovers,
                                             Risk::review, "r")},
                                   TriggerSource::manual(), false);
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].message;
    EXPECT_EQ(report.freedBytes, 5);
    EXPECT_EQ(report.itemsProcessed, 1);
    EXPECT_FALSE(FS::exists(goes));
    EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"delete", goes, true, "admin"}}));
}

// Root finds nothing at one item's path: that item is already gone, neither freed nor counted as removed.
TEST_F(RemoveNow, AnAdministratorItemThatWasNotThereIsAlreadyGone) {
    tools.addOsascript();
    const std::string goes = home.fileWithText("Library/Application Support/Vendor/goes", "g");
    const std::string never = home.path("Library/Application Support/Vendor/never");
    AppConfig config;
    config.queueAdminRemovals = false;
    const auto report =
        Cleaner(home.paths(), config)
            .clean(
                {ScanItem(std::nullopt, ItemTarget::adminPath(goes), 5, C::appLeftovers, Risk::review, "r"),
                 ScanItem(std::nullopt, ItemTarget::adminPath(never), 7, C::appLeftovers, Risk::review, "r")},
                TriggerSource::manual(), false);
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].message;
    EXPECT_EQ(report.freedBytes, 5);
    EXPECT_EQ(report.itemsRemoved(), 1);
    EXPECT_EQ(report.itemsAlreadyGone, 1);
    EXPECT_EQ(logged(home.paths()),
              (std::vector<Logged>{{"delete", goes, true, "admin"}, {"gone", never, true, "already gone"}}));
}

TEST(Cleaner, RestoringAnUnreadableSessionIsALoggedFailure) {
    test::TestHome home;
    Cleaner cleaner(home.paths(), AppConfig{});
    for (const std::string id : {"20240501-083000-ABCDEF", "../../Documents"}) {
        EXPECT_THROW(cleaner.restore(id), Error);
    }
    const auto log = logged(home.paths());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (Logged{"restore", "20240501-083000-ABCDEF", false,
                              QuarantineError::nothingToRestore("20240501-083000-ABCDEF")}));
    EXPECT_EQ(log[1].success, false);
}

TEST(Cleaner, APartlyFailedRestoreSaysHowManyItemsFailed) {
    test::TestHome home;
    const std::string a = home.fileWithText("Downloads/a.txt", "a");
    const std::string b = home.fileWithText("Downloads/b.txt", "b");
    Cleaner cleaner(home.paths(), AppConfig{});
    const auto report = cleaner.clean({pathItem(a, 1), pathItem(b, 1)}, TriggerSource::manual(), false);
    home.fileWithText("Downloads/a.txt", "new a");
    const auto failures = cleaner.restore(*report.quarantineSessionID);
    ASSERT_EQ(failures.size(), 1u);
    // The item that could not come back has its line with the reason, the one that came back its own.
    const auto log = logged(home.paths());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], (Logged{"restore", a, false, QuarantineError::destinationExists(a)}));
    EXPECT_EQ(log[3], (Logged{"restore", b, true, std::nullopt}));
    EXPECT_EQ(text(b), "b");
}

// `count` files of a few bytes in one folder of Downloads, each as an item to quarantine.
std::vector<ScanItem> manyDownloads(test::TestHome& home, int count) {
    std::vector<ScanItem> items;
    for (int i = 0; i < count; ++i) {
        const std::string p = home.fileWithText("Downloads/batch/file-" + std::to_string(i) + ".txt",
                                                "content of file " + std::to_string(i));
        items.push_back(pathItem(p, 20));
    }
    return items;
}

// Runs a quarantining clean of `items` in a child process and kills it (-9) once its session holds
// `moved` items. The session folder, or empty when none was begun; `interrupted` false when the clean
// had moved every item before the kill.
struct KilledClean {
    std::string session;
    bool interrupted = false;
};

KilledClean killCleanOnceMoved(const Paths& paths, const std::vector<ScanItem>& items, std::size_t moved) {
    const std::string quarantine = paths.quarantineDir();
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) {
        Cleaner(paths, AppConfig{}).clean(items, TriggerSource::manual(), false);
        ::_exit(0);
    }
    // Every step of a move is written through at once, so the kill most likely lands inside one.
    KilledClean killed;
    for (int wait = 0; wait < 20000; ++wait) {
        const auto sessions = FS::children(quarantine);
        if (!sessions.empty()) {
            killed.session = sessions.front();
            if (FS::children(killed.session + "/items").size() >= moved) {
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    ::kill(child, SIGKILL); // only our own child
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // A kill that lands once the last item moved (a starved test process can be that late) cut no move.
    killed.interrupted = !WIFEXITED(status) && !killed.session.empty() &&
                         FS::children(killed.session + "/items").size() < items.size();
    return killed;
}

TEST(Cleaner, AKilledQuarantineCleanLosesNoFile) {
    test::TestHome home;
    constexpr int count = 1000;
    const std::vector<ScanItem> items = manyDownloads(home, count);
    const KilledClean killed = killCleanOnceMoved(home.paths(), items, 25);
    const std::string& session = killed.session;
    ASSERT_FALSE(session.empty());
    if (!killed.interrupted) {
        GTEST_SKIP() << "the clean finished before it could be interrupted";
    }

    const auto manifest = Quarantine(home.paths()).session(FS::lastComponent(session));
    ASSERT_TRUE(manifest.has_value());
    std::map<std::string, std::string> recorded; // original -> stored copy
    for (const auto& entry : manifest->entries) {
        recorded[entry.originalPath] = session + "/items/" + entry.storedName;
    }
    int moved = 0;
    for (int i = 0; i < count; ++i) {
        const std::string p = home.path("Downloads/batch/file-" + std::to_string(i) + ".txt");
        if (FS::exists(p)) {
            continue;
        }
        ++moved;
        ASSERT_TRUE(recorded.contains(p)) << p << " is neither in place nor recorded";
        EXPECT_TRUE(FS::exists(recorded[p])) << p;
    }
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, count);

    EXPECT_TRUE(Cleaner(home.paths(), AppConfig{}).restore(manifest->id).empty());
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(text(home.path("Downloads/batch/file-" + std::to_string(i) + ".txt")),
                  "content of file " + std::to_string(i));
    }
    EXPECT_TRUE(FS::children(session + "/items").empty());
}

// The items of a batch bound for the quarantine are recorded in its session before the first of them
// moves; one that goes meanwhile is withdrawn, so the session holds exactly what moved.
TEST(Cleaner, AQuarantineBatchIsRecordedBeforeItsFirstMoveAndKeepsOnlyWhatMoved) {
    test::TestHome home;
    const std::vector<ScanItem> items = manyDownloads(home, 10);
    const std::string vanishing = *items[6].path();
    std::size_t recordedAtFirstMove = 0;
    bool first = true;
    RemovalHook hook([&](const std::string& path, const std::string&) {
        if (first) {
            first = false;
            for (const auto& session : FS::children(home.paths().quarantineDir())) {
                const std::string journal = text(session + "/journal.jsonl");
                for (std::size_t at = journal.find("Downloads/batch/file-"); at != std::string::npos;
                     at = journal.find("Downloads/batch/file-", at + 1)) {
                    ++recordedAtFirstMove;
                }
            }
        }
        if (path == *items[3].path()) {
            std::filesystem::remove(vanishing);
        }
        return false; // the clean moves the item itself
    });
    const CleanReport report =
        Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
    EXPECT_EQ(recordedAtFirstMove, items.size());
    ASSERT_TRUE(report.quarantineSessionID.has_value());
    const auto session = Quarantine(home.paths()).session(*report.quarantineSessionID);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->entries.size(), items.size() - 1);
    EXPECT_TRUE(session->missing.empty());
    for (const auto& entry : session->entries) {
        EXPECT_NE(entry.originalPath, vanishing);
        EXPECT_FALSE(entry.restored) << entry.originalPath;
    }
}

// The line of a moved item waits for the end of its batch: before any listing, only the items of the
// batch in hand at the kill may lack their lines. The first listing writes those from the session's
// records, once: then every quarantined item has exactly one line, and no item left in place has one.
TEST(Cleaner, AKilledCleanLeavesNoQuarantinedItemWithoutItsLogLine) {
    test::TestHome home;
    constexpr int count = 5000;
    const std::vector<ScanItem> items = manyDownloads(home, count);
    const KilledClean killed = killCleanOnceMoved(home.paths(), items, 500);
    ASSERT_FALSE(killed.session.empty());
    if (!killed.interrupted) {
        GTEST_SKIP() << "the clean finished before it could be interrupted";
    }
    const auto linesByTarget = [&] {
        std::map<std::string, int> lines;
        for (const Logged& line : logged(home.paths())) {
            if (line.action == "quarantine" && line.success) {
                ++lines[line.target];
            }
        }
        return lines;
    };

    const std::map<std::string, int> beforeListing = linesByTarget();
    const auto manifest = Quarantine(home.paths()).session(FS::lastComponent(killed.session));
    ASSERT_TRUE(manifest.has_value());
    std::vector<std::string> moved; // in the order moved
    std::size_t unlogged = 0;
    for (const auto& entry : manifest->entries) {
        if (FS::exists(killed.session + "/items/" + entry.storedName)) {
            moved.push_back(entry.originalPath);
            unlogged += beforeListing.contains(entry.originalPath) ? 0 : 1;
        }
    }
    ASSERT_GE(moved.size(), 500u);
    ASSERT_LT(moved.size(), static_cast<std::size_t>(count));
    EXPECT_LE(unlogged, AuditWriter::defaultBatch);
    // The lines missing are the last items' lines.
    for (std::size_t i = 0; i + AuditWriter::defaultBatch < moved.size(); ++i) {
        ASSERT_TRUE(beforeListing.contains(moved[i])) << moved[i];
    }

    ASSERT_EQ(Quarantine(home.paths()).sessions().size(), 1u);
    Quarantine(home.paths()).sessions();
    const std::map<std::string, int> afterListing = linesByTarget();
    for (const std::string& path : moved) {
        ASSERT_EQ(afterListing.contains(path) ? afterListing.at(path) : 0, 1) << path;
    }
    EXPECT_EQ(afterListing.size(), moved.size());
}

TEST(Cleaner, ALogThatCannotBeWrittenIsReportedAndTheCleanStillCompletes) {
    test::TestHome home;
    const std::string log = home.paths().auditFile();
    std::filesystem::create_directories(log); // a folder in the log's place
    std::vector<ScanItem> items = manyDownloads(home, 3);
    const CleanReport failed =
        Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
    EXPECT_EQ(failed.logError,
              "Couldn\u2019t write to the activity log \u201c" + log + "\u201d: Is a directory.");
    EXPECT_EQ(failed.itemsProcessed, 3);
    EXPECT_EQ(failed.quarantinedBytes, 60);
    EXPECT_TRUE(failed.failures.empty());
    ASSERT_TRUE(failed.quarantineSessionID.has_value());
    EXPECT_EQ(Quarantine(home.paths()).session(*failed.quarantineSessionID)->entries.size(), 3u);
    for (const ScanItem& item : items) {
        EXPECT_FALSE(FS::exists(*item.path()));
    }

    std::filesystem::remove(log); // room again: the next clean logs and reports nothing amiss
    items = {pathItem(home.fileWithText("Downloads/later.txt", "later"), 5)};
    const CleanReport later = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
    EXPECT_EQ(later.logError, std::nullopt);
    EXPECT_EQ(logged(home.paths()),
              (std::vector<Logged>{{"quarantine", *items[0].path(), true, std::nullopt}}));
}

TEST(Cleaner, PermissionErrorsAreTheRightsRefusals) {
    struct Case {
        int code;
        bool permission;
    };
    const Case cases[] = {{EPERM, true}, {EACCES, true}, {ENOENT, false}, {EROFS, false}, {0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(Cleaner::isPermissionError(Error("x", c.code)), c.permission) << c.code;
        EXPECT_EQ(Cleaner::isPermissionError(std::filesystem::filesystem_error(
                      "x", std::error_code(c.code, std::generic_category()))),
                  c.permission)
            << c.code;
    }
    EXPECT_FALSE(Cleaner::isPermissionError(std::runtime_error("Permission denied")));
}

} // namespace
} // namespace vz

namespace vz {
namespace {

namespace fs = std::filesystem;

// What the policy judged is what goes: a link named with a trailing "/", ".." after a link and a link to
// the home folder each leave the real folders alone, whichever disposal removes them.
TEST(CleanerLinks, RemovesOnlyTheObjectThePolicyJudged) {
    struct Case {
        std::string label;
        std::string item;     // relative to home
        std::string survivor; // relative to home: must still be there
        bool linkGoes;        // the link item itself is removed
    };
    const Case cases[] = {
        {"trailing slash after a link", "Library/Caches/h/", "Documents/report.txt", true},
        {"dot-dot after a link", "Library/Caches/app/lnk/../.ssh", ".ssh/id_rsa", false},
        {"link to home, then a top-level folder", "homelink/Documents", "Documents/report.txt", false},
    };
    for (const Disposal disposal : {Disposal::deleteNow, Disposal::trash, Disposal::quarantine}) {
        for (const Case& c : cases) {
            test::TestHome home;
            home.fileWithText(".ssh/id_rsa", "secret");
            home.fileWithText("Documents/report.txt", "report");
            home.folder("Library/Caches/app");
            const std::string link = home.symlink("Library/Caches/h", home.home());
            home.symlink("Library/Caches/app/lnk", home.path("Library"));
            home.symlink("homelink", home.home());

            const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                           .clean({pathItem(home.path(c.item), 10, C::userCaches)},
                                                  TriggerSource::manual(), false, disposal);
            const std::string label = c.label + " / " + rawValue(disposal);
            EXPECT_TRUE(fs::exists(home.path(c.survivor))) << label;
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(link)), !c.linkGoes) << label;
            EXPECT_EQ(report.itemsProcessed, c.linkGoes ? 1 : 0) << label;
        }
    }
}

// The clean resolves each folder once, yet an item below a link that the same clean took away is judged
// as its path stands now: nothing is there, so it is gone, not refused for where the link led.
TEST(CleanerLinks, AnItemBelowALinkTheSameCleanTookIsJudgedAsItStandsNow) {
    struct Case {
        std::string label;
        std::string leadsTo; // relative to the test root
    };
    const Case cases[] = {
        {"a link leading out of the home", "outside"},
        {"a link leading to personal data", "home/.ssh"},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        home.fileWithText(".ssh/id_rsa", "secret");
        fs::create_directories(home.root() + "/outside");
        const std::string link = home.symlink("Downloads/lnk", home.root() + "/" + c.leadsTo);
        const std::string below = link + "/id_rsa";
        const CleanReport report =
            Cleaner(home.paths(), AppConfig{})
                .clean({pathItem(link, 10), pathItem(below, 10)}, TriggerSource::manual(), false);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link))) << c.label;
        EXPECT_TRUE(fs::exists(home.path(".ssh/id_rsa"))) << c.label;
        EXPECT_TRUE(report.skippedProtected.empty()) << c.label;
        const std::vector<Logged> expected = {
            {"quarantine", link, true, std::nullopt},
            {"gone", below, true, "already gone"},
        };
        EXPECT_EQ(logged(home.paths()), expected) << c.label;
    }
}

TEST(CleanerKeeper, ADuplicateStaysWhenItsKeptCopyGoesInTheSameClean) {
    test::TestHome home;
    const std::string kept = home.fileWithText("Downloads/report.bin", "same bytes");
    const std::string copy = home.fileWithText("Documents/report copy.bin", "same bytes");
    const std::string other = home.fileWithText("Documents/other copy.bin", "other bytes");
    home.fileWithText("Documents/elsewhere.bin", "other bytes");
    const ScanItem download = pathItem(kept, 10, C::oldDownloads);
    ScanItem duplicate(std::nullopt, ItemTarget::path(copy), 10, C::duplicates, Risk::review,
                       "Identical to ~/Downloads/report.bin (kept)");
    duplicate.keptCopy = kept;
    // A duplicate whose kept copy stays is removed as usual.
    ScanItem unrelated(std::nullopt, ItemTarget::path(other), 10, C::duplicates, Risk::review,
                       "Identical to ~/Documents/elsewhere.bin (kept)");
    unrelated.keptCopy = home.path("Documents/elsewhere.bin");

    const CleanReport report =
        Cleaner(home.paths(), AppConfig{})
            .clean({duplicate, download, unrelated}, TriggerSource::manual(), false, Disposal::deleteNow);

    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(report.failures, (std::vector<CleanFailure>{
                                   {duplicate.id, "Its kept copy is being removed in the same clean"}}));
}

// A look-alike photo and a duplicate alike: when the copy that stays is also cleaned (an old download, by a
// rule over both categories), the item naming it stays and the kept file follows its own disposal.
TEST(CleanerKeeper, AnItemStaysWhenItsKeptCopyGoesInTheSameCleanWhateverFoundIt) {
    struct Case {
        C category;
        std::string reason;
    };
    const Case cases[] = {
        {C::similarPhotos, "Looks like beach.jpg (kept: higher quality)"},
        {C::duplicates, "Identical to ~/Downloads/beach.jpg (kept)"},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string kept = home.fileWithText("Downloads/beach.jpg", "the better photo");
        const std::string lookAlike = home.fileWithText("Pictures/beach-small.jpg", "the lesser photo");
        ScanItem item(std::nullopt, ItemTarget::path(lookAlike), 8, c.category, Risk::review, c.reason);
        item.keptCopy = kept;
        const ScanItem download = pathItem(kept, 10, C::oldDownloads);
        const std::string label = rawValue(c.category);

        const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                       .clean({item, download}, TriggerSource::schedule("Rule"), false);

        EXPECT_TRUE(fs::exists(lookAlike)) << label;
        EXPECT_FALSE(fs::exists(kept)) << label;
        EXPECT_EQ(report.quarantinedBytes, 10) << label;
        EXPECT_EQ(report.failures,
                  (std::vector<CleanFailure>{{item.id, "Its kept copy is being removed in the same clean"}}))
            << label;
        EXPECT_EQ(logged(home.paths()),
                  (std::vector<Logged>{
                      {"skip", lookAlike, false, "Its kept copy is being removed in the same clean"},
                      {"quarantine", kept, true, std::nullopt}}))
            << label;
    }
}

TEST(CleanerNames, ANameThatIsNotUtf8IsNeverQuarantinedAndLeavesNoEmptySession) {
    test::TestHome home;
    const std::string odd = home.file("Downloads/bad\xff.bin", 10);
    const CleanReport report =
        Cleaner(home.paths(), AppConfig{})
            .clean({pathItem(odd, 10)}, TriggerSource::manual(), false, Disposal::quarantine);
    EXPECT_TRUE(fs::exists(odd));
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].message, QuarantineError::unrecordablePath(odd));
    EXPECT_FALSE(report.quarantineSessionID);
    EXPECT_TRUE(FS::children(home.paths().quarantineDir()).empty());
}

TEST(CleanerNames, ATrashedItemWithStrayBytesIsLoggedRepaired) {
    test::TestHome home;
    const std::string odd = home.file("Downloads/b\xff.bin", 10);
    const CleanReport report =
        Cleaner(home.paths(), AppConfig{})
            .clean({pathItem(odd, 10)}, TriggerSource::manual(), false, Disposal::trash);
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_EQ(report.itemsProcessed, 1);
    EXPECT_EQ(test::logged(home.paths()),
              (std::vector<test::Logged>{{"trash", Text::repairUtf8(odd), true, std::nullopt}}));
}

// ---- The removal road: the object checked is the object removed, on one volume --------------------------

// A folder of five small files.
std::string filledFolder(test::TestHome& home, const std::string& relative) {
    for (int i = 0; i < 5; ++i) {
        home.fileWithText(relative + "/f" + std::to_string(i), "keep me " + std::to_string(i));
    }
    return home.path(relative);
}

// Whether every file `filledFolder` made is still in `folder`.
bool stillWhole(const std::string& folder) {
    for (int i = 0; i < 5; ++i) {
        if (text(folder + "/f" + std::to_string(i)) != "keep me " + std::to_string(i)) {
            return false;
        }
    }
    return true;
}

// Sets the removal road's own seam (once the item's folder is open and checked) for one test.
class FolderHook {
public:
    explicit FolderHook(VerifiedFolder::Hook hook) { VerifiedFolder::setHookForTesting(std::move(hook)); }
    ~FolderHook() { VerifiedFolder::setHookForTesting({}); }
};

// Another process swaps something on the item's way for a link, or the item for a folder from elsewhere:
// the clean takes the item it checked or nothing, never what the link leads to, and counts only what it
// took. Each swap happens before the clean, between the check and the removal, or once the item's
// folder is open.
TEST(CleanerRaces, ASwapOnTheWayNeverSteersTheRemovalOutside) {
    enum class Moment { beforeTheClean, afterTheCheck, afterTheFolderOpened };
    struct Case {
        std::string label;
        std::string item;    // relative to home
        std::string outside; // relative to the test root: what must stay whole
        std::string checked; // relative to the test root: where the checked item is after the swap
        bool beforeTheClean; // a swap before the clean is a race too (not when it makes a new home)
        void (*swap)(const test::TestHome& home);
    };
    const Case cases[] = {
        {"the item for a link", "Library/Caches/app/victim", "home/Documents/app/victim",
         "home/Library/Caches/app/victim.real", true,
         [](const test::TestHome& h) {
             fs::rename(h.path("Library/Caches/app/victim"), h.path("Library/Caches/app/victim.real"));
             fs::create_symlink(h.path("Documents/app/victim"), h.path("Library/Caches/app/victim"));
         }},
        {"its folder for a link", "Library/Caches/app/victim", "home/Documents/app/victim",
         "home/Library/Caches/app.real/victim", true,
         [](const test::TestHome& h) {
             fs::rename(h.path("Library/Caches/app"), h.path("Library/Caches/app.real"));
             fs::create_symlink(h.path("Documents/app"), h.path("Library/Caches/app"));
         }},
        {"a folder above for a link", "Library/Caches/app/victim", "home/Documents/app/victim",
         "home/Library/Caches.real/app/victim", true,
         [](const test::TestHome& h) {
             fs::rename(h.path("Library/Caches"), h.path("Library/Caches.real"));
             fs::create_symlink(h.path("Documents"), h.path("Library/Caches"));
         }},
        {"the home folder for a link", "Library/Caches/app/victim", "elsewhere/Library/Caches/app/victim",
         "home.real/Library/Caches/app/victim", false,
         [](const test::TestHome& h) {
             fs::rename(h.home(), h.root() + "/home.real");
             fs::create_symlink(h.root() + "/elsewhere", h.home());
         }},
        {"a file for a folder from elsewhere", "Library/Caches/app/blob", "home/Library/Caches/app/blob",
         "home/Library/Caches/app/blob.real", false,
         [](const test::TestHome& h) {
             fs::rename(h.path("Library/Caches/app/blob"), h.path("Library/Caches/app/blob.real"));
             fs::rename(h.path("Documents/app/victim"), h.path("Library/Caches/app/blob"));
         }},
    };
    constexpr std::int64_t size = 1'000'000;
    for (const Disposal disposal : {Disposal::deleteNow, Disposal::quarantine, Disposal::trash}) {
        for (const Case& c : cases) {
            for (const Moment moment :
                 {Moment::beforeTheClean, Moment::afterTheCheck, Moment::afterTheFolderOpened}) {
                if (moment == Moment::beforeTheClean && !c.beforeTheClean) {
                    continue;
                }
                const std::string label = c.label + " / moment " + std::to_string(static_cast<int>(moment)) +
                                          " / " + rawValue(disposal);
                test::TestHome home;
                filledFolder(home, "Library/Caches/app/victim");
                home.fileWithText("Library/Caches/app/blob", "cache bytes");
                filledFolder(home, "Documents/app/victim");
                fs::create_directories(home.root() + "/elsewhere");
                for (int i = 0; i < 5; ++i) {
                    AtomicFile::makeDirectories(home.root() + "/elsewhere/Library/Caches/app/victim");
                    AtomicFile::write(home.root() + "/elsewhere/Library/Caches/app/victim/f" +
                                          std::to_string(i),
                                      "keep me " + std::to_string(i));
                }
                bool swapped = false;
                const auto swapOnce = [&] {
                    if (!swapped) {
                        swapped = true;
                        c.swap(home);
                    }
                };
                if (moment == Moment::beforeTheClean) {
                    swapOnce();
                }
                RemovalHook check(moment == Moment::afterTheCheck
                                      ? Cleaner::RemovalHook([&](const std::string&, const std::string&) {
                                            swapOnce();
                                            return false;
                                        })
                                      : Cleaner::RemovalHook());
                FolderHook folder(moment == Moment::afterTheFolderOpened
                                      ? VerifiedFolder::Hook([&](const std::string&) { swapOnce(); })
                                      : VerifiedFolder::Hook());
                // The paths are the home's as the clean was asked, so they keep naming the home folder.
                const std::string itemPath = home.path(c.item);
                const std::int64_t checkedBytes = FS::allocatedSize(itemPath);
                const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                               .clean({pathItem(itemPath, size, C::userCaches)},
                                                      TriggerSource::manual(), false, disposal);

                EXPECT_TRUE(swapped) << label;
                EXPECT_TRUE(stillWhole(home.root() + "/" + c.outside)) << label;
                const bool checkedGone = !FS::exists(home.root() + "/" + c.checked);
                const std::int64_t handled =
                    report.freedBytes + report.quarantinedBytes + report.trashedBytes;
                if (checkedGone) {
                    // A deletion counts the bytes it unlinked, the quarantine what it stored of the folder;
                    // a move to the Trash, the size the scan found.
                    EXPECT_EQ(handled, disposal == Disposal::trash ? size : checkedBytes) << label;
                } else {
                    EXPECT_LT(handled, size) << label; // a link at most, never what it leads to
                }
                EXPECT_EQ(report.itemsProcessed + static_cast<std::int64_t>(report.failures.size()), 1)
                    << label;
            }
        }
    }
}

// A synced item is deleted through the cloud's remover, not the road of other items: the folder it lies in is
// swapped for a link to another folder holding an item of the same name once the clean has checked it. The
// deletion stays in the folder the check reached (which the link has left) or does not happen; the item the
// link leads to is never taken for the one checked, however its look through the link matches.
TEST(CleanerRaces, ASyncedItemsFolderSwappedForALinkAfterTheCheckTakesNothingElsewhere) {
    const std::string cloudFolder = "Library/Mobile Documents/com~apple~CloudDocs/app";
    // Both go through the cloud's remover: a synced item moved to the Trash leaves no copy behind.
    for (const Disposal disposal : {Disposal::deleteNow, Disposal::trash}) {
        SCOPED_TRACE(rawValue(disposal));
        test::TestHome home;
        const std::string item = filledFolder(home, cloudFolder + "/victim");
        const std::string outside = filledFolder(home, "Documents/app/victim");
        bool swapped = false;
        RemovalHook hook([&](const std::string& path, const std::string&) {
            if (path == item && !swapped) {
                swapped = true;
                fs::rename(home.path(cloudFolder), home.path(cloudFolder + ".real"));
                fs::create_symlink(home.path("Documents/app"), home.path(cloudFolder));
            }
            return false;
        });
        const CleanReport report =
            Cleaner(home.paths(), AppConfig{})
                .clean({pathItem(item, 1'000, C::largeOldFiles)}, TriggerSource::manual(), false, disposal);

        EXPECT_TRUE(swapped);
        EXPECT_TRUE(stillWhole(outside));
        EXPECT_TRUE(stillWhole(home.path(cloudFolder + ".real/victim"))); // the checked item: left, not lost
        EXPECT_EQ(report.freedBytes + report.trashedBytes, 0);
        EXPECT_EQ(report.itemsProcessed, 0);
        EXPECT_EQ(report.failures.size(), 1u);
    }
}

// The folder an item shares with the item before it is removed and made anew at its path, with the item
// moved into the new one, between the item's check and its removal or move: the folder the clean still
// holds open is empty now, and the item is neither taken nor said to be gone.
TEST(CleanerRaces, AFolderMadeAnewBetweenTwoItemsIsNotTakenForTheOldOne) {
    for (const Disposal disposal : {Disposal::deleteNow, Disposal::quarantine}) {
        SCOPED_TRACE(rawValue(disposal));
        test::TestHome home;
        const std::string first = home.fileWithText("Library/Caches/app/a", "first");
        const std::string second = home.fileWithText("Library/Caches/app/b", "second");
        const std::string folder = home.path("Library/Caches/app");
        RemovalHook hook([&](const std::string& path, const std::string&) {
            if (path == second) {
                fs::rename(second, home.path("b.aside"));
                fs::remove(folder);
                fs::create_directory(folder);
                fs::rename(home.path("b.aside"), second);
            }
            return false;
        });
        const CleanReport report =
            Cleaner(home.paths(), AppConfig{})
                .clean({pathItem(first, 5, C::userCaches), pathItem(second, 6, C::userCaches)},
                       TriggerSource::manual(), false, disposal);
        EXPECT_FALSE(FS::exists(first));
        EXPECT_EQ(text(second), "second");
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].itemID, second);
        for (const Logged& line : logged(home.paths())) {
            EXPECT_FALSE(line.target == second && line.action == "gone")
                << "said to be gone while it is there";
        }
    }
}

// A volume mounted inside a cache folder: the clean removes the folder's own files, leaves the volume
// whole and says so; the scan's size never counted it. A real tmpfs where this process may mount one,
// and the seam that reports a folder as another volume everywhere else.
TEST(CleanerMounts, AVolumeInsideACacheIsLeftWholeAndTold) {
    enum class Mount { tmpfs, seam };
    for (const Mount kind : {Mount::tmpfs, Mount::seam}) {
        const std::string label = kind == Mount::tmpfs ? "tmpfs" : "seam";
        test::TestHome home;
        const std::string cache = home.path("Library/Caches/com.m");
        home.file("Library/Caches/com.m/own/a.db", 40'000);
        home.file("Library/Caches/com.m/b.db", 40'000);
        const std::string mnt = home.folder("Library/Caches/com.m/mnt");
        const std::int64_t ownSize = FS::allocatedSize(cache);
        if (kind == Mount::tmpfs) {
            if (::geteuid() != 0 || ::mount("kelvara-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
                continue; // no mount here: the seam below covers the same logic
            }
        }
        for (int i = 0; i < 3; ++i) {
            home.file("Library/Caches/com.m/mnt/m" + std::to_string(i), 20'000);
        }
        struct stat info {};
        ASSERT_EQ(::stat(mnt.c_str(), &info), 0);
        if (kind == Mount::seam) {
            Volumes::setMountPointForTesting(info.st_dev, info.st_ino);
        }

        const std::int64_t scanned = FS::allocatedSize(cache);
        const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                       .clean({pathItem(cache, scanned, C::userCaches)},
                                              TriggerSource::manual(), false, Disposal::deleteNow);
        Volumes::setMountPointForTesting(0, 0);
        if (kind == Mount::tmpfs) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(FS::exists(mnt + "/m" + std::to_string(i))) << label;
            }
            ::umount(mnt.c_str());
        } else {
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(FS::exists(mnt + "/m" + std::to_string(i))) << label;
            }
        }
        EXPECT_EQ(scanned, ownSize) << label;
        EXPECT_FALSE(FS::exists(cache + "/b.db")) << label;
        EXPECT_FALSE(FS::exists(cache + "/own")) << label;
        const std::string told = "\u201ccom.m\u201d was not removed entirely: \u201ccom.m/mnt\u201d is "
                                 "another volume, left in place.";
        EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{cache, told}})) << label;
        EXPECT_EQ(report.itemsProcessed, 0) << label;
        EXPECT_EQ(report.freedBytes, ownSize) << label; // what did go, and nothing of the volume
    }
}

// A quarantine clean whose first item is refused (a folder holding a mount) at a moment when its session
// folder cannot be removed (~/Library is a link for that moment): the clean goes on in the session it began.
// Its items are in that one session, which a listing shows once and whose restore or purge leaves no other
// session behind; no "skip" line says another session holds one of them.
TEST(CleanerMounts, AFirstItemRefusedWhileItsSessionCannotGoLeavesOneSession) {
    enum class Then { listThenPurge, purge, restore };
    struct Case {
        const char* label;
        Then then;
    };
    const Case cases[] = {
        {"listed, then purged", Then::listThenPurge},
        {"purged before any listing", Then::purge},
        {"restored", Then::restore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        const std::string holder = home.folder("Downloads/holder");
        test::MountSeam mount(home.folder("Downloads/holder/volume"));
        std::vector<ScanItem> items = {pathItem(holder, 4096)};
        std::set<std::string> files;
        for (int i = 0; i < 4; ++i) {
            const std::string p = home.fileWithText("Downloads/file-" + std::to_string(i) + ".txt", "file");
            items.push_back(pathItem(p, 4));
            files.insert(p);
        }
        test::LibrarySwap swap(home, home.folder("Elsewhere"));
        // ~/Library is a link from the refused move until the next item is handled.
        FolderHook link([&](const std::string& path) {
            if (path == holder && !swap.swapped()) {
                ASSERT_TRUE(swap.exchange());
            }
        });
        RemovalHook back([&](const std::string& path, const std::string&) {
            if (path != holder && swap.swapped()) {
                EXPECT_TRUE(swap.exchange());
            }
            return false; // the clean moves the item itself
        });

        const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                       .clean(items, TriggerSource::manual(), false, Disposal::quarantine);
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].itemID, holder);
        EXPECT_EQ(report.itemsProcessed, 4);
        ASSERT_TRUE(report.quarantineSessionID.has_value());
        const std::string id = *report.quarantineSessionID;
        EXPECT_EQ(FS::childNames(home.paths().quarantineDir()), (std::vector<std::string>{id}));

        Quarantine q(home.paths());
        if (c.then == Then::listThenPurge) {
            const auto listed = q.sessions();
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].id, id);
            std::set<std::string> held;
            for (const auto& entry : listed[0].entries) {
                held.insert(entry.originalPath);
            }
            EXPECT_EQ(held, files);
            EXPECT_TRUE(listed[0].missing.empty());
        }
        if (c.then == Then::restore) {
            EXPECT_TRUE(Cleaner(home.paths(), AppConfig{}).restore(id).empty());
            for (const auto& p : files) {
                EXPECT_EQ(text(p), "file") << p;
            }
        } else {
            q.purge(id, true);
        }
        EXPECT_TRUE(q.sessions().empty());
        EXPECT_TRUE(FS::childNames(home.paths().quarantineDir()).empty());
        for (const Logged& line : logged(home.paths())) {
            EXPECT_NE(line.action, "skip") << line;
        }
    }
}

// Two removers over the same cache folders, one running whole inside the other's removal of its first
// item (at each seam) or beside it on another thread: each folder is deleted once, the other remover
// finds it gone, nothing fails and together they claim no more than the folders held.
TEST(CleanerConcurrency, TwoCleanersOverTheSameItemsCountEachFolderOnce) {
    enum class Other { atTheCheck, onceTheFolderIsOpen, besideIt };
    constexpr int count = 40;
    for (const Other other : {Other::atTheCheck, Other::onceTheFolderIsOpen, Other::besideIt}) {
        const std::string label = "other " + std::to_string(static_cast<int>(other));
        test::TestHome home;
        std::vector<ScanItem> items;
        std::int64_t total = 0;
        for (int i = 0; i < count; ++i) {
            const std::string folder = home.path("Library/Caches/app" + std::to_string(i));
            home.file("Library/Caches/app" + std::to_string(i) + "/data/blob", 8192);
            home.file("Library/Caches/app" + std::to_string(i) + "/index", 4096);
            const std::int64_t size = FS::allocatedSize(folder);
            total += size;
            items.push_back(pathItem(folder, size, C::userCaches));
        }
        CleanReport first;
        CleanReport second;
        std::atomic<bool> ran{false};
        const auto runOther = [&] {
            if (!ran.exchange(true)) {
                second = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
            }
        };
        if (other == Other::besideIt) {
            std::jthread beside([&] { runOther(); });
            first = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
        } else {
            RemovalHook check(other == Other::atTheCheck
                                  ? Cleaner::RemovalHook([&](const std::string&, const std::string&) {
                                        runOther();
                                        return false;
                                    })
                                  : Cleaner::RemovalHook());
            FolderHook folder(other == Other::onceTheFolderIsOpen
                                  ? VerifiedFolder::Hook([&](const std::string&) { runOther(); })
                                  : VerifiedFolder::Hook());
            first = Cleaner(home.paths(), AppConfig{}).clean(items, TriggerSource::manual(), false);
        }

        EXPECT_TRUE(ran) << label;
        for (const ScanItem& item : items) {
            EXPECT_FALSE(FS::exists(*item.path())) << label;
        }
        EXPECT_TRUE(first.failures.empty()) << label << ": " << first.failures.size();
        EXPECT_TRUE(second.failures.empty()) << label << ": " << second.failures.size();
        EXPECT_EQ(first.itemsProcessed, count) << label;
        EXPECT_EQ(second.itemsProcessed, count) << label;
        EXPECT_EQ(first.freedBytes + second.freedBytes, total) << label;
        int deleted = 0;
        int gone = 0;
        for (const Logged& line : logged(home.paths())) {
            deleted += line.action == "delete" && line.success ? 1 : 0;
            gone += line.action == "gone" ? 1 : 0;
        }
        // Each folder is deleted by one remover, and the other says it found it gone.
        EXPECT_EQ(deleted, count) << label;
        EXPECT_EQ(gone, count) << label;
    }
}

// A duplicate or look-alike goes only while its kept copy is on disk at the moment of its removal: gone
// before this clean began (an earlier clean took it), or taken between this clean's check and removal.
TEST(CleanerKeeper, AnItemStaysWhenItsKeptCopyIsNoLongerOnDisk) {
    struct Case {
        std::string label;
        bool goneBeforeTheClean;
        bool goneAtTheCheck;
        bool lookAlikeStays;
    };
    const Case cases[] = {
        {"kept copy there", false, false, false},
        {"kept copy gone before the clean", true, false, true},
        {"kept copy gone between the check and the removal", false, true, true},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string kept = home.fileWithText("Downloads/beach.jpg", "the better photo");
        const std::string lookAlike = home.fileWithText("Pictures/beach-small.jpg", "the lesser photo");
        ScanItem item(std::nullopt, ItemTarget::path(lookAlike), 8, C::similarPhotos, Risk::review,
                      "Looks like beach.jpg (kept: higher quality)");
        item.keptCopy = kept;
        if (c.goneBeforeTheClean) {
            fs::remove(kept);
        }
        RemovalHook hook([&](const std::string&, const std::string&) {
            if (c.goneAtTheCheck) {
                fs::remove(kept);
            }
            return false;
        });
        const CleanReport report =
            Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::schedule("Rule"), false);

        EXPECT_EQ(FS::exists(lookAlike), c.lookAlikeStays) << c.label;
        if (c.lookAlikeStays) {
            EXPECT_EQ(report.failures,
                      (std::vector<CleanFailure>{{item.id, "Its kept copy is no longer on disk"}}))
                << c.label;
            EXPECT_EQ(logged(home.paths()),
                      (std::vector<Logged>{{"skip", lookAlike, false, "Its kept copy is no longer on disk"}}))
                << c.label;
        } else {
            EXPECT_EQ(report.quarantinedBytes, 8) << c.label;
        }
    }
}

} // namespace
} // namespace vz

namespace vz {
namespace {

// Runs `work` on a thread of its own that has given up root's power to pass over file permissions, so a
// folder without search permission refuses it as it refuses its owner. Elsewhere the permissions hold
// anyway.
template <class Work>
void withoutOverridingRights(Work work) {
    std::jthread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                data[cap / 32].effective &= ~(1U << (cap % 32));
            }
            ::syscall(SYS_capset, &header, data); // this thread's own rights, not the process's
        }
        work();
    });
}

// Marks a file immutable for one test, where the file system and the process allow it.
class Immutable {
public:
    explicit Immutable(std::string path) : path_(std::move(path)) { set_ = change(true); }
    ~Immutable() {
        if (set_) {
            change(false);
        }
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool isSet() const { return set_; }

private:
    bool change(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }
    std::string path_;
    bool set_ = false;
};

// "Freed" is what this clean itself unlinked, measured at the removal: a file that another name still
// holds frees nothing, and what another remover took first is not this clean's.
TEST(CleanerFreed, FreedIsWhatThisCleanUnlinked) {
    enum class Other { hardLink, takenFirst };
    for (const Other other : {Other::hardLink, Other::takenFirst}) {
        const std::string label = other == Other::hardLink ? "hard link" : "taken first";
        test::TestHome home;
        const std::string cache = home.path("Library/Caches/com.h");
        const std::string own = home.file("Library/Caches/com.h/own.bin", 40'000);
        const std::string shared = home.file("Library/Caches/com.h/shared.bin", 100'000);
        const std::string documents = home.folder("Documents") + "/big.bin";
        if (other == Other::hardLink) {
            ASSERT_EQ(::link(shared.c_str(), documents.c_str()), 0);
        }
        const std::int64_t scanned = FS::allocatedSize(cache);
        const std::int64_t ownBytes = FS::allocatedSize(own);
        RemovalHook hook([&](const std::string&, const std::string&) {
            if (other == Other::takenFirst) {
                ::unlink(shared.c_str()); // another remover, just before this one
            }
            return false;
        });
        const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                       .clean({pathItem(cache, scanned, C::userCaches)},
                                              TriggerSource::manual(), false, Disposal::deleteNow);
        EXPECT_FALSE(FS::exists(cache)) << label;
        EXPECT_TRUE(report.failures.empty()) << label;
        EXPECT_EQ(report.itemsProcessed, 1) << label;
        EXPECT_EQ(report.freedBytes, ownBytes) << label << ": scanned " << scanned;
        const auto entries = AuditLog(home.paths()).recent(10);
        ASSERT_EQ(entries.size(), 1U) << label;
        EXPECT_EQ(entries[0].size, ownBytes) << label; // the lifetime figure adds up the same bytes
        if (other == Other::hardLink) {
            EXPECT_TRUE(FS::isRegularFile(documents)) << label;
        }
    }
}

// A folder of the user's own holding a subfolder without search permission: what could go went and is
// counted, the reason names that subfolder and the lack of permission, and no password is asked for.
TEST(CleanerReasons, ARefusalInTheUsersOwnFolderNamesItAndCountsWhatWent) {
    test::TestHome home;
    QueueShown shown(true);
    const std::string cache = home.path("Library/Caches/com.r");
    const std::string went = home.file("Library/Caches/com.r/a.bin", 1'000'000);
    home.file("Library/Caches/com.r/sub/kept.bin", 8'000);
    const std::string sub = home.path("Library/Caches/com.r/sub");
    const std::int64_t wentBytes = FS::allocatedSize(went);
    const std::int64_t scanned = FS::allocatedSize(cache);
    ASSERT_EQ(::chmod(sub.c_str(), 0600), 0); // listable, but nothing in it can be reached
    CleanReport report;
    withoutOverridingRights([&] {
        report = Cleaner(home.paths(), AppConfig{})
                     .clean({pathItem(cache, scanned, C::userCaches)}, TriggerSource::manual(), false,
                            Disposal::deleteNow);
    });
    ::chmod(sub.c_str(), 0700);
    const std::string reason = "Couldn\u2019t remove what is in \u201ccom.r/sub\u201d: permission denied.";
    EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{cache, reason}}));
    EXPECT_EQ(report.freedBytes, wentBytes);
    EXPECT_EQ(report.deferredAdmin, 0);
    EXPECT_TRUE(AdminQueue::shared().pending().empty());
    EXPECT_FALSE(FS::exists(went));
    EXPECT_TRUE(FS::exists(sub + "/kept.bin"));
    const auto entries = AuditLog(home.paths()).recent(10);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].action, "delete");
    EXPECT_FALSE(entries[0].success);
    EXPECT_EQ(entries[0].size, wentBytes); // what went, not the item's size nor nothing
    EXPECT_EQ(entries[0].message, "partly removed: " + reason);
}

// The administrator list takes only what a password can help: a refusal in a folder rights may change.
// Elsewhere, or on an item a flag keeps (immutable), the item fails with its own reason.
TEST(CleanerRights, OnlyWhatRightsCanHelpIsQueued) {
    struct Case {
        std::string label;
        bool inRightsFolders;
        bool locked;
        bool adminItem; // needs rights from the start (a system item the scan found)
        bool queued;
    };
    const Case cases[] = {
        {"the user's own folder", false, false, false, false},
        {"a folder rights may change", true, false, false, true},
        {"a locked item in such a folder", true, true, false, false},
        {"an administrator item", true, false, true, true},
        {"a locked administrator item", true, true, true, false},
    };
    const std::string refusal = "Couldn\u2019t remove \u201clocked.dmg\u201d: Operation not permitted.";
    for (const Case& c : cases) {
        test::TestHome home;
        QueueShown shown(true);
        std::optional<RightsRoots> rights;
        if (c.inRightsFolders) {
            rights.emplace(home.home());
        }
        const std::string file = home.fileWithText("Downloads/locked.dmg", "l");
        Immutable immutable(c.locked ? file : std::string());
        if (c.locked && !immutable.isSet()) {
            continue; // no such flag here
        }
        RemovalHook hook(
            [&](const std::string&, const std::string&) -> bool { throw Error(refusal, EPERM); });
        const ScanItem item = c.adminItem ? ScanItem(std::nullopt, ItemTarget::adminPath(file), 9,
                                                     C::appLeftovers, Risk::review, "r")
                                          : pathItem(file, 9, C::installers);
        const auto report = Cleaner(home.paths(), AppConfig{})
                                .clean({item}, TriggerSource::manual(), false, Disposal::deleteNow);
        EXPECT_EQ(report.deferredAdmin, c.queued ? 1 : 0) << c.label;
        EXPECT_EQ(AdminQueue::shared().pending().size(), c.queued ? 1U : 0U) << c.label;
        if (c.queued) {
            EXPECT_TRUE(report.failures.empty()) << c.label;
        } else {
            const std::string reason = c.locked ? AdminRunner::lockedReason : refusal;
            EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{item.id, c.adminItem ? reason : refusal}}))
                << c.label;
        }
        EXPECT_TRUE(FS::exists(file)) << c.label;
    }
}

// ---- What the scan saw ----------------------------------------------------------------------------------

const std::string changedSinceTheScan = "Changed since the scan \u2014 scan again";

// What stands at an item's path between its scan and its clean.
enum class Change {
    none,
    replaced,      // a new file put in its place (another inode), of the same length
    rewritten,     // other bytes written over it, its length kept
    grown,         // bytes added at its end
    touched,       // its modification time moved, its bytes kept
    folderSwapped, // the folder moved aside and a new one made at its name
    keptRewritten, // the kept copy of a duplicate or look-alike rewritten in place
};

// One fixture home with what a category offers: the item's path, and the scanner's settings for it.
enum class Fixture { downloadFile, downloadFolder, largeFile, duplicate, lookAlike, cacheFile, cacheFolder };

CleanCategory categoryOf(Fixture fixture) {
    switch (fixture) {
    case Fixture::downloadFile:
    case Fixture::downloadFolder:
        return C::oldDownloads;
    case Fixture::largeFile:
        return C::largeOldFiles;
    case Fixture::duplicate:
        return C::duplicates;
    case Fixture::lookAlike:
        return C::similarPhotos;
    default:
        return C::userCaches;
    }
}

// Lays out the fixture's files, left alone long enough for their scanner.
void lay(test::TestHome& home, Fixture fixture) {
    constexpr auto old = std::chrono::hours(24 * 400);
    switch (fixture) {
    case Fixture::downloadFile:
        test::TestHome::setAge(home.fileWithText("Downloads/report.pdf", std::string(4000, 'r')), old);
        return;
    case Fixture::downloadFolder:
        test::TestHome::setAge(home.fileWithText("Downloads/Trip/notes.txt", "trip notes"), old);
        test::TestHome::setAge(home.path("Downloads/Trip"), old);
        return;
    case Fixture::largeFile:
        test::TestHome::setAge(home.file("Documents/big.bin", 1'048'577), old);
        return;
    case Fixture::duplicate:
        test::TestHome::setAge(home.file("Documents/dup-a.bin", 600'000), old);
        test::TestHome::setAge(home.file("Desktop/dup-a copy.bin", 600'000), old);
        return;
    case Fixture::lookAlike: {
        const test::RgbImage original = test::patternImage(640, 480, 1);
        test::writeJpeg(home.path("Pictures/large.jpg"), original, 92);
        test::writeJpeg(home.path("Desktop/small.jpg"), test::resized(original, 320, 240), 70);
        return;
    }
    case Fixture::cacheFile:
        test::TestHome::setAge(home.file("Library/Caches/blob.db", 70'000), std::chrono::hours(48));
        return;
    case Fixture::cacheFolder:
        home.file("Library/Caches/com.example.app/data.bin", 70'000);
        test::TestHome::setAge(home.path("Library/Caches/com.example.app"), std::chrono::hours(48));
        return;
    }
}

// Writes `bytes` over the start of the file, its length kept.
void writeOver(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << path;
    ::close(fd);
}

// Makes the change at `path` (the item's, or its kept copy's for `keptRewritten`); the text that tells the
// item now at the path from the one the scan saw: the file's bytes, or a folder's new file.
void change(const std::string& path, Change c) {
    switch (c) {
    case Change::none:
        return;
    case Change::replaced: {
        // Made beside it first, so that the new file cannot take the old one's inode.
        const std::string fresh = path + ".fresh";
        AtomicFile::write(fresh, std::string(static_cast<std::size_t>(FS::logicalSize(path)), 'N'));
        fs::rename(fresh, path);
        return;
    }
    case Change::rewritten:
    case Change::keptRewritten:
        writeOver(path, "OTHER BYTES");
        return;
    case Change::grown: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "more", 4), 4);
        ::close(fd);
        return;
    }
    case Change::touched:
        test::TestHome::setAge(path, std::chrono::hours(24 * 30));
        return;
    case Change::folderSwapped:
        fs::rename(path, path + ".aside");
        fs::create_directory(path);
        AtomicFile::write(path + "/new.txt", "made after the scan");
        return;
    }
}

// A file or folder changed between the scan and the clean is left where it is, whichever way it goes:
// the clean removes only what its scan judged. A category that regenerates its files is held to which
// file or folder the item is, not to its bytes.
TEST(CleanerScanned, WhatChangedSinceTheScanStays) {
    struct Case {
        std::string label;
        Fixture fixture;
        Change change;
        bool goes;
    };
    const Case cases[] = {
        {"an old download as scanned", Fixture::downloadFile, Change::none, true},
        {"an old download replaced", Fixture::downloadFile, Change::replaced, false},
        {"an old download rewritten in place", Fixture::downloadFile, Change::rewritten, false},
        {"an old download grown", Fixture::downloadFile, Change::grown, false},
        {"an old download touched", Fixture::downloadFile, Change::touched, false},
        {"an old download folder swapped", Fixture::downloadFolder, Change::folderSwapped, false},
        {"a large file replaced", Fixture::largeFile, Change::replaced, false},
        {"a large file rewritten in place", Fixture::largeFile, Change::rewritten, false},
        {"a large file grown", Fixture::largeFile, Change::grown, false},
        {"a large file touched", Fixture::largeFile, Change::touched, false},
        {"a duplicate as scanned", Fixture::duplicate, Change::none, true},
        {"a duplicate replaced", Fixture::duplicate, Change::replaced, false},
        {"a duplicate rewritten in place", Fixture::duplicate, Change::rewritten, false},
        {"a duplicate grown", Fixture::duplicate, Change::grown, false},
        {"a duplicate touched", Fixture::duplicate, Change::touched, false},
        {"a duplicate whose kept copy was rewritten", Fixture::duplicate, Change::keptRewritten, false},
        {"a look-alike as scanned", Fixture::lookAlike, Change::none, true},
        {"a look-alike replaced", Fixture::lookAlike, Change::replaced, false},
        {"a look-alike rewritten in place", Fixture::lookAlike, Change::rewritten, false},
        {"a look-alike touched", Fixture::lookAlike, Change::touched, false},
        {"a look-alike whose kept photo was rewritten", Fixture::lookAlike, Change::keptRewritten, false},
        {"a cache file rewritten in place", Fixture::cacheFile, Change::rewritten, true},
        {"a cache file grown", Fixture::cacheFile, Change::grown, true},
        {"a cache file replaced", Fixture::cacheFile, Change::replaced, false},
        {"a cache folder swapped", Fixture::cacheFolder, Change::folderSwapped, false},
    };
    for (const Case& c : cases) {
        for (const Disposal disposal : allDisposals) {
            const std::string label = c.label + ", " + rawValue(disposal);
            test::TestHome home;
            lay(home, c.fixture);
            AppConfig config;
            config.largeFileMinMB = 1;
            std::vector<ScanItem> items;
            for (const auto& result : ScanEngine(home.paths(), config).scan({categoryOf(c.fixture)})) {
                items.insert(items.end(), result.items.begin(), result.items.end());
            }
            ASSERT_EQ(items.size(), 1u) << label;
            const ScanItem& item = items.front();
            const std::string path = *item.path();
            const std::string changed =
                c.change == Change::keptRewritten ? std::string(*item.keptCopy) : path;
            change(changed, c.change);
            const bool folder = c.change == Change::folderSwapped;
            const std::string after = text(folder ? path + "/new.txt" : changed);

            const CleanReport report =
                Cleaner(home.paths(), config).clean(items, TriggerSource::manual(), false, disposal);

            EXPECT_EQ(FS::exists(path), !c.goes) << label;
            const auto lines = logged(home.paths());
            if (c.goes) {
                EXPECT_TRUE(report.failures.empty()) << label;
                EXPECT_EQ(report.itemsProcessed, 1) << label;
                EXPECT_GT(report.totalHandledBytes(), 0) << label;
                const std::string word = disposal == Disposal::deleteNow ? "delete" : rawValue(disposal);
                EXPECT_EQ(lines, (std::vector<Logged>{{word, path, true, std::nullopt}})) << label;
                continue;
            }
            // Left as it stands now, said once as a skip, and counted nowhere.
            EXPECT_EQ(text(folder ? path + "/new.txt" : changed), after) << label;
            EXPECT_EQ(report.failures, (std::vector<CleanFailure>{{item.id, changedSinceTheScan}})) << label;
            EXPECT_EQ(report.itemsProcessed, 0) << label;
            EXPECT_EQ(report.totalHandledBytes(), 0) << label;
            EXPECT_FALSE(report.quarantineSessionID.has_value()) << label;
            EXPECT_EQ(lines, (std::vector<Logged>{{"skip", path, false, changedSinceTheScan}})) << label;
            EXPECT_TRUE(FS::children(home.path(".Trash")).empty()) << label;
            if (item.keptCopy) {
                EXPECT_TRUE(FS::exists(*item.keptCopy)) << label;
            }
        }
    }
}

// Items a scan stored before scans recorded what they saw still clean: only the checks that can be made
// are made.
TEST(CleanerScanned, AnItemWithoutWhatItsScanSawIsCleanedAsBefore) {
    test::TestHome home;
    const std::string file = home.fileWithText("Downloads/report.pdf", "report");
    ScanItem item = pathItem(file, 6);
    ASSERT_FALSE(item.seen.has_value());
    const CleanReport report =
        Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::manual(), false, Disposal::deleteNow);
    EXPECT_FALSE(FS::exists(file));
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.itemsProcessed, 1);
}

// Two cleans of the same folders at once, both deleting: each folder has one line that says it was
// deleted, with what went, and one that says it was already gone; no folder is counted twice.
TEST(CleanerConcurrency, TwoCleansAtOnceSayEachDeletionOnce) {
    constexpr int count = 24;
    constexpr int filesEach = 150;
    test::TestHome home;
    std::vector<ScanItem> items;
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const std::string relative = "Library/Caches/app" + std::to_string(i);
        for (int f = 0; f < filesEach; ++f) {
            home.fileWithText(relative + "/part" + std::to_string(f % 3) + "/f" + std::to_string(f), "c");
        }
        const std::int64_t size = FS::allocatedSize(home.path(relative));
        total += size;
        items.push_back(pathItem(home.path(relative), size, C::userCaches));
    }
    CleanReport reports[2];
    std::latch start(2);
    {
        std::jthread workers[2];
        for (int w = 0; w < 2; ++w) {
            workers[w] = std::jthread([&, w] {
                Cleaner cleaner(home.paths(), AppConfig{});
                start.arrive_and_wait();
                reports[w] = cleaner.clean(items, TriggerSource::manual(), false, Disposal::deleteNow);
            });
        }
    }

    std::map<std::string, int> deleted;
    std::map<std::string, int> gone;
    for (const AuditEntry& entry : AuditLog(home.paths()).recent(100'000)) {
        if (entry.action == "delete" && entry.success) {
            ++deleted[entry.target];
            EXPECT_GT(entry.size, 0) << entry.target;
        } else if (entry.action == "gone") {
            ++gone[entry.target];
        } else {
            ADD_FAILURE() << entry.action << " " << entry.target << " " << entry.message.value_or("-");
        }
    }
    for (const ScanItem& item : items) {
        const std::string path = *item.path();
        EXPECT_FALSE(FS::exists(path)) << path;
        EXPECT_EQ(deleted[path], 1) << path;
        EXPECT_EQ(gone[path], 1) << path;
    }
    for (const CleanReport& report : reports) {
        EXPECT_TRUE(report.failures.empty());
        EXPECT_EQ(report.itemsProcessed, count);
    }
    EXPECT_EQ(reports[0].freedBytes + reports[1].freedBytes, total);
}

// ---- The act is the check -------------------------------------------------------------------------

// An item with the scan's record of it, as every scanner makes it.
ScanItem scannedItem(const std::string& path, std::int64_t size, C category = C::oldDownloads) {
    ScanItem item = pathItem(path, size, category);
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    item.seen = SeenFile::of(info);
    return item;
}

// Another file in the item's place, of the same length and dates: only which file it is tells them apart.
void replaceWithTwin(const std::string& path) {
    struct stat old {};
    ASSERT_EQ(::lstat(path.c_str(), &old), 0);
    const std::string twin = path + ".twin";
    AtomicFile::write(twin, std::string(static_cast<std::size_t>(old.st_size), 'N'));
    const timespec dates[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, twin.c_str(), dates, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::rename(twin.c_str(), path.c_str()), 0);
}

// The same file, written anew in place: which file it is tells nothing.
void rewriteInPlace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = "written since the scan, longer than before";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// The names in a folder, hidden ones included.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Another file takes the judged one's place, or the judged file is rewritten, between the clean's check and
// its act: whatever the disposal, the act takes what it finds, sees it is not the judged one, puts it back
// under its name and says so; nothing is counted and nothing is logged as removed.
TEST(CleanerActIsTheCheck, AReplacementBetweenTheCheckAndTheActIsPutBackAndSaid) {
    struct Case {
        const char* label;
        void (*change)(const std::string& path);
        std::string afterwards; // what the file then holds
    };
    const Case cases[] = {
        {"another file of the same length and dates", replaceWithTwin, std::string(400, 'N')},
        {"the same file rewritten", rewriteInPlace, "written since the scan, longer than before"},
    };
    for (const Disposal disposal : {Disposal::deleteNow, Disposal::quarantine, Disposal::trash}) {
        for (const Case& c : cases) {
            const std::string label = std::string(c.label) + " / " + rawValue(disposal);
            test::TestHome home;
            const std::string path = home.fileWithText("Downloads/old.dmg", std::string(400, 'o'));
            test::TestHome::setAge(path, std::chrono::hours(24 * 400));
            const ScanItem item = scannedItem(path, 8192);
            bool changed = false;
            FolderHook hook([&](const std::string& at) {
                if (at == path && !changed) {
                    changed = true;
                    c.change(path);
                }
            });
            const CleanReport report =
                Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::manual(), false, disposal);

            EXPECT_TRUE(changed) << label;
            EXPECT_EQ(text(path), c.afterwards) << label;
            EXPECT_EQ(namesIn(home.path("Downloads")), std::set<std::string>{"old.dmg"}) << label;
            EXPECT_EQ(report.totalHandledBytes(), 0) << label;
            EXPECT_EQ(report.itemsProcessed, 0) << label;
            ASSERT_EQ(report.failures.size(), 1u) << label;
            EXPECT_EQ(report.failures[0].message, "Changed since the scan \u2014 scan again") << label;
            for (const Logged& line : logged(home.paths())) {
                EXPECT_FALSE(line.success) << label << ": " << line.action;
            }
            EXPECT_TRUE(Quarantine(home.paths()).sessions().empty()) << label;
            EXPECT_FALSE(FS::exists(home.path(".Trash/old.dmg"))) << label;
        }
    }
}

// The judged item itself goes as before, through the same act: nothing is left under a private name.
TEST(CleanerActIsTheCheck, TheJudgedItemGoesAndLeavesNothingAside) {
    for (const Disposal disposal : {Disposal::deleteNow, Disposal::quarantine, Disposal::trash}) {
        test::TestHome home;
        const std::string file = home.fileWithText("Downloads/old.dmg", std::string(5000, 'o'));
        const std::string folder = filledFolder(home, "Downloads/old folder");
        const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                       .clean({scannedItem(file, 8192), scannedItem(folder, 8192)},
                                              TriggerSource::manual(), false, disposal);
        EXPECT_TRUE(report.failures.empty()) << rawValue(disposal);
        EXPECT_EQ(report.itemsProcessed, 2) << rawValue(disposal);
        EXPECT_TRUE(namesIn(home.path("Downloads")).empty()) << rawValue(disposal);
    }
}

// The Trash category moved to the Trash: an item already there stays as it is, said so, and nothing is
// logged as a move (a move would only have renamed it within the Trash).
TEST(CleanerActIsTheCheck, AnItemAlreadyInTheTrashStaysThere) {
    test::TestHome home;
    const std::string old = home.fileWithText(".Trash/old.doc", std::string(3000, 'd'));
    for (const bool dryRun : {true, false}) {
        const CleanReport report =
            Cleaner(home.paths(), configWith({{rawValue(C::trash), Disposal::trash}}))
                .clean({scannedItem(old, 4096, C::trash)}, TriggerSource::manual(), dryRun);
        EXPECT_EQ(namesIn(home.path(".Trash")), std::set<std::string>{"old.doc"}) << dryRun;
        EXPECT_EQ(report.totalHandledBytes(), 0) << dryRun;
        EXPECT_EQ(report.itemsProcessed, 0) << dryRun;
        ASSERT_EQ(report.failures.size(), 1u) << dryRun;
        EXPECT_EQ(report.failures[0].message, "already in the Trash") << dryRun;
    }
    EXPECT_EQ(logged(home.paths()), (std::vector<Logged>{{"skip", old, false, "already in the Trash"}}));
}

// A package store whose files are linked into a project: deleting the store frees nothing counted, yet
// the store went, and the summary says so rather than "Nothing to clean".
TEST(CleanerActIsTheCheck, ARemovedStoreWhoseFilesOtherNamesHoldIsSaidRemoved) {
    test::TestHome home;
    const std::string store = home.folder("Library/Caches/pnpm-store");
    home.file("Library/Caches/pnpm-store/a", 40'000);
    home.file("Library/Caches/pnpm-store/b", 40'000);
    home.folder("Projects/app/node_modules");
    for (const char* name : {"a", "b"}) {
        fs::create_hard_link(store + "/" + name, home.path(std::string("Projects/app/node_modules/") + name));
    }
    const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                   .clean({scannedItem(store, 81'920, C::userCaches)},
                                          TriggerSource::manual(), false, Disposal::deleteNow);
    EXPECT_FALSE(FS::exists(store));
    EXPECT_EQ(report.freedBytes, 0);
    EXPECT_EQ(report.itemsProcessed, 1);
    EXPECT_GT(report.stillLinkedBytes, 0);
    EXPECT_EQ(ScheduledRunner::summarize(report, false),
              "Removed 1 item (its space is still used by other names)");
}

// A dry run refuses what the real run refuses: a `node_modules` that is another volume's mount point is
// never said to go to the quarantine. A real tmpfs where this process may mount one.
TEST(CleanerActIsTheCheck, ADryRunSaysWhatTheRealRunWouldRefuseOnAnotherMount) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a volume needs root";
    }
    test::TestHome home;
    home.file("Developer/app/package.json", 10);
    const std::string modules = home.folder("Developer/app/node_modules");
    if (::mount("kelvara-test", modules.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "no tmpfs here";
    }
    home.file("Developer/app/node_modules/dep/index.js", 300'000);
    const ScanItem item = scannedItem(modules, 3'000'000, C::projectArtifacts);
    const CleanReport dry =
        Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::manual(), true, Disposal::quarantine);
    const CleanReport real = Cleaner(home.paths(), AppConfig{})
                                 .clean({item}, TriggerSource::manual(), false, Disposal::quarantine);
    ::umount2(modules.c_str(), MNT_DETACH);
    EXPECT_EQ(dry.quarantinedBytes, 0);
    ASSERT_EQ(dry.failures.size(), 1u);
    ASSERT_EQ(real.failures.size(), 1u);
    EXPECT_EQ(dry.failures[0].message, real.failures[0].message);
    EXPECT_EQ(ScheduledRunner::summarize(dry, true), "1 would fail");
}

} // namespace
} // namespace vz
