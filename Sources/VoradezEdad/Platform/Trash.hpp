#pragma once

#include <string>

namespace vz::Trash {

// Moves an item into the user's Trash (home/.Trash, the folder the Trash scanner reads), with a
// unique name when one is taken. Returns the new path; throws Error.
std::string moveToTrash(const std::string& path, const std::string& home);

} // namespace vz::Trash
