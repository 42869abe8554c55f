#include "Support/LibrarySwap.hpp"

#include "Support/TestHome.hpp"

#include <fcntl.h>
#include <stdio.h>

namespace vz::test {

LibrarySwap::LibrarySwap(TestHome& home, const std::string& other)
    : library_(home.path("Library")), link_(home.symlink("Library-link", other)) {}

LibrarySwap::~LibrarySwap() {
    if (swapped_.load()) {
        exchange();
    }
}

bool LibrarySwap::exchange() {
    if (::renameat2(AT_FDCWD, library_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) != 0) {
        return false;
    }
    swapped_.store(!swapped_.load());
    return true;
}

} // namespace vz::test
