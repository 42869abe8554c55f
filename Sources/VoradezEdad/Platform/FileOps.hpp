#pragma once

#include <string>

namespace vz::FileOps {

// Removes a file, a link (never what it points to) or a folder tree. Throws Error when nothing
// exists at the path or the item is still there afterwards.
void removeItem(const std::string& path);
// One rename(2); never copies and never replaces what is at `to`. Throws Error (also across volumes).
void moveItem(const std::string& from, const std::string& to);
// A sentence for a failed file operation: "Couldn’t remove “name”: <strerror>."
std::string errorSentence(const std::string& verb, const std::string& path, int error);

} // namespace vz::FileOps
