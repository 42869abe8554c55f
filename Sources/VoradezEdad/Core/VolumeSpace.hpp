#pragma once

#include <cstdint>

namespace vz::FS {

// The size and free space of a volume, as `FS::volumeSpace` reads them.
struct VolumeSpace {
    std::int64_t total = 0;
    std::int64_t free = 0;

    std::int64_t used() const noexcept { return total - free; }
    double freeFraction() const noexcept {
        return total < 1 ? 1.0 : static_cast<double>(free) / static_cast<double>(total);
    }
    bool operator==(const VolumeSpace&) const = default;
};

} // namespace vz::FS
