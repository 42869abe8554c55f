#pragma once

#include "VoradezEdad/Platform/FolderWatcher.hpp"
#include "VoradezEdad/Shredder/ShredderEngine.hpp"

#include <chrono>
#include <condition_variable>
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

    explicit ShredderWatcher(ShredderEngine& engine, Clock::duration delay = std::chrono::seconds(5));
    ~ShredderWatcher(); // stops watching and waits for a running sweep
    ShredderWatcher(const ShredderWatcher&) = delete;
    ShredderWatcher& operator=(const ShredderWatcher&) = delete;

    // Watches the engine's folders as they are now; calling it again replaces the watches.
    // `onEvents` gets each non-empty sweep result, on the worker thread.
    void startWatching(OnEvents onEvents);
    // Stops every watch and drops a pending sweep; a sweep already running is not interrupted.
    void stopWatching();

    std::size_t watchCount() const;
    std::size_t sweepCount() const; // watcher sweeps started so far
    bool sweepPending() const;      // a change was seen and its quiet period has not ended yet

private:
    void changed();
    void loop(std::stop_token stop);

    ShredderEngine& engine_;
    Clock::duration delay_;
    std::vector<std::unique_ptr<FolderWatcher>> sources_;
    mutable std::mutex sourcesLock_;

    mutable std::mutex lock_; // guards the fields below
    std::condition_variable_any wake_;
    std::optional<Clock::time_point> debounce_;
    OnEvents onEvents_;
    bool sweeping_ = false;
    std::size_t sweeps_ = 0;
    std::jthread worker_; // last: it starts after, and stops before, everything above
};

} // namespace vz
