#pragma once

#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <string>

namespace vz::Trash {

// Moves the item at `place` into the user's Trash (home/.Trash, the folder the Trash scanner reads),
// with a unique name when one is taken: one renameat from its folder, reached from its root (`root` when
// held open on `place.root`) as every removal reaches it, and only while it is the item that was checked.
// Returns the new path; throws Error.
std::string moveToTrash(const ItemPlace& place, const std::string& home,
                        const VerifiedFolder* root = nullptr);
// The same for the item a path names, the links of its folder resolved.
std::string moveToTrash(const std::string& path, const std::string& home);

} // namespace vz::Trash
