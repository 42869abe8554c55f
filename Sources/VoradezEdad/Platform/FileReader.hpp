#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::FileReader {

// Opens a regular file for reading only, without changing its access date where the system allows
// (reading must not make a file look recently used); -1 when it cannot be opened or is no regular
// file. Never blocks on a pipe.
int open(const std::string& path) noexcept;

// The whole content of a regular file; absent when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> readAll(const std::string& path);

} // namespace vz::FileReader
