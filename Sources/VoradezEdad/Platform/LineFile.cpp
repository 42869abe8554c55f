#include "VoradezEdad/Platform/LineFile.hpp"

#include "VoradezEdad/Platform/FileReader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vz::LineFile {

namespace {

constexpr std::size_t blockBytes = 64 * 1024;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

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

} // namespace

void eachFromEnd(const std::string& path, const std::function<Step(std::string_view line)>& visit) {
    const Descriptor file{FileReader::open(path)};
    std::int64_t position = regularSize(file.fd);
    if (position <= 0) {
        return;
    }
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
    std::vector<char> block(blockBytes);
    while (position > 0) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(position, blockBytes));
        position -= static_cast<std::int64_t>(count);
        const ssize_t got = readAt(file.fd, block.data(), count, position);
        if (got != static_cast<ssize_t>(count)) {
            return; // the file shrank or failed while read: what was passed stands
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
                return;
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
}

std::int64_t eachFrom(const std::string& path, std::int64_t offset,
                      const std::function<void(std::string_view line, std::int64_t end)>& visit) {
    const Descriptor file{FileReader::open(path)};
    const std::int64_t size = regularSize(file.fd);
    if (size < 0 || offset < 0 || offset > size) {
        return -1;
    }
    std::string pending;
    bool overlong = false;
    std::int64_t done = offset;
    std::int64_t position = offset;
    std::vector<char> block(blockBytes);
    while (position < size) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(size - position, blockBytes));
        const ssize_t got = readAt(file.fd, block.data(), count, position);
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
