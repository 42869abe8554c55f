#pragma once

#include <chrono>
#include <optional>

namespace vz::LockWait {

// Waits for locks (flock) that another local user may be able to take as well: a file or folder an earlier
// build left open, or one another user's run left in the user's folder. Our own programs hold such a lock
// for a write or a copy of a log, seconds at the most; one held longer is held by someone else, and a wait
// for it must end, so that nobody can keep the user's cleans and passes waiting.

// How long a program waits for such a lock: `standard`, or what a test set.
std::chrono::milliseconds patience() noexcept;
inline constexpr std::chrono::milliseconds standard{10'000};

// Takes the exclusive lock on the file or folder open as `fd`, waiting for it `bound` at the most. True once
// it is held; false with errno: EWOULDBLOCK when the wait ran out, else why it cannot be taken. `waited`,
// when given, is set when the lock was not free at once.
bool exclusive(int fd, std::chrono::milliseconds bound, bool* waited = nullptr) noexcept;
// The same, waiting `patience()` at the most.
bool exclusive(int fd) noexcept;

// Test seam: the patience of every wait that uses it; absent restores `standard`.
void setPatienceForTesting(std::optional<std::chrono::milliseconds> patience);

} // namespace vz::LockWait
