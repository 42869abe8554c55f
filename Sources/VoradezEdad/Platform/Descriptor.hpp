#pragma once

#include <unistd.h>

#include <utility>

namespace vz {

// An open file descriptor, closed when this goes; -1 holds none.
struct Descriptor {
    int fd = -1;

    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) {
                ::close(fd);
            }
            fd = other.release();
        }
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Hands the descriptor over: this one closes nothing any more.
    int release() noexcept { return std::exchange(fd, -1); }
};

} // namespace vz
