#pragma once

// Helpers for tests of the stores and logs: the copies a store kept aside, and logs made large cheaply.

#include <cstdint>
#include <string>
#include <vector>

namespace vz::test {

// The copies a store kept aside of a damaged `path` ("<path>.damaged-<date>"), sorted.
std::vector<std::string> keptAside(const std::string& path);
// Lengthens the file by `bytes` zero bytes without writing them (a sparse stretch, no newline in it).
void growSparse(const std::string& path, std::int64_t bytes);

} // namespace vz::test
