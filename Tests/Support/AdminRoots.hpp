#pragma once

// Administrator rights that reach a folder of the fixture home, as they reach the system folders on a
// Mac: the shared privileged session takes the folder as one of its roots (and the home as its own), so
// the administrator queue accepts what lies there, until this object goes.

#include <string>

namespace vz::test {

class AdminRoots {
public:
    AdminRoots(const std::string& home, const std::string& folder);
    // Rights that reach every folder of this process's home, as on a Mac where the system folders are.
    explicit AdminRoots(const std::string& folder);
    ~AdminRoots();
    AdminRoots(const AdminRoots&) = delete;
    AdminRoots& operator=(const AdminRoots&) = delete;
};

} // namespace vz::test
