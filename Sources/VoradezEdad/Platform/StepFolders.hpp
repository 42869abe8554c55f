#pragma once

// How a settle finds the folders a record names, as its step made them: by identity (device, inode and
// birth time), reached one component at a time without a link (from the home held open when they lie in
// it, else from "/"). A folder no longer where the record says is looked for in one walk of the home for
// every record of the start. Only a folder that walk finds nowhere is gone; one it may not enter now, or
// behind a mount, is only out of reach.

#include "VoradezEdad/Platform/StepJournal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::StepJournal {

// A folder as a record names it.
struct FolderMark {
    std::string path;
    FileID id;
    std::uint64_t birth = 0; // 0 where the file system kept none
};

// Where a record's folder is now.
struct FolderPlace {
    enum class State {
        reached,    // `folder` is it, open
        moved,      // not where the record says: to be looked for
        outOfReach, // it may be there, but cannot be reached now (`reason`)
        gone,       // found nowhere
    };
    State state = State::moved;
    VerifiedFolder folder;
    std::string reason;
};

// The way from the home to `folder` ("" for the home itself), when `folder` is written as a path inside it
// (under the home's own spelling or the one its links resolve to) without "." or ".." components.
std::optional<std::string> wayInHome(const Home& home, const std::string& folder);

// The folder `mark` names, where the record says it is.
FolderPlace placeOf(const Home& home, const FolderMark& mark);

// One walk of the home for every folder that moved: it follows no link and stays on the home's volume.
class FolderSearch {
public:
    // Looks for the folder `mark` in the walk.
    void lookFor(const FolderMark& mark);
    // Walks the home once, when anything is looked for.
    void run(const VerifiedFolder& home);
    // Where the walk found the folder: reached, gone, or out of reach when the walk was cut short.
    FolderPlace found(const Home& home, const FolderMark& mark) const;

private:
    struct Sought {
        FolderMark mark;
        std::optional<std::string> way; // below the home, once found
    };
    std::vector<Sought> sought_;
    bool complete_ = false;
};

// Whether the open folder `folder` is the one `mark` names.
bool isFolder(const VerifiedFolder& folder, const FolderMark& mark) noexcept;

} // namespace vz::StepJournal
