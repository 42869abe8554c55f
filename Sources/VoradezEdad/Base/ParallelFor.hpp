#pragma once

#include <cstddef>
#include <functional>

namespace vz {

// Runs body(0) … body(count - 1) on up to hardware-concurrency threads (the caller's among them) and
// returns when all have run. Iterations are handed out one at a time, so long and short ones mix.
// `maxThreads` 0 means the hardware concurrency.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t maxThreads = 0);

} // namespace vz
