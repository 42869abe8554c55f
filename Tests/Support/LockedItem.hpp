#pragma once

// An item locked against every change (the immutable attribute), as a user's `chattr +i` or `chflags
// schg` leaves it: not even root may remove it. Only root may set the attribute, and only where the
// file system keeps it (ext4 does, tmpfs may not); `locked()` tells whether it took, so a test skips
// where it cannot. The lock goes with the object, also when the test fails.

#include <string>

namespace vz::test {

class LockedItem {
public:
    explicit LockedItem(std::string path);
    ~LockedItem();
    LockedItem(const LockedItem&) = delete;
    LockedItem& operator=(const LockedItem&) = delete;

    bool locked() const noexcept { return locked_; }

private:
    std::string path_;
    bool locked_ = false;
};

} // namespace vz::test
