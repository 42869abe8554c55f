/*
 * Tests the queue of items that need administrator rights. Enqueue keeps the first item of each
 * id, sums sizes without overflowing, and hands back items a password cannot help. Flush removes
 * the eligible items behind one password prompt, writes each outcome to the audit log and always
 * empties the queue. The flush fixture points the shared privileged session at a fake prompt tool
 * and a test home with one extra allowed root. It resets that session after every test, so no test
 * inherits another's roots or open session.
 */
#include "Support/FakeTools.hpp"
#include "Support/LockedItem.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

namespace vz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a review-risk item whose target is a path that needs administrator rights; its first
// ScanItem argument is left empty.
ScanItem adminItem(const std::string& path, std::int64_t size,
                   CleanCategory category = CleanCategory::appLeftovers) {
    return ScanItem(std::nullopt, ItemTarget::adminPath(path), size, category, Risk::review,
                    "system leftover");
}

// Reduces items to their ids, so the last test compares queued items by identity alone rather than
// by every field.
std::vector<std::string> ids(const std::vector<ScanItem>& items) {
    std::vector<std::string> out;
    for (const ScanItem& item : items) {
        out.push_back(item.id);
    }
    return out;
}

// The first enqueue decides what stays: a later item with a known id is dropped even when its
// other fields differ.
TEST(AdminQueue, EnqueueKeepsTheFirstItemOfEachId) {
    AdminQueue queue;
    EXPECT_EQ(queue.pendingBytes(), 0);
    const ScanItem a = adminItem("/Library/Caches/a", 10);
    ScanItem sameId = a;
    sameId.size = 999;
    const ScanItem b = adminItem("/Library/Caches/b", 5);

    queue.enqueue({a, b});
    // Every item here repeats a queued id, so none is added; the 999-byte copy does not replace a,
    // and the total stays 10 + 5 = 15.
    queue.enqueue({sameId, a, b});

    // Pending keeps the order in which items were first queued.
    EXPECT_EQ(queue.pending(), (std::vector<ScanItem>{a, b}));
    EXPECT_EQ(queue.pendingBytes(), 15);
    queue.clear();
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_EQ(queue.pendingBytes(), 0);
}

TEST(AdminQueue, PendingBytesSaturate) {
    AdminQueue queue;
    // Adding two items of the largest int64 size would overflow; the total stops at the maximum
    // instead of wrapping negative.
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    queue.enqueue({adminItem("/Library/Caches/a", most), adminItem("/Library/Caches/b", most)});
    EXPECT_EQ(queue.pendingBytes(), most);
}

TEST(AdminQueue, SharedQueueIsOneAndNotShownUntilTheApplicationSaysSo) {
    // shared() returns the same object on every call, while a queue made directly starts hidden
    // until setShownToUser is called.
    EXPECT_EQ(&AdminQueue::shared(), &AdminQueue::shared());
    AdminQueue queue;
    EXPECT_FALSE(queue.isShownToUser());
    queue.setShownToUser(true);
    EXPECT_TRUE(queue.isShownToUser());
}

class AdminQueueFlush : public ::testing::Test {
protected:
    // Registers the fake prompt tool, creates the one allowed root in the test home and gives the
    // shared session short limits, which every flush below runs through.
    void SetUp() override {
        tools.addOsascript();
        root = home.path("Library/Caches/system/");
        fs::create_directories(root);
        options.home = home.home();
        options.extraAllowedRoots = {root};
        options.idleLimitSeconds = 30;
        options.commandWaitSeconds = 1;
        PrivilegedSession::shared().setOptionsForTesting(options);
    }
    // Ends the shared session and restores default options, so the next test does not start with
    // this test's roots or a live session.
    void TearDown() override {
        PrivilegedSession::shared().end();
        PrivilegedSession::shared().setOptionsForTesting({});
    }

    // Counts only the recorded calls to the fake prompt tool that start with "-e "; these tests
    // take each such call as one shown prompt.
    std::size_t promptCount() const {
        std::size_t count = 0;
        for (const std::string& line : tools.calls("osascript")) {
            count += line.rfind("-e ", 0) == 0 ? 1 : 0;
        }
        return count;
    }
    // Reads up to 100 entries back from the home's audit file, newest first.
    std::vector<AuditEntry> log() const { return AuditLog(home.paths()).recent(100); }

    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};
    std::string root;
    PrivilegedSession::Options options;
    AppConfig config;
    AdminQueue queue;
};

