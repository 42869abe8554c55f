#pragma once

// A folder counted as another volume's mount point for the length of a test, where no real volume can be
// mounted (not root, or no mounts here): a folder that holds it is refused by every move, as one holding a
// real mount is. The seam ends with the object, also when the test fails.

#include "VoradezEdad/Platform/Volumes.hpp"

#include <string>

namespace vz::test {

class MountSeam {
public:
    explicit MountSeam(const std::string& path) { Volumes::setMountPointForTesting(path); }
    ~MountSeam() { Volumes::setMountPointForTesting(std::string()); }
    MountSeam(const MountSeam&) = delete;
    MountSeam& operator=(const MountSeam&) = delete;
};

} // namespace vz::test
