/*
 * Runs body for each index 0..count-1 on worker threads and the caller, which claim indices from
 * one atomic counter; the first exception thrown is kept and rethrown once all threads finish.
 */
#include "VoradezEdad/Base/ParallelFor.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vz {

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t maxThreads) {
    if (count == 0) {
        return;
    }
    std::size_t threads = maxThreads != 0 ? maxThreads : std::max(1u, std::thread::hardware_concurrency());
    // No more threads than iterations: count 3 on 8 cores starts 2 workers besides the caller.
    threads = std::min(threads, count);
    std::atomic<std::size_t> next{0};
    std::exception_ptr firstError;
    std::mutex errorLock;
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                body(i);
            } catch (...) {
                std::lock_guard guard(errorLock);
                if (!firstError) {
                    firstError = std::current_exception();
                }
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) {
            workers.emplace_back(work);
        }
        // The caller runs work too; leaving this block joins every jthread before firstError is
        // read.
        work();
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

} // namespace vz
