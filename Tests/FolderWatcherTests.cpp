#include "Support/Eventually.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/FolderWatcher.hpp"
#include "VoradezEdad/Shredder/ShredderWatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace vz {
namespace {

using namespace std::chrono_literals;
using test::TestHome;

using test::eventually;

TEST(FolderWatcher, ReportsEntriesAddedRenamedAndRemoved) {
    TestHome home;
    const auto folder = home.folder("Downloads");
    std::atomic<int> calls{0};
    auto watcher = FolderWatcher::open(folder, [&] { ++calls; });
    ASSERT_TRUE(watcher);
    home.file("Downloads/a", 10);
    ASSERT_TRUE(eventually([&] { return calls > 0; }));
    int seen = calls;
    std::rename(home.path("Downloads/a").c_str(), home.path("Downloads/b").c_str());
    ASSERT_TRUE(eventually([&] { return calls > seen; }));
    seen = calls;
    ::unlink(home.path("Downloads/b").c_str());
    EXPECT_TRUE(eventually([&] { return calls > seen; }));
    EXPECT_FALSE(FolderWatcher::open(home.path("Missing"), [] {}));
}

TEST(FolderWatcher, ChangesInsideSubfoldersAreNotReported) {
    TestHome home;
    home.folder("Downloads/sub");
    std::atomic<int> calls{0};
    auto watcher = FolderWatcher::open(home.path("Downloads"), [&] { ++calls; });
    ASSERT_TRUE(watcher);
    home.file("Downloads/sub/deep", 10);
    // Nothing is to happen here, so there is no event to wait for: a bounded quiet period instead.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 0);
    // The watch is alive: a change of the folder's own entries is reported.
    home.file("Downloads/direct", 10);
    EXPECT_TRUE(eventually([&] { return calls > 0; }));
}

struct WatchedHome {
    TestHome home;
    ShredderEngine engine;
    explicit WatchedHome(ShredderSettings settings = {})
        : engine((home.folder("Downloads"), home.folder("Desktop"), home.paths()), AppConfig{}, settings) {}
};

ShredderSettings twoFolders() {
    ShredderSettings s;
    s.folders = {"~/Downloads", "~/Desktop", "~/Missing"};
    return s; // not armed: every sweep is empty
}

TEST(ShredderWatcher, StartingTwiceKeepsOneWatchPerExistingFolder) {
    WatchedHome w(twoFolders());
    ShredderWatcher watcher(w.engine, 200ms);
    watcher.startWatching([](const auto&) {});
    watcher.startWatching([](const auto&) {});
    EXPECT_EQ(watcher.watchCount(), 2u);
    watcher.stopWatching();
    EXPECT_EQ(watcher.watchCount(), 0u);
}

TEST(ShredderWatcher, ABurstGivesOneSweepAfterTheQuietPeriod) {
    WatchedHome w(twoFolders());
    ShredderWatcher watcher(w.engine, 400ms);
    watcher.startWatching([](const auto&) {});
    for (int i = 0; i < 3; ++i) {
        w.home.file("Downloads/f" + std::to_string(i), 10);
        ASSERT_TRUE(eventually([&] { return watcher.sweepPending(); }));
        // The gap between the files of the burst, shorter than the quiet period: pacing, not waiting.
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(watcher.sweepCount(), 0u); // still inside the quiet period of the third file
    ASSERT_TRUE(eventually([&] { return watcher.sweepCount() == 1; }));
    // No second sweep is to come: a bounded quiet period, longer than the watcher's.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(watcher.sweepCount(), 1u);
}

TEST(ShredderWatcher, StoppingCancelsAPendingSweep) {
    WatchedHome w(twoFolders());
    ShredderWatcher watcher(w.engine, 400ms);
    watcher.startWatching([](const auto&) {});
    w.home.file("Desktop/f", 10);
    ASSERT_TRUE(eventually([&] { return watcher.sweepPending(); }));
    watcher.stopWatching();
    EXPECT_FALSE(watcher.sweepPending());
    // The cancelled sweep is not to run: a bounded quiet period, longer than the watcher's.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(watcher.sweepCount(), 0u);
}

TEST(ShredderWatcher, AQuietPeriodEndingDuringASweepIsDropped) {
    ShredderSettings s;
    s.approved = s.enabled = true;
    s.folders = {"~/Downloads"};
    WatchedHome w(s);
    w.home.file(".Trash/slow", 1);
    std::atomic<bool> inSweep{false};
    // The Trash rule asks for each item's arrival date: a slow answer stands for a long sweep.
    w.engine.setArrivalDate([&](const std::string&) -> std::optional<Date> {
        inSweep = true;
        std::this_thread::sleep_for(800ms);
        inSweep = false;
        return std::nullopt;
    });
    ShredderWatcher watcher(w.engine, 200ms);
    watcher.startWatching([](const auto&) {});
    w.home.file("Downloads/first", 10);
    ASSERT_TRUE(eventually([&] { return inSweep.load(); }));
    w.home.file("Downloads/second", 10); // its 200 ms end while the 800 ms sweep still runs
    ASSERT_TRUE(eventually([&] { return !inSweep.load(); }));
    // The dropped sweep is not to run late: a bounded quiet period, longer than the watcher's.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(watcher.sweepCount(), 1u);
}

TEST(ShredderWatcher, OnEventsGetsOnlyNonEmptyResults) {
    ShredderSettings s;
    s.approved = s.enabled = true;
    s.folders = {"~/Downloads"};
    WatchedHome w(s);
    std::atomic<int> calls{0};
    std::vector<ShredEvent> got;
    std::mutex gotLock;
    auto watcher = std::make_unique<ShredderWatcher>(w.engine, 200ms);
    watcher->startWatching([&](const std::vector<ShredEvent>& events) {
        std::lock_guard guard(gotLock);
        got = events;
        ++calls;
    });
    const auto now = std::chrono::system_clock::now();
    const auto a = w.home.file("Downloads/a.bin", 9000);
    TestHome::setDates(a, now - 900s, now - 900s);
    const auto b = w.home.file("Downloads/b.bin", 9000);
    TestHome::setDates(b, now - 600s, now - 600s);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    // The removal changes the folder: one more sweep follows, finds nothing and calls nobody.
    ASSERT_TRUE(eventually([&] { return watcher->sweepCount() >= 2; }));
    // The watcher goes once the sweep it started is over: whatever that empty sweep called has called.
    watcher.reset();
    EXPECT_EQ(calls, 1);
    std::lock_guard guard(gotLock);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, b);
    EXPECT_FALSE(FS::exists(b));
}

} // namespace
} // namespace vz
