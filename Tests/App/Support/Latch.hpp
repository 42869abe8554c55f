#pragma once

// Holds worker threads (a scanner, a removal) at a seam until the test lets them go, so a test can look at
// what the screens show while an operation runs.

#include <condition_variable>
#include <mutex>

namespace kelvara::test {

class Latch {
public:
    // Lets everyone through: those waiting now and all who come later.
    ~Latch() { release(); }
    void wait() {
        std::unique_lock lock(mutex_);
        open_.wait(lock, [this] { return released_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool released_ = false;
};

} // namespace kelvara::test
