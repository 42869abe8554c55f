#pragma once

#include <chrono>
#include <thread>

namespace vz::test {

// Asks `condition` until it holds or `limit` has passed, and answers whether it held: a test waits for
// what it expects to happen, as long as a loaded machine needs, and no longer than that. The default
// limit only bounds a run that fails: a sanitized build beside a full build and more tests than cores
// takes many seconds for what takes a fraction of one alone.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace vz::test
