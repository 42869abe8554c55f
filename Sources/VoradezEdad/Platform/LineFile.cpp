#include "VoradezEdad/Platform/LineFile.hpp"

#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace vz::LineFile {

namespace {

constexpr std::size_t blockBytes = 64 * 1024;

// The size of a regular file open as `fd`, or -1.
std::int64_t regularSize(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return info.st_size;
}

// Reads up to `count` bytes at `offset`; the number read, or -1.
ssize_t readAt(int fd, char* into, std::size_t count, std::int64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
}

// Whether the bytes from `from` to `end` are all a hole (a sparse stretch that reads as zero bytes). A
// file system that cannot tell says there is data everywhere.
bool holeUpTo(int fd, std::int64_t from, std::int64_t end) {
    const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        return errno == ENXIO; // no data from there to the file's end
    }
    return data >= end;
}

// Where the hole that ends at `end` begins, or `end` when the byte before it is data. A hole holds no
// line break, so readers step over it with a few seeks instead of reading it.
std::int64_t holeStart(int fd, std::int64_t end) {
    if (end <= 0 || !holeUpTo(fd, end - 1, end)) {
        return end;
    }
    std::int64_t low = 0;        // holeUpTo(low) false, unless low is the start
    std::int64_t high = end - 1; // holeUpTo(high) true
    if (holeUpTo(fd, 0, end)) {
        return 0;
    }
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (holeUpTo(fd, middle, end) ? high : low) = middle;
    }
    return high;
}

// The start of the next data at or after `from`, or `size` when only a hole follows.
std::int64_t nextData(int fd, std::int64_t from, std::int64_t size) {
    const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        return errno == ENXIO ? size : from;
    }
    return std::min<std::int64_t>(data, size);
}

} // namespace

bool eachFromEnd(const std::string& path, const std::function<Step(std::string_view line)>& visit,
                 std::int64_t maxBytes) {
    const Descriptor file{FileReader::open(path)};
    return eachFromEnd(file.fd, visit, maxBytes);
}

bool eachFromEnd(int fd, const std::function<Step(std::string_view line)>& visit, std::int64_t maxBytes) {
    std::int64_t position = regularSize(fd);
    if (position <= 0) {
        return true;
    }
    std::int64_t budget = maxBytes;
    // `pending` holds the bytes of the line being assembled, in file order; once it outgrows the bound
    // it is dropped and the line is only counted.
    std::string pending;
    bool overlong = false;
    auto emit = [&]() {
        Step step = Step::next;
        if (overlong) {
            step = visit(std::string_view());
        } else if (!pending.empty()) {
            step = visit(pending);
        }
        pending.clear();
        overlong = false;
        return step;
    };
    // Zero bytes that are part of the line in hand: held while the line stays within its bound.
    const auto zeros = [&](std::int64_t count) {
        if (overlong) {
            return;
        }
        if (static_cast<std::int64_t>(pending.size()) + count > static_cast<std::int64_t>(maxLineBytes)) {
            pending.clear();
            pending.shrink_to_fit();
            overlong = true;
        } else {
            pending.insert(0, static_cast<std::size_t>(count), '\0');
        }
    };
    std::vector<char> block(blockBytes);
    while (position > 0) {
        if (const std::int64_t hole = holeStart(fd, position); hole < position) {
            zeros(position - hole);
            position = hole;
            continue;
        }
        if (budget <= 0) {
            return false; // the line in hand is left unread
        }
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(position, blockBytes));
        budget -= static_cast<std::int64_t>(count);
        position -= static_cast<std::int64_t>(count);
        const ssize_t got = readAt(fd, block.data(), count, position);
        if (got != static_cast<ssize_t>(count)) {
            return true; // the file shrank or failed while read: what was passed stands
        }
        std::size_t end = count;
        for (std::size_t k = count; k > 0; --k) {
            if (block[k - 1] != '\n') {
                continue;
            }
            // block[k, end) is the start of the line whose rest is already in `pending`.
            if (!overlong) {
                pending.insert(0, block.data() + k, end - k);
            }
            if (emit() == Step::stop) {
                return true;
            }
            end = k - 1;
        }
        if (!overlong) {
            pending.insert(0, block.data(), end);
            if (pending.size() > maxLineBytes) {
                pending.clear();
                pending.shrink_to_fit();
                overlong = true;
            }
        }
    }
    (void)emit();
    return true;
}

std::int64_t eachFrom(const std::string& path, std::int64_t offset,
                      const std::function<void(std::string_view line, std::int64_t end)>& visit,
                      std::int64_t maxBytes) {
    const Descriptor file{FileReader::open(path)};
    return eachFrom(file.fd, offset, visit, maxBytes);
}

std::int64_t eachFrom(int fd, std::int64_t offset,
                      const std::function<void(std::string_view line, std::int64_t end)>& visit,
                      std::int64_t maxBytes) {
    const std::int64_t size = regularSize(fd);
    if (size < 0 || offset < 0 || offset > size) {
        return -1;
    }
    std::string pending;
    bool overlong = false;
    std::int64_t done = offset;
    std::int64_t position = offset;
    std::int64_t budget = maxBytes;
    std::vector<char> block(blockBytes);
    while (position < size && budget > 0) {
        if (const std::int64_t data = nextData(fd, position, size); data > position) {
            // A hole: zero bytes of the line in hand, stepped over.
            if (!overlong) {
                if (static_cast<std::int64_t>(pending.size()) + (data - position) >
                    static_cast<std::int64_t>(maxLineBytes)) {
                    pending.clear();
                    pending.shrink_to_fit();
                    overlong = true;
                } else {
                    pending.append(static_cast<std::size_t>(data - position), '\0');
                }
            }
            position = data;
            continue;
        }
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>({size - position, static_cast<std::int64_t>(blockBytes), budget}));
        budget -= static_cast<std::int64_t>(count);
        const ssize_t got = readAt(fd, block.data(), count, position);
        if (got <= 0) {
            break;
        }
        std::size_t start = 0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(got); ++k) {
            if (block[k] != '\n') {
                continue;
            }
            const std::int64_t end = position + static_cast<std::int64_t>(k) + 1;
            if (!overlong) {
                pending.append(block.data() + start, k - start);
                if (!pending.empty()) {
                    visit(pending, end);
                }
            } else {
                visit(std::string_view(), end);
            }
            pending.clear();
            overlong = false;
            start = k + 1;
            done = end;
        }
        if (!overlong) {
            pending.append(block.data() + start, static_cast<std::size_t>(got) - start);
            if (pending.size() > maxLineBytes) {
                pending.clear();
                pending.shrink_to_fit();
                overlong = true;
            }
        }
        position += got;
    }
    return done;
}

} // namespace vz::LineFile