// None of the three items is eligible: a command target, an admin path that does not exist, and a
// path listed in protectedPaths.
TEST_F(AdminQueueFlush, NothingEligibleShowsNoPromptAndLogsNothing) {
    const std::string kept = home.file("Library/Caches/system/kept", 10);
    config.protectedPaths = {kept};
    const ScanItem command(std::nullopt, ItemTarget::command({"/usr/bin/true"}), 5, CleanCategory::docker,
                           Risk::safe, "");
    queue.enqueue({command, adminItem(root + "gone", 7), adminItem(kept, 10)});

    // An eligible-free flush returns an empty result: nothing removed, nothing failed, nothing
    // freed.
    EXPECT_EQ(queue.flush(home.paths(), config), AdminQueue::FlushResult{});

    EXPECT_EQ(promptCount(), 0u);
    // No audit file is created at all when nothing was attempted, and the protected file is left
    // in place.
    EXPECT_FALSE(fs::exists(home.paths().auditFile()));
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_TRUE(fs::exists(kept));
}

// Item b is a plain path, not an admin path, yet it goes in the same batch as a; c is accepted
// while the second root is allowed and refused once the roots shrink back.
TEST_F(AdminQueueFlush, RemovesWithOnePromptAndLogsEachItem) {
    const ScanItem a = adminItem(home.file("Library/Caches/system/a", 10), 100, CleanCategory::appLeftovers);
    const ScanItem b(std::nullopt, ItemTarget::path(home.file("Library/Caches/system/b", 10)), 20,
                     CleanCategory::userCaches, Risk::safe, "");
    // The helper's roots took this one when it was queued and refuse it by the time of the flush.
    const std::string refusedPath = home.file("Library/Caches/other/c", 10);
    const ScanItem c = adminItem(refusedPath, 300);
    options.extraAllowedRoots = {root, home.path("Library/Caches/other/")};
    PrivilegedSession::shared().setOptionsForTesting(options);
    // An empty return means enqueue refused nothing.
    EXPECT_TRUE(queue.enqueue({a, b, c}).empty());
    options.extraAllowedRoots = {root};
    PrivilegedSession::shared().setOptionsForTesting(options);

    const AdminQueue::FlushResult result = queue.flush(home.paths(), config);

    EXPECT_EQ(result.removed, (std::vector<ScanItem>{a, b}));
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].first, c);
    // The flush-time reason names the path with the home shortened to "~".
    const std::string reason =
        "Outside the folders administrator rights may change: ~/Library/Caches/other/c";
    EXPECT_EQ(result.failed[0].second, reason);
    // Only removed items count toward freed: 100 + 20 = 120, without c's 300 bytes.
    EXPECT_EQ(result.freed, 120);
    EXPECT_EQ(promptCount(), 1u);
    EXPECT_TRUE(queue.pending().empty());

    const std::vector<AuditEntry> entries = log(); // newest first
    ASSERT_EQ(entries.size(), 3u);
    struct Expected {
        std::string target;
        std::int64_t size;
        CleanCategory category;
        bool success;
        std::string message;
    };
    // Newest first: the refused c was logged after the two removals, and b after a.
    const Expected expected[] = {
        {refusedPath, 300, CleanCategory::appLeftovers, false, reason},
        {*b.anyPath(), 20, CleanCategory::userCaches, true, "admin batch"},
        {*a.anyPath(), 100, CleanCategory::appLeftovers, true, "admin batch"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].action, "delete");
        EXPECT_EQ(entries[i].target, expected[i].target);
        EXPECT_EQ(entries[i].size, expected[i].size);
        EXPECT_EQ(entries[i].category, expected[i].category);
        EXPECT_EQ(entries[i].trigger, TriggerSource::manual());
        EXPECT_EQ(entries[i].success, expected[i].success);
        EXPECT_EQ(entries[i].message, expected[i].message);
    }
}

