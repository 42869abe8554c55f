#pragma once

// A full disk for tests of failed saves: a tiny tmpfs mounted on a folder, filled to its last byte once
// the test has put there what it needs, so every later write fails with "No space left on device".

#include <cstddef>
#include <string>

namespace vz::test {

class FullDisk {
public:
    // Mounts a tmpfs of `bytes` on `folder` (made if missing). Only root may mount: elsewhere, or where
    // mounting is refused, mounted() is false and the test skips.
    explicit FullDisk(std::string folder, std::size_t bytes = 64 * 1024);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Takes every free byte; files can still be made, renamed and removed, but hold nothing.
    void fill() const;
    // Gives back what fill() took, as a user who freed space would.
    void release() const;

private:
    std::string folder_;
    bool mounted_ = false;
};

} // namespace vz::test

#define REQUIRE_FULL_DISK(disk)                                                                              \
    do {                                                                                                     \
        if (!(disk).mounted()) {                                                                             \
            GTEST_SKIP() << "a full disk needs root to mount a tmpfs";                                       \
        }                                                                                                    \
    } while (false)
