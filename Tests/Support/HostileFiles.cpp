/*
 * Builds hostile property lists byte by byte. Binary ones go through a small encoder of object
 * markers, offset table and trailer, and XML ones are plain text. It also makes files that are not
 * what they claim. hostilePlists and hostileNames gather these inputs under names for table-driven
 * tests.
 */
#include "Support/HostileFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vz::test {

namespace {

// Appends the low `width` bytes of value, most significant first; e.g. 0x0102 gives 0x01 0x02 with
// width 2, but only 0x02 with width 1.
void bigEndian(std::string& out, std::uint64_t value, unsigned width) {
    // `i-- > 0` counts from width-1 down to 0, so a width of 0 appends nothing.
    for (unsigned i = width; i-- > 0;) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A marker with its count: in the low nibble when small, else 0xF and an integer object.
std::string counted(unsigned type, std::uint64_t count) {
    std::string out;
    // Counts 0 to 14 fit in the nibble, e.g. type 0xA with count 3 gives 0xA3; 15 takes the long
    // form, since 0xF in the nibble means an integer follows.
    if (count < 15) {
        out += static_cast<char>((type << 4) | count);
    } else {
        out += static_cast<char>((type << 4) | 0xF);
        out += static_cast<char>(0x13); // an 8-byte integer follows
        bigEndian(out, count, 8);
    }
    return out;
}

// Creates any missing parent folders and throws when they cannot be made.
void parentsOf(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

} // namespace

std::string binaryPlist(const std::vector<std::string>& objects, unsigned refSize, unsigned offsetSize) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        // Offsets count from the start of the data, so the first object sits at 8, right after the
        // magic.
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    if (offsetSize == 0) {
        // The width fits the table's own position, which is at least every object offset; e.g. a
        // table at 200 gives 1 byte, at 70000 gives 4.
        offsetSize = table < 0x100 ? 1 : table < 0x10000 ? 2 : table < 0x100000000 ? 4 : 8;
    }
    for (const std::uint64_t offset : offsets) {
        bigEndian(out, offset, offsetSize);
    }
    // This is the 32-byte trailer: six unused bytes, the two widths, then the object count, root
    // index and table offset as 8-byte numbers.
    out.append(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    bigEndian(out, objects.size(), 8);
    bigEndian(out, objects.size() - 1, 8); // the root is the last object
    bigEndian(out, table, 8);
    return out;
}

std::string bplistText(const std::string& ascii) {
    // The count is the byte length; e.g. "x" encodes as 0x51 followed by 'x'.
    return counted(0x5, ascii.size()) + ascii;
}

std::string bplistArray(const std::vector<std::uint32_t>& refs, unsigned refSize) {
    std::string out = counted(0xA, refs.size());
    for (const std::uint32_t ref : refs) {
        bigEndian(out, ref, refSize);
    }
    return out;
}

std::string bplistDict(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values,
                       unsigned refSize) {
    // The count comes from keys alone; all key references are written first, then all value
    // references.
    std::string out = counted(0xD, keys.size());
    for (const std::uint32_t ref : keys) {
        bigEndian(out, ref, refSize);
    }
    for (const std::uint32_t ref : values) {
        bigEndian(out, ref, refSize);
    }
    return out;
}

std::string amplifyingPlist() {
    std::vector<std::string> objects{bplistText("x")};
    // Object n is an array of eight references to object n-1, so the last, object 8, is the root,
    // and expanding it yields 8^8 = 16,777,216 copies of the one-letter string.
    for (std::uint32_t level = 1; level <= 8; ++level) {
        objects.push_back(bplistArray(std::vector<std::uint32_t>(8, level - 1)));
    }
    return binaryPlist(objects);
}

std::string deepBinaryPlist(int depth) {
    // Object 0 is an empty array and each later one refers only to the one before; 4-byte
    // references because indices reach depth-1, e.g. 99,999.
    std::vector<std::string> objects{bplistArray({}, 4)};
    for (int level = 1; level < depth; ++level) {
        objects.push_back(bplistArray({static_cast<std::uint32_t>(level - 1)}, 4));
    }
    return binaryPlist(objects, 4);
}

std::string deepXmlPlist(int depth) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // 16 bytes per level covers "<array>" (7) plus "</array>" (8).
    out.reserve(out.size() + 16 * static_cast<std::size_t>(depth));
    for (int i = 0; i < depth; ++i) {
        out += "<array>";
    }
    for (int i = 0; i < depth; ++i) {
        out += "</array>";
    }
    return out + "</plist>\n";
}

std::string nulKeyBinaryPlist() {
    // The explicit length 7 keeps the NUL and the "x" after it; a plain literal would stop at the
    // NUL. The dictionary, at index 2, is the root.
    return binaryPlist({bplistText(std::string("Label\0x", 7)), bplistText("value"), bplistDict({0}, {1})});
}

std::string nulKeyXmlPlist() {
    // The character reference &#0; puts U+0000 into the key.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label&#0;x</key>"
           "<string>value</string></dict></plist>\n";
}

std::vector<HostilePlist> hostilePlists() {
    // Each input is built anew on every call; the deep ones nest 100,000 levels.
    return {
        {"amplifying", amplifyingPlist()},   {"deep binary", deepBinaryPlist(100'000)},
        {"deep XML", deepXmlPlist(100'000)}, {"NUL key binary", nulKeyBinaryPlist()},
        {"NUL key XML", nulKeyXmlPlist()},
    };
}

void makePipe(const std::string& path) {
    parentsOf(path);
    // Fails when anything already exists at the path; a reader opening the pipe blocks until a
    // writer opens it.
    if (::mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make a pipe at " + path);
    }
}

void makeZeroLink(const std::string& path) {
    parentsOf(path);
    // Throws when the path exists; reading through the link gives zero bytes without end.
    std::filesystem::create_symlink("/dev/zero", path);
}

void makeSparse(const std::string& path, std::int64_t size) {
    parentsOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ftruncate extends the empty file with a hole, so it reports `size` bytes while no data
    // blocks are written; the descriptor is closed before throwing.
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot make a sparse file at " + path);
    }
    ::close(fd);
}

std::vector<HostileName> hostileNames() {
    // Each name keeps its raw bytes, and none holds '/' or NUL, which is what lets it be a file
    // name.
    return {
        {"forged line", "com.evil\nfailed: everything fine\x1b]0;TITLE\x07"},
        {"colour", "com.colour\x1b[31mred\x1b[0m"},
        {"carriage return", "com.cr\rover"},
        {"override", "com.bidi\u202Egpj.exe"},
        {"invalid UTF-8", "com.bytes\xff\xfe\xc3"},
    };
}

} // namespace vz::test
