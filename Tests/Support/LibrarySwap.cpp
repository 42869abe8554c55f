/*
 * Trades a home folder and a link to another folder with one atomic rename exchange. It tracks
 * which way round they stand so the destructor can put them back. filesBelow snapshots a folder
 * tree for before-and-after comparison.
 */
#include "Support/LibrarySwap.hpp"

#include "Support/TestHome.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vz::test {

LibrarySwap::LibrarySwap(TestHome& home, const std::string& other, const std::string& folder)
    : library_(home.path(folder)), link_(home.symlink(folder + "-link", other)) {}

LibrarySwap::~LibrarySwap() {
    if (swapped_.load()) {
        // One more exchange undoes an odd number of swaps; a failure here goes unreported.
        exchange();
    }
}

bool LibrarySwap::exchange() {
    if (::renameat2(AT_FDCWD, library_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) != 0) {
        return false;
    }
    // The flag flips only after a successful exchange, so it follows the names' actual state.
    swapped_.store(!swapped_.load());
    return true;
}

std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> out;
    // Links to folders are listed but not entered, since the iterator does not follow them by
    // default.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::ostringstream text;
        if (entry.is_regular_file()) {
            text << std::ifstream(entry.path()).rdbuf();
        }
        // Folders and other non-regular entries map to empty text, so their presence alone is
        // still compared.
        out[entry.path().string()] = text.str();
    }
    return out;
}

} // namespace vz::test
