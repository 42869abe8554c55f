#pragma once

// The folders the quarantine works in and the raw file operations in them, shared by the store's files
// (Quarantine*.cpp) alone: the home folder and a session's "items" folder held open while a batch lasts,
// and each way an item comes in, goes back or is deleted.

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace vz {

namespace QuarantineFiles {

bool lexists(const std::string& path) noexcept;

// The folder `name` in the folder open as `at`, a link in its place refused: the descriptor, or -1 with
// errno.
int openFolderAt(int at, const std::string& name) noexcept;

// An advisory lock on a session folder, held by whoever fills, restores or purges it; the kernel drops
// it when that process ends, however it ends, so a lock that can be had means no one is at work there.
// The locked descriptor, or -1 with errno (EWOULDBLOCK: held elsewhere).
int lockFolderAt(int at, const std::string& name) noexcept;

// Removes the entry `name` of `folder` and all it holds, by the removal road; `before`, when given, is
// shown what the entry is right before it goes. Throws Error.
void removeIn(const VerifiedFolder& folder, const std::string& name,
              const std::function<void(const struct stat&)>& before = {});

// What the folder stored under `name` in `items` holds, measured in the held folder as its add measured it;
// absent for anything else, and when it cannot be looked at.
std::optional<std::int64_t> storedBytes(const VerifiedFolder& items, const std::string& name) noexcept;

using FileIDs = std::unordered_set<FS::FileIdentity, FS::FileIdentityHash>;
// Adds to `found` those of `items` (files by identity) that the session folder open as `session` stores,
// recorded or not: a stored file is the item moved in, whatever path it was taken from.
void storedAmong(const VerifiedFolder& session, const FileIDs& items, FileIDs& found);

std::string homeOf(const Paths& paths);

bool isBelow(const std::string& path, const std::string& folder);

} // namespace QuarantineFiles

// The home folder and the last session's "items" folder, opened at the first item and held while a batch
// fills or empties the session, and the folder the last item came from.
struct QuarantineFolders {
    std::mutex lock;
    VerifiedFolder home;
    std::string itemsOf; // the session whose folder `items` is
    VerifiedFolder items;
    VerifiedFolder source;
    VerifiedFolder back; // the folder the last restored item went back to
    // The folders the items of a batch came from, each looked at once a batch of items given by path.
    FolderLooks looks;
    std::size_t looked = 0;

    // Which files an item given by path and its folder are now; call with `lock` held.
    std::optional<ItemPlace> look(const std::string& root, const std::string& path) {
        if (looked++ % AuditWriter::defaultBatch == 0) {
            looks.forget();
        }
        return ItemPlace::look(root, path, &looks);
    }

    // The home folder, opened once; null when it cannot be (the move then opens it and says why).
    const VerifiedFolder* heldHome(const Paths& paths) {
        std::lock_guard guard(lock);
        if (!home.isOpen()) {
            try {
                home = VerifiedFolder::openRoot(QuarantineFiles::homeOf(paths));
            } catch (const Error&) {
                return nullptr;
            }
        }
        return &home;
    }

    // A session's "items" folder, reached from the home folder once a batch (a fill, a restore, a purge)
    // and held while it lasts; call with `lock` held.
    const VerifiedFolder& itemsFolder(const Paths& paths, const std::string& sessionID) {
        if (itemsOf != sessionID || !items.isOpen()) {
            const std::string way = paths.quarantineDir() + "/" + sessionID + "/items";
            const std::string root = QuarantineFiles::homeOf(paths);
            items = QuarantineFiles::isBelow(way, root) && home.isOpen()
                        ? home.openBelow(way.substr(root.size() + 1))
                        : VerifiedFolder::openRoot(way);
            itemsOf = sessionID;
        }
        return items;
    }

    // A batch begins: the "items" folder is reached anew, as it is now (a fill that stored nothing, or a
    // purge, may have removed the one held since).
    void beginBatch() {
        std::lock_guard guard(lock);
        items = {};
        itemsOf.clear();
        looks.forget();
        looked = 0;
    }
};

namespace QuarantineFiles {

// The raw file operations of the quarantine, one each. An item comes in, and a stored file leaves, only by
// the removal road: from folders reached without a link on the way and never onto another volume. An item
// moves in, and what it stored is measured once it is there.
std::optional<std::int64_t> storeItem(const Paths& paths, QuarantineFolders& folders, const ItemPlace& place,
                                      const VerifiedFolder* root, const std::string& sessionID,
                                      const std::string& storedName);

// A stored copy goes back with one renameat that never replaces anything, from the held "items" folder to
// its original folder reached from `root` (the home folder, or another folder things may go back into)
// without following a link on the way, each missing folder made on that road, so a link put on that way
// cannot steer it elsewhere.
void moveBack(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
              const std::string& storedName, const std::string& original, std::optional<FileID> stored,
              const std::string& root);

// Which file is stored under `storedName`, looked at in the "items" folder held for the batch: absent when
// nothing is. Where that folder cannot be reached, `reachable` is false and the stored copy is looked at by
// its path, as before the folder was held, so the move back says why it cannot go.
struct StoredCopy {
    bool present = false;
    std::optional<FileID> id; // known when looked at in the held folder
};
StoredCopy lookAtStored(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
                        const std::string& storedName, const std::string& storedPath);

// Deletes the stored item `name`. A file goes whole, with one unlink, or not at all; a folder goes a file
// at a time, so a stop inside it leaves a part: `markFolder` is called right before one begins to go.
void deleteStored(const Paths& paths, QuarantineFolders& folders, const std::string& sessionID,
                  const std::string& name, const std::function<void()>& markFolder);

// What the stored folder `name` holds now (`storedBytes`); absent for a file, which a stopped deletion
// leaves whole, and when the "items" folder cannot be reached (nothing in it could be deleted then either).
std::optional<std::int64_t> storedFolderBytes(const Paths& paths, QuarantineFolders& folders,
                                              const std::string& sessionID, const std::string& name);

} // namespace QuarantineFiles

} // namespace vz