TEST_F(AdminQueueFlush, CancelledPromptFailsEveryItemAndEmptiesTheQueue) {
    // The fake prompt reports a cancel, so both items fail with the cancel reason, their files
    // stay on disk, both failures are logged and the queue is still emptied.
    tools.cancelOsascript(true);
    const ScanItem a = adminItem(home.file("Library/Caches/system/a", 10), 100);
    const ScanItem b = adminItem(home.file("Library/Caches/system/b", 10), 50);
    queue.enqueue({a, b});

    const AdminQueue::FlushResult result = queue.flush(home.paths(), config);

    EXPECT_TRUE(result.removed.empty());
    EXPECT_EQ(result.freed, 0);
    ASSERT_EQ(result.failed.size(), 2u);
    for (const auto& [item, reason] : result.failed) {
        EXPECT_EQ(reason, "You cancelled the password prompt");
        EXPECT_TRUE(fs::exists(*item.anyPath()));
    }
    EXPECT_EQ(promptCount(), 1u);
    const std::vector<AuditEntry> entries = log();
    ASSERT_EQ(entries.size(), 2u);
    for (const AuditEntry& entry : entries) {
        EXPECT_FALSE(entry.success);
        EXPECT_EQ(entry.message, "You cancelled the password prompt"); // the reason, as the toast says it
    }
    EXPECT_TRUE(queue.pending().empty());
}

// A password helps only with a refusal in the folders administrator rights may change: anything else is
// handed back as failed with its reason and never waits for a prompt that cannot help.
TEST_F(AdminQueueFlush, ItemsRightsCannotHelpAreHandedBackWithTheirReasonNeverQueued) {
    // Only helped is inside the allowed root and unlocked; the cache folder is outside every
    // allowed root, and the last two are locked or inside a locked folder.
    const ScanItem helped = adminItem(home.file("Library/Caches/system/helped", 10), 10);
    const ScanItem userCache = adminItem(home.folder("Library/Caches/com.example.stuck"), 504'000);
    const ScanItem locked = adminItem(home.folder("Library/Caches/system/locked"), 20);
    const ScanItem inLocked = adminItem(home.file("Library/Caches/system/shut/inside", 10), 30);
    test::LockedItem lock(*locked.anyPath());
    test::LockedItem shut(home.path("Library/Caches/system/shut"));
    // The immutable flag needs root and a file system that keeps it; without it the test is
    // skipped rather than run on unlocked files.
    if (!lock.locked() || !shut.locked()) {
        GTEST_SKIP() << "the immutable attribute needs root on a file system that keeps it";
    }

    // Refusals come back in input order, each with its reason; unlike the flush-time reason above,
    // the enqueue reason for the cache folder carries no path.
    const AdminQueue::Refusals refused = queue.enqueue({userCache, helped, locked, inLocked});

    const std::string lockedReason =
        "Locked against every change \u2014 not even administrator rights can remove it";
    EXPECT_EQ(refused, (AdminQueue::Refusals{
                           {userCache, "Outside the folders administrator rights may change"},
                           {locked, lockedReason},
                           {inLocked, lockedReason},
                       }));
    // Only helped is queued, so the byte total is its 10 bytes.
    EXPECT_EQ(queue.pending(), std::vector<ScanItem>{helped});
    EXPECT_EQ(queue.pendingBytes(), 10);
}

TEST_F(AdminQueueFlush, ItemsQueuedDuringAFlushWaitForTheNext) {
    // The prompt stays up for a moment, long enough for another thread to queue an item.
    fs::rename(tools.folder() + "/osascript", tools.folder() + "/osascript.real");
    const std::string marker = tools.folder() + "/prompt-shown";
    tools.addScript("osascript", "touch '" + marker + "'\nsleep 0.5\nexec '" + tools.folder() +
                                     "/osascript.real' \"$@\"\n");
    const ScanItem a = adminItem(home.file("Library/Caches/system/a", 10), 100);
    const ScanItem late = adminItem(home.file("Library/Caches/system/late", 10), 1);
    queue.enqueue({a});

    AdminQueue::FlushResult result;
    {
        // The jthread joins at the closing brace, so result is read only after flush has returned.
        std::jthread flusher([&] { result = queue.flush(home.paths(), config); });
        // Waits at most about 2 seconds (200 × 10 ms) for the marker, that is, until the prompt is
        // up.
        for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(marker));
        // a is already in the running batch; afterward only late is pending and its file still
        // exists, so the copy of a was not kept and late waits for the next flush.
        queue.enqueue({late, a});
    }

    EXPECT_EQ(result.removed, std::vector<ScanItem>{a});
    EXPECT_EQ(ids(queue.pending()), ids({late}));
    EXPECT_TRUE(fs::exists(*late.anyPath()));
}

} // namespace
} // namespace vz
