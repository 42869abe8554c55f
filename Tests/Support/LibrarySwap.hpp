#pragma once

// A fixture home's ~/Library (or another of its folders) and a link to another folder, trading places in
// one step (renameat2 with RENAME_EXCHANGE): what an attacker swaps in while the system works in the home.
// Every swap test goes through it, so the folder is always put back when the test ends, whatever it
// asserted.

#include <atomic>
#include <map>
#include <string>

namespace vz::test {

class TestHome;

class LibrarySwap {
public:
    // Makes the link "~/Library-link" (`folder` + "-link") to `other`; nothing is swapped yet. `folder`:
    // relative to the home.
    LibrarySwap(TestHome& home, const std::string& other, const std::string& folder = "Library");
    ~LibrarySwap();
    LibrarySwap(const LibrarySwap&) = delete;
    LibrarySwap& operator=(const LibrarySwap&) = delete;

    // The folder and the link trade places; false when this file system cannot exchange two names. Safe
    // to call from a thread of its own while the test works.
    bool exchange();
    bool swapped() const { return swapped_.load(); }

private:
    std::string library_;
    std::string link_;
    std::atomic<bool> swapped_{false};
};

// Every file and folder below `folder`, each file with what it holds: what a swap test compares before and
// after, so that nothing written, made or removed in the folder the link leads to goes unseen.
std::map<std::string, std::string> filesBelow(const std::string& folder);

} // namespace vz::test
