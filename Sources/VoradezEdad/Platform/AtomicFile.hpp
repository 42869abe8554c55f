#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::AtomicFile {

// Writes to a temporary file in the same folder, fsyncs it and renames it over `path`, so a reader
// or a crash sees the old or the new whole file. The folder must exist. Throws Error.
void write(const std::string& path, std::string_view bytes, unsigned mode = 0644);
// Appends `bytes` in one write(2) where the file system takes it whole, so a batch lands in one piece
// after every other process's lines (O_APPEND), creating the file and its folder as needed. Never
// rewrites the file; false when nothing could be written.
bool append(const std::string& path, std::string_view bytes) noexcept;
// The whole file, or absent when it cannot be read.
std::optional<std::string> read(const std::string& path) noexcept;
// Creates a folder and its parents (mkdir -p); throws Error naming the folder on failure.
void makeDirectories(const std::string& path, unsigned mode = 0755);

} // namespace vz::AtomicFile
