#pragma once

// Property lists written by tests with libplist, in either of the formats launchd reads.

#include <plist/plist.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace vz::test {

enum class PlistFormat { xml, binary };

// Nodes to build a tree from; a parent takes ownership of its children.
plist_t plistText(const std::string& text);
plist_t plistFlag(bool value);
plist_t plistList(std::initializer_list<plist_t> elements);
plist_t plistDict(std::initializer_list<std::pair<const char*, plist_t>> entries);

// Writes the tree (and frees it), creating parent folders; returns the file's size in bytes.
std::int64_t writePlist(const std::string& path, plist_t root, PlistFormat format);

} // namespace vz::test
