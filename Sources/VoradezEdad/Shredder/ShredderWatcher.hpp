#pragma once

#include "VoradezEdad/Platform/FolderWatcher.hpp"
#include "VoradezEdad/Shredder/ShredderEngine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vz {

// Sweeps an engine's folders the moment they change: each burst of events becomes one sweep once the
// folders have been quiet for `delay` (5 seconds). One worker thread owns the debounce timer and runs the
// sweeps, so at most one watcher sweep runs at a time; a timer that ends during a sweep is dropped.
class ShredderWatcher {
public:
    using OnEvents = std::function<void(const std::vector<ShredEvent>&)>;
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit ShredderWatcher(ShredderEngine& engine, Clock::duration delay = std::chrono::seconds(5));
    // Test seam: the quiet period is measured on `now` instead of the steady clock. Such a clock moves only
    // when the test says so, so the worker waits for `timeMovedForTesting()` instead of for a time.
    ShredderWatcher(ShredderEngine& engine, Clock::duration delay, Now now);
    ~ShredderWatcher(); // stops watching and waits for a running sweep
    ShredderWatcher(const ShredderWatcher&) = delete;
    ShredderWatcher& operator=(const ShredderWatcher&) = delete;

    // Watches the engine's folders as they are now; calling it again replaces the watches.
    // `onEvents` gets each non-empty sweep result, on the worker thread.
    void startWatching(OnEvents onEvents);
    // Stops every watch and drops a pending sweep; a sweep already running is not interrupted.
    void stopWatching();

    std::size_t watchCount() const;
    std::size_t sweepCount() const;  // watcher sweeps started so far
    bool sweepPending() const;       // a change was seen and its quiet period has not ended yet
    std::size_t changeCount() const; // batches of folder changes seen so far

    // Wakes the worker after the test clock moved and waits, up to `limit`, until it has looked at the
    // new time: a sweep that came due has started by then. False when the worker did not look in time.
    bool timeMovedForTesting(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    void changed();
    void loop(std::stop_token stop);
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    ShredderEngine& engine_;
    Clock::duration delay_;
    Now now_; // empty: the steady clock
    std::vector<std::unique_ptr<FolderWatcher>> sources_;
    mutable std::mutex sourcesLock_;

    mutable std::mutex lock_; // guards the fields below
    std::condition_variable_any wake_;
    std::optional<Clock::time_point> debounce_;
    OnEvents onEvents_;
    bool sweeping_ = false;
    std::size_t sweeps_ = 0;
    std::size_t changes_ = 0;
    std::uint64_t timeMoves_ = 0;  // times the test clock was said to move
    std::uint64_t timeLooked_ = 0; // of those, how many the worker has looked at
    std::condition_variable_any looked_;
    std::jthread worker_; // last: it starts after, and stops before, everything above
};

} // namespace vz
