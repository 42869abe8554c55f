#pragma once

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vz {

// Which file a name leads to: the device and inode of the object itself.
struct FileID {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static FileID of(const struct stat& info) noexcept;
    bool operator==(const FileID&) const = default;
};

// Which files folders are, each looked at once (`stat`, which follows links as a path does) for a batch of
// items in them. Forgotten between batches: a folder changed since is then looked at afresh, and until
// then the removal road finds it changed and leaves the item in place.
class FolderLooks {
public:
    FolderLooks() = default;
    FolderLooks(const FolderLooks&) = delete;
    FolderLooks& operator=(const FolderLooks&) = delete;
    ~FolderLooks() { forget(); }

    // Absent when the folder cannot be looked at (not kept: the next item tries again).
    std::optional<FileID> of(std::string_view folder);
    // The item `path` (named `name` in `folder`) as lstat sees it, and which file its folder is; absent
    // when either cannot be looked at. The folder is held open while its items are looked at, so each is
    // looked at in that very folder, not by its path again.
    std::optional<FileID> lookIn(std::string_view folder, const std::string& path, const std::string& name,
                                 struct stat& item);
    void forget() noexcept;

private:
    void forgetHeld() noexcept;

    std::unordered_map<std::string, FileID, Text::Hash, std::equal_to<>> known_;
    int held_ = -1; // the folder last looked at, open
    std::string heldPath_;
    FileID heldID_;
};

// Where an item stood when it was checked, so that its removal finds that very object again: the folder
// the removal walks down from, the folders from there to the item's own, its name, and which files that
// folder and the item were at the check.
struct ItemPlace {
    std::string root; // absolute, as the caller names it
    std::string way;  // the folders from `root` to the item's folder, "a/b"; "" when it is `root` itself
    std::string name; // one component
    FileID folderID;
    FileID itemID;
    mode_t type = 0;           // the item's S_IFMT bits at the check
    std::int64_t ownBytes = 0; // what the item itself occupies (st_blocks × 512), a folder's contents aside
    std::int64_t length = 0;   // st_size at the check
    timespec modified{};       // st_mtim at the check
    // Whether the act holds the item to `length` and `modified` too, not only to which file it is: a
    // file judged by what it holds may be rewritten in place and stay the same file.
    bool heldToContent = false;

    std::string folder() const;                        // root/way
    bool isIn(std::string_view folder) const noexcept; // whether `folder` is root/way
    std::string path() const;                          // root/way/name
    bool isLink() const noexcept { return S_ISLNK(type); }

    // Looks at `path` (absolute and standardised, below `root`) now, a link at its end not followed;
    // absent when nothing is there, its folder cannot be read, or it does not lie below `root`. `folders`:
    // the batch's looks at folders, which its folder joins.
    static std::optional<ItemPlace> look(const std::string& root, const std::string& path,
                                         FolderLooks* folders = nullptr);
};

// What an act holds the entry it took to: which file it is and, where that was judged too, its length and
// modification time. Built from a file's identity alone wherever only that was judged.
struct Judged {
    FileID id;
    // Whether the act takes the entry aside before it looks at it: every removal of an item a check
    // judged does. The engine's own stores (a purge, its support folder) remove their entries where they
    // are, so that one killed midway leaves nothing under a name their records do not know.
    bool takesAside = false;
    mode_t type = 0; // S_IFMT bits at the check, 0 when not known
    bool byContent = false;
    std::int64_t length = 0;
    timespec modified{};

    Judged(const FileID& file) noexcept : id(file) {} // NOLINT(google-explicit-constructor): the usual case
    static Judged of(const ItemPlace& place) noexcept;
    bool isMetBy(const struct stat& now) const noexcept;
};

// What a move is for: written down before it is made, and said when one cut short is settled.
enum class MoveFor : std::uint8_t { removal = 0, trash = 1, quarantine = 2, restore = 3 };

// A move that took an entry which is not the judged one, and put it back: the item changed since its check.
class ChangedSinceCheck : public Error {
public:
    using Error::Error;
};

// What one removal did to an item.
struct RemovalResult {
    enum class Outcome {
        removed, // this removal took the item away
        gone,    // the item was not there, or went while this removal worked on it (another remover)
        refused, // it stays, at least in part: `reason` says why
    };
    Outcome outcome = Outcome::refused;
    std::string reason;
    int error = 0; // the errno behind a refusal, when there is one (EACCES: rights may help)
    // Refused because what stood at the name was not the judged item: it was taken and put back.
    bool changed = false;
    // Bytes of the regular files (no other name left holding them) and links this removal unlinked.
    std::int64_t bytesRemoved = 0;
    // Bytes of the regular files it unlinked that another name still holds: removed, not freed.
    std::int64_t bytesStillLinked = 0;
};

// Why a walk down to a folder stopped: a folder on the way missing, one it may not enter (`refused`, with
// the errno), a link or another kind of file in a folder's place, or another volume mounted on the way.
enum class WayStop { none, missing, refused, link, otherVolume };
struct FolderReach;

// A folder held open, so that whatever is done in it afterwards happens in that very folder, whatever
// is renamed or linked on its path meanwhile: reached one component at a time from its root without
// following a link, every step on the root's mount (as `rm --one-file-system` and systemd's `rm_rf`
// work; a bind mount of a folder of the same device is another mount all the same). Every remover (clean,
// quarantine, Trash, uninstall, Shredder, purge) removes and moves with it.
class VerifiedFolder {
public:
    VerifiedFolder() noexcept = default;
    ~VerifiedFolder();
    VerifiedFolder(VerifiedFolder&& other) noexcept;
    VerifiedFolder& operator=(VerifiedFolder&& other) noexcept;
    VerifiedFolder(const VerifiedFolder&) = delete;
    VerifiedFolder& operator=(const VerifiedFolder&) = delete;

    // A root: its own links are resolved once (where the home folder lives is the system's affair, not
    // the tree's), then it is opened from "/" one component at a time, never through a link. Throws Error.
    static VerifiedFolder openRoot(const std::string& root);
    // The folder `way` ("a/b") below this one, one component at a time, never through a link and never
    // onto another volume. Throws Error, with the code ENOENT when a folder on the way is missing.
    VerifiedFolder openBelow(const std::string& way) const;
    // The folder of `place`, as `openBelow` reaches it from `root` (held open on `place.root`, or opened
    // now), and it must be the folder the check saw. Throws Error as `openBelow` does.
    static VerifiedFolder openFolderOf(const ItemPlace& place, const VerifiedFolder* root = nullptr);
    // `openBelow` that says where it stopped rather than throwing, for a caller that tells a folder gone
    // from one only out of reach.
    FolderReach reachBelow(const std::string& way) const;
    // The folder `path` (absolute): its links resolved once, as `openRoot` resolves a root's, then reached
    // from "/" one component at a time without following a link, across whatever volumes lie on the way.
    static FolderReach reachPath(const std::string& path);

    // Whether this is the folder `place` was checked in, held open, so its item is reached from here.
    bool holds(const ItemPlace& place) const;

    bool isOpen() const noexcept { return fd_ >= 0; }
    int descriptor() const noexcept { return fd_; }
    const FileID& id() const noexcept { return id_; }
    const std::string& path() const noexcept { return path_; }
    // When the folder was made (`Volumes::birthOf`), looked at once: with `id` it tells this folder from a
    // later one that took its inode number. 0 where the file system keeps no such time.
    std::uint64_t birth() const noexcept;
    // Whether the folder, as it was when opened, belongs to another user than the one this process acts
    // as (root holding a user's folder, or a user another's).
    bool belongsToAnotherUser() const noexcept;
    // Whether the folder was removed since it was opened (a removed folder holds nothing, and nothing can
    // be made in it).
    bool removed() const noexcept;

    // Removes the entry `name` when it is the `judged` item. The act is the check: the entry is first
    // taken aside (where `judged.takesAside`) (one rename within this folder to a private name, which nothing
    // else can then change under it), what was taken is looked at there, and only the judged item is removed
    // from there: a file or a link with one unlinkat, a folder depth first the same way, never through a link
    // and never onto another volume (a mount point inside is left whole, the rest put back under its name,
    // and the removal refused with the reason). Anything else is put back without replacing anything
    // (`changed`). Never throws.
    RemovalResult remove(const std::string& name, const Judged& judged) const;
    // Moves the entry `name`, when it is the `judged` item, to `toName` in `destination`: one rename that
    // never replaces what is there, then a look at what was moved; anything else goes back where it came
    // from (ChangedSinceCheck). A mount point, or a folder holding one, is not moved (the mount would
    // travel along, and a later removal of what was moved would reach into it). Throws Error (EXDEV for
    // another volume or a mount held, EEXIST for a name that is taken, ENOENT when the entry is gone).
    void move(const std::string& name, const Judged& judged, const VerifiedFolder& destination,
              const std::string& toName, MoveFor purpose = MoveFor::removal) const;
    // Moves the entry `taken` of this folder back under `name` in `home`, never over what is there: then
    // beside it, as "name 2", "name 3" ... Returns the name it now has. Throws Error.
    std::string bringBack(const std::string& taken, const VerifiedFolder& home,
                          const std::string& name) const;
    // Why the act on the entry `name` would be refused now, looked at without touching it (a dry run):
    // another volume, a mount held when `moving`, not the `judged` item. Absent when it would go ahead
    // or the entry is not there.
    std::optional<std::string> refusalOf(const std::string& name, const Judged& judged, bool moving) const;

    // "“name” was left in place: it lies on another volume."
    static std::string otherVolumeSentence(const std::string& name);
    // "“name” was not removed entirely: “inside” is another volume, left in place." (`inside` from the
    // item's own name: "name/mnt")
    static std::string mountInsideSentence(const std::string& name, const std::string& inside);
    // "“name” was left in place: it changed since it was checked."
    static std::string changedSentence(const std::string& name);
    // "“name” was left in place: a folder on its way changed since it was checked, or is a link."
    static std::string wayChangedSentence(const std::string& name);

    // Test seam, called with the item's path once its folder is open and checked, between the item's
    // check and the act that takes it. An empty function ends it.
    using Hook = std::function<void(const std::string& path)>;
    static void setHookForTesting(Hook hook);
    // Test seam, called with the item's path once it was taken (aside, or to where it moves), before what
    // was taken is looked at. An empty function ends it.
    static void setTakenHookForTesting(Hook hook);

private:
    VerifiedFolder(int fd, const struct stat& info, const Volumes::MountID& mount, std::string path) noexcept;

    int fd_ = -1;
    FileID id_;
    uid_t owner_ = 0;
    Volumes::MountID mount_;
    std::string path_;
    mutable std::atomic<std::uint64_t> birth_{0}; // with the top bit once looked at
};

// Where `VerifiedFolder::reachBelow` and `reachPath` ended: the folder, open when `stop` is none.
struct FolderReach {
    VerifiedFolder folder;
    WayStop stop = WayStop::none;
    int error = 0; // the errno, where the walk was refused
};

// The removal every remover uses: the folder of `place` opened and checked from its root, then
// `VerifiedFolder::remove` of the item. Never throws: a folder on the way that changed refuses, one that
// is missing makes the item gone. A batch passes `held`: the folder the previous item was removed from,
// used again when it is the very folder this item's check saw, and replaced by this item's otherwise.
RemovalResult removeItemAt(const ItemPlace& place, const VerifiedFolder* root = nullptr,
                           VerifiedFolder* held = nullptr);
// The same for one move into `destination` under `toName`; throws Error as `VerifiedFolder::move` does.
void moveItemAt(const ItemPlace& place, const VerifiedFolder& destination, const std::string& toName,
                const VerifiedFolder* root = nullptr, VerifiedFolder* held = nullptr,
                MoveFor purpose = MoveFor::removal);
// What `removeItemAt` or `moveItemAt` would refuse now, without acting: the same walk down from the root
// and the same looks at the item (a dry run). Absent when the act would go ahead or find the item gone.
std::optional<std::string> refusalAt(const ItemPlace& place, bool moving,
                                     const VerifiedFolder* root = nullptr);
// "name 2.ext", "name 3.ext", ... as the Finder names a second item of the same name; `n` 1 is the name.
std::string numberedName(const std::string& name, int n);

} // namespace vz
