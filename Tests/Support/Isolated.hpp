#pragma once

// Runs a piece of a test in a child process, so that a crash, a hang or a memory blow-up ends the child
// and is reported instead of taking the whole test binary down.

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace vz::test {

struct Budget {
    std::int64_t memoryBytes = 200 * 1024 * 1024; // growth of the resident size over the parent's
    std::chrono::seconds time{20};                // generous: sanitizer builds run several times slower
};

struct Isolated {
    enum class End { passed, failed, crashed, overTime, overMemory };
    End end = End::crashed;
    int signal = 0; // the signal that ended a crashed child

    bool passed() const { return end == End::passed; }
};

std::ostream& operator<<(std::ostream& out, const Isolated& outcome);

// Runs `body` in a forked child that is killed as soon as it grows past the budget's memory or outlives
// its time. `passed` when `body` returned true, `failed` when it returned false.
Isolated runIsolated(const std::function<bool()>& body, Budget budget = {});

} // namespace vz::test
