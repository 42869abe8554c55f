#pragma once

#include <mutex>
#include <utility>

namespace vz {

// A value a test sets (a hook, a stand-in) and the code reads, guarded so that a test setting it while a
// worker reads it is no race. The code takes a copy and calls through that, never under the lock.
template <typename T>
class TestSeam {
public:
    T get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }
    // Changes a part of the value in place.
    template <typename Change>
    void change(Change&& change) {
        std::lock_guard guard(lock_);
        std::forward<Change>(change)(value_);
    }

private:
    mutable std::mutex lock_;
    T value_{};
};

} // namespace vz
