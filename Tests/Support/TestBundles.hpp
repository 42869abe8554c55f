#pragma once

// Application bundles for tests, their Info.plist written with the same library the engine reads it with.

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace vz::test {

enum class PlistFormat { xml, binary };

// A value of an information dictionary: a text or (to test wrong types) a number.
using PlistValue = std::variant<std::string, std::int64_t>;
using PlistEntries = std::map<std::string, PlistValue>;

// Writes a dictionary property list at `path` (parents created).
void writePlist(const std::string& path, const PlistEntries& entries, PlistFormat format);
// Makes the bundle folder `path` with "Contents/MacOS" and, when `entries` is not empty, its Info.plist;
// returns `path`.
std::string makeBundle(const std::string& path, const PlistEntries& entries,
                       PlistFormat format = PlistFormat::xml);

} // namespace vz::test
