#pragma once

#include <string>

namespace vz::FileOps {

// Path forms for paths the engine names itself. A removal of a user's item takes the removal road
// (`VerifiedFolder`) from the item's root; these name the item by its path alone.

// Removes a file, a link (never what it points to) or a folder tree by the removal road: the item's folder
// opened once (its links resolved), the item removed relative to it while it is the file the path named
// a moment before, never onto another volume. Throws Error when nothing exists at the path or something
// of it stays.
void removeItem(const std::string& path);
// One rename(2) of the path; never copies and never replaces what is at `to`. Throws Error (also across
// volumes).
void moveItem(const std::string& from, const std::string& to);
// Whether a flag keeps the item as it is whoever asks (immutable or append-only), its rights aside: no
// removal, with administrator rights or without, takes it or anything from it. False when not known.
bool isLocked(const std::string& path) noexcept;
// One rename that never replaces what is at `to` (in the folders open as `fromFolder` and `toFolder`): the
// system's own exclusive rename or, where the file system lacks it, a new link and the old name's removal,
// made only while the old name still names what was linked. A folder takes no second link: it is looked for
// first, and the narrow race of a name taken in between is accepted there. Returns 0 or the errno (EEXIST:
// the name is taken).
int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) noexcept;
// Exchanges the entries `first` and `second` of the folder open as `folder` in one step, so that neither
// name is ever missing or replaced unseen. Returns 0 or the errno: ENOTSUP where the file system or the
// system cannot exchange, ENOENT where either is missing.
int exchangeAt(int folder, const std::string& first, const std::string& second) noexcept;
// A sentence for a failed file operation: "Couldn’t remove “name”: <strerror>."
std::string errorSentence(const std::string& verb, const std::string& path, int error);

} // namespace vz::FileOps
