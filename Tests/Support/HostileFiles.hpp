#pragma once

// Hostile inputs generated at test time, all small: property lists that expand or nest without end,
// keys holding U+0000, and files that are no regular files or only pretend to be huge.

#include <cstdint>
#include <string>
#include <vector>

namespace vz::test {

// A binary property list ("bplist00") of already encoded objects (marker and payload each), the last
// one the root; references are `refSize` bytes wide, offsets `offsetSize` bytes (0: the fewest that
// hold the largest offset).
std::string binaryPlist(const std::vector<std::string>& objects, unsigned refSize = 1,
                        unsigned offsetSize = 0);
std::string bplistText(const std::string& ascii); // an ASCII string object
std::string bplistArray(const std::vector<std::uint32_t>& refs, unsigned refSize = 1);
std::string bplistDict(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values,
                       unsigned refSize = 1);

// About 150 bytes: eight levels of arrays whose eight references all name the level below, so a parser
// that copies shared objects builds 8^8 of them.
std::string amplifyingPlist();
// Arrays nested `depth` deep, binary (about 9 bytes a level) or XML.
std::string deepBinaryPlist(int depth);
std::string deepXmlPlist(int depth);
// A dictionary whose one key holds U+0000, binary or XML (through a character reference).
std::string nulKeyBinaryPlist();
std::string nulKeyXmlPlist();

struct HostilePlist {
    std::string name;
    std::string bytes;
};
// Each of the above under a name, for tables.
std::vector<HostilePlist> hostilePlists();

// File names that try to write to the terminal they are printed on, each under a label for tables: a line
// break and a forged line with an escape that sets the window title, a colour escape, a carriage return,
// a right-to-left override and bytes that are no UTF-8. Each is a valid name on Linux.
struct HostileName {
    std::string label;
    std::string name;
};
std::vector<HostileName> hostileNames();

// Files that are not what they claim, at `path` (parents created): a named pipe, a link to /dev/zero,
// and a sparse file of `size` bytes that takes no room on disk.
void makePipe(const std::string& path);
void makeZeroLink(const std::string& path);
void makeSparse(const std::string& path, std::int64_t size);

} // namespace vz::test
