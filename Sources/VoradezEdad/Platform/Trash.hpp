#pragma once

#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <string>

namespace vz::Trash {

// Moves the item at `place` into the user's Trash (home/.Trash, the folder the Trash scanner reads),
// with a unique name when one is taken: one rename from its folder, reached from its root (`root` when
// held open on `place.root`) as every removal reaches it, then a look at what went: anything but the
// checked item goes back (ChangedSinceCheck). Never within the Trash. Returns the new path; throws Error.
std::string moveToTrash(const ItemPlace& place, const std::string& home,
                        const VerifiedFolder* root = nullptr);
// The same for the item a path names, the links of its folder resolved.
std::string moveToTrash(const std::string& path, const std::string& home);
// Whether the item lies in the user's Trash already (its folder is the Trash, or a folder in it): a move
// to the Trash would only rename it there.
bool holds(const ItemPlace& place, const std::string& home);
// "“name” is already in the Trash."
std::string alreadyThereSentence(const std::string& name);

} // namespace vz::Trash
