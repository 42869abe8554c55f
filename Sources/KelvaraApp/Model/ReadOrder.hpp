#pragma once

#include <cstdint>

namespace kelvara {

// Orders the reads of one published value that run off the main thread: a read that started before the
// value shown was read or set never replaces it, whatever order the reads finish in. Main thread only.
class ReadOrder {
public:
    // A read starts; its ticket goes with it to the publish.
    std::uint64_t start() noexcept { return ++started_; }
    // The value was just set on the main thread: newer than every read under way.
    void set() noexcept { shown_ = ++started_; }
    // Whether the read with `ticket` may publish; when it may, it is the one shown from now on.
    bool admit(std::uint64_t ticket) noexcept {
        if (ticket < shown_) {
            return false;
        }
        shown_ = ticket;
        return true;
    }

private:
    std::uint64_t started_ = 0;
    std::uint64_t shown_ = 0;
};

} // namespace kelvara
