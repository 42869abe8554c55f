#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::FileReader {

// The most a small file the engine reads whole (a property list, a manifest, a settings store) may
// hold. Real ones are a few kilobytes; anything near this size is not what it claims to be.
inline constexpr std::int64_t smallFileMaxBytes = 16 * 1024 * 1024;

// Whether a symbolic link in the file's place is followed, or read as no file at all (a store of ours is
// never a link: one found there was put by someone else).
enum class Links { follow, refuse };

// Opens a regular file for reading only, without changing its access date where the system allows
// (reading must not make a file look recently used); -1 when it cannot be opened or is no regular
// file. Never blocks on a pipe.
int open(const std::string& path, Links links = Links::follow) noexcept;
// The same, also telling the file's size as the opening found it.
int open(const std::string& path, std::int64_t& size, Links links = Links::follow) noexcept;
// The same for the file `name` in the open folder `folder`, a link in its place read as no file.
int openIn(int folder, const std::string& name) noexcept;
// `fd` when it is a regular file, its size then in `size` when given; otherwise closed, and -1 with errno
// EINVAL (a pipe, a device or a folder where a file of ours belongs). -1 stays -1.
int regularOnly(int fd, std::int64_t* size = nullptr) noexcept;

// Opens a file the caller has just seen to be a regular file, for reading only, never through a link
// in its last component, without changing its access date where the system allows, and without the
// look at the descriptor that open() takes: the caller compares the descriptor's attributes (fstat)
// with what it saw once it has read, and a second look would only repeat it. -1 when it cannot be
// opened. Never blocks on a pipe put in the file's place.
int openSeen(const std::string& path) noexcept;

// The whole content of a regular file; absent when it cannot be opened or read, is no regular file
// (a pipe, a device, a link to one), or holds more than `maxBytes`. The size is checked before
// anything is read, so a huge or sparse file costs nothing. Never throws.
std::optional<std::vector<std::uint8_t>> readAll(const std::string& path,
                                                 std::int64_t maxBytes = smallFileMaxBytes) noexcept;
// The same, as text (the bytes unchanged).
std::optional<std::string> readText(const std::string& path, std::int64_t maxBytes = smallFileMaxBytes,
                                    Links links = Links::follow) noexcept;

} // namespace vz::FileReader
