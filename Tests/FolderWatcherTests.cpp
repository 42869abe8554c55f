#include "Support/Eventually.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/FolderWatcher.hpp"
#include "VoradezEdad/Shredder/ShredderWatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <utility>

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

// A clock the test moves by hand: the watcher's quiet periods end exactly when the test says.
class HandClock {
public:
    using Clock = ShredderWatcher::Clock;
    ShredderWatcher::Now now() {
        return [this] {
            return Clock::time_point(Clock::duration(ticks_.load()));
        };
    }
    // Moves the time without telling the watcher (its worker is busy and looks later).
    void move(Clock::duration by) { ticks_ += by.count(); }
    // Moves the time and returns once the watcher has looked at it: a sweep then due has started.
    [[nodiscard]] bool advance(ShredderWatcher& watcher, Clock::duration by) {
        move(by);
        return watcher.timeMovedForTesting();
    }

private:
    std::atomic<Clock::rep> ticks_{0};
};

// A file moved into a watched folder from one that is not: a single change, seen by the watcher before this
// returns true.
[[nodiscard]] bool arrive(TestHome& home, ShredderWatcher& watcher, const std::string& relative) {
    const auto staged = home.file("Staging/" + FS::lastComponent(relative), 10);
    const std::size_t before = watcher.changeCount();
    if (std::rename(staged.c_str(), home.path(relative).c_str()) != 0) {
        return false;
    }
    return eventually([&] { return watcher.changeCount() > before; }, 60s);
}

TEST(ShredderWatcher, ABurstGivesOneSweepAfterTheQuietPeriod) {
    WatchedHome w(twoFolders());
    HandClock clock;
    ShredderWatcher watcher(w.engine, 400ms, clock.now());
    watcher.startWatching([](const auto&) {});
    // Three files 150 ms apart: at 0, 150 and 300 ms.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(arrive(w.home, watcher, "Downloads/f" + std::to_string(i)));
        ASSERT_TRUE(watcher.sweepPending());
        ASSERT_TRUE(clock.advance(watcher, 150ms));
    }
    // 450 ms: the first file's quiet period is over, the third's is not.
    EXPECT_EQ(watcher.sweepCount(), 0u);
    ASSERT_TRUE(clock.advance(watcher, 250ms)); // 700 ms: the third file's quiet period is over
    EXPECT_EQ(watcher.sweepCount(), 1u);
    ASSERT_TRUE(clock.advance(watcher, 600ms)); // longer than the watcher's quiet period
    EXPECT_EQ(watcher.sweepCount(), 1u);
}

TEST(ShredderWatcher, StoppingCancelsAPendingSweep) {
    WatchedHome w(twoFolders());
    HandClock clock;
    ShredderWatcher watcher(w.engine, 400ms, clock.now());
    watcher.startWatching([](const auto&) {});
    ASSERT_TRUE(arrive(w.home, watcher, "Desktop/f"));
    ASSERT_TRUE(watcher.sweepPending());
    watcher.stopWatching();
    EXPECT_FALSE(watcher.sweepPending());
    ASSERT_TRUE(clock.advance(watcher, 600ms)); // longer than the watcher's quiet period
    EXPECT_EQ(watcher.sweepCount(), 0u);
}

TEST(ShredderWatcher, AQuietPeriodEndingDuringASweepIsDropped) {
    ShredderSettings s;
    s.approved = s.enabled = true;
    s.folders = {"~/Downloads"};
    WatchedHome w(s);
    w.home.file(".Trash/slow", 1);
    std::atomic<bool> inSweep{false};
    std::promise<void> release;
    // The Trash rule asks for each item's arrival date: an answer held back stands for a long sweep.
    w.engine.setArrivalDate(
        [&inSweep, released = release.get_future().share()](const std::string&) -> std::optional<Date> {
            inSweep = true;
            released.wait();
            inSweep = false;
            return std::nullopt;
        });
    HandClock clock;
    ShredderWatcher watcher(w.engine, 200ms, clock.now());
    // Declared after the watcher: the held sweep is let go before the watcher waits for it.
    struct ReleaseOnExit {
        std::promise<void>& release;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true)) {
                release.set_value();
            }
        }
        ~ReleaseOnExit() { (*this)(); }
    } letGo{release};
    watcher.startWatching([](const auto&) {});
    ASSERT_TRUE(arrive(w.home, watcher, "Downloads/first"));
    ASSERT_TRUE(clock.advance(watcher, 200ms)); // the sweep starts and is held
    ASSERT_TRUE(eventually([&] { return inSweep.load(); }, 60s));
    ASSERT_TRUE(arrive(w.home, watcher, "Downloads/second"));
    clock.move(200ms); // the second file's quiet period ends while the sweep still runs
    letGo();
    ASSERT_TRUE(watcher.timeMovedForTesting()); // the sweep is over and the watcher saw the time
    EXPECT_FALSE(inSweep.load());
    ASSERT_TRUE(clock.advance(watcher, 600ms)); // the dropped sweep does not run late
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
