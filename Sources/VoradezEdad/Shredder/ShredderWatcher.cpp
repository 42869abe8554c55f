#include "VoradezEdad/Shredder/ShredderWatcher.hpp"

namespace vz {

ShredderWatcher::ShredderWatcher(ShredderEngine& engine, Clock::duration delay)
    : ShredderWatcher(engine, delay, Now()) {}

ShredderWatcher::ShredderWatcher(ShredderEngine& engine, Clock::duration delay, Now now)
    : engine_(engine), delay_(delay), now_(std::move(now)),
      worker_([this](std::stop_token stop) { loop(std::move(stop)); }) {}

ShredderWatcher::~ShredderWatcher() {
    stopWatching();
    worker_.request_stop();
    worker_.join();
}

void ShredderWatcher::startWatching(OnEvents onEvents) {
    stopWatching();
    {
        std::lock_guard guard(lock_);
        onEvents_ = std::move(onEvents);
    }
    std::vector<std::unique_ptr<FolderWatcher>> sources;
    for (const auto& folder : engine_.watchedURLs()) {
        if (auto source = FolderWatcher::open(folder, [this] { changed(); })) {
            sources.push_back(std::move(source)); // a folder that cannot be watched is skipped silently
        }
    }
    std::lock_guard guard(sourcesLock_);
    sources_ = std::move(sources);
}

void ShredderWatcher::stopWatching() {
    {
        std::lock_guard guard(lock_);
        debounce_.reset();
    }
    std::vector<std::unique_ptr<FolderWatcher>> sources;
    {
        std::lock_guard guard(sourcesLock_);
        sources.swap(sources_);
    }
    sources.clear(); // joins the sources' threads outside our locks: their handlers take lock_
    std::lock_guard guard(lock_);
    debounce_.reset(); // an event delivered while the sources were closing
}

std::size_t ShredderWatcher::watchCount() const {
    std::lock_guard guard(sourcesLock_);
    return sources_.size();
}

std::size_t ShredderWatcher::sweepCount() const {
    std::lock_guard guard(lock_);
    return sweeps_;
}

bool ShredderWatcher::sweepPending() const {
    std::lock_guard guard(lock_);
    return debounce_.has_value();
}

std::size_t ShredderWatcher::changeCount() const {
    std::lock_guard guard(lock_);
    return changes_;
}

bool ShredderWatcher::timeMovedForTesting(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    const std::uint64_t move = ++timeMoves_;
    wake_.notify_all();
    return looked_.wait_for(guard, limit, [&] { return timeLooked_ >= move; });
}

void ShredderWatcher::changed() {
    std::lock_guard guard(lock_);
    ++changes_;
    debounce_ = now() + delay_; // every event restarts the quiet period
    wake_.notify_all();
}

void ShredderWatcher::loop(std::stop_token stop) {
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
        // What follows reads the time as it is after every move of a test clock so far.
        const std::uint64_t moves = timeMoves_;
        if (timeLooked_ != moves) {
            timeLooked_ = moves;
            looked_.notify_all();
        }
        if (!debounce_) {
            wake_.wait(guard, stop, [&] { return debounce_.has_value() || timeMoves_ != moves; });
            continue;
        }
        const auto due = *debounce_;
        if (now() < due) {
            const auto otherwise = [&] {
                return !debounce_ || *debounce_ != due || timeMoves_ != moves;
            };
            if (now_) {
                wake_.wait(guard, stop, otherwise); // a test clock moves only with timeMovedForTesting
            } else {
                wake_.wait_until(guard, stop, due, otherwise);
            }
            continue;
        }
        debounce_.reset();
        sweeping_ = true;
        ++sweeps_;
        auto onEvents = onEvents_;
        guard.unlock();
        const auto events = engine_.sweep(std::chrono::system_clock::now());
        if (!events.empty() && onEvents) {
            onEvents(events);
        }
        guard.lock();
        sweeping_ = false;
        // A quiet period that ended while the sweep ran fired into a busy watcher: that firing is dropped,
        // and nothing queues behind the sweep. One still running goes on.
        if (debounce_ && *debounce_ <= now()) {
            debounce_.reset();
        }
    }
}

} // namespace vz
