/*
 * Takes flock locks by polling with non-blocking requests, so that a wait can end; the default
 * bound comes from `patience`, which a test can change through a shared atomic.
 */
#include "VoradezEdad/Platform/LockWait.hpp"

#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace vz::LockWait {

namespace {

std::atomic<std::int64_t> patienceSet{-1}; // milliseconds; -1 for `standard`

} // namespace

std::chrono::milliseconds patience() noexcept {
    const std::int64_t set = patienceSet.load(std::memory_order_relaxed);
    return set < 0 ? standard : std::chrono::milliseconds(set);
}

bool exclusive(int fd, std::chrono::milliseconds bound, bool* waited) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    // Pauses double from 1 ms up to 50 ms. The deadline is checked before each pause, so a zero
    // bound makes one try, and the last pause may run past the deadline before one more try.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EAGAIN) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        if (waited != nullptr) {
            *waited = true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

bool exclusive(int fd) noexcept {
    return exclusive(fd, patience());
}

void setPatienceForTesting(std::optional<std::chrono::milliseconds> patience) {
    patienceSet.store(patience ? patience->count() : -1, std::memory_order_relaxed);
}

} // namespace vz::LockWait
