#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct evp_md_ctx_st;

namespace vz::Hasher64 {

// SHA-256 of the first `limit` bytes of a file, or of the whole file when `limit` is absent, as 64
// lowercase hexadecimal digits. Absent when the file cannot be opened or read, or is no regular file.
// A `limit` of 0 or less gives the digest of no bytes. Reads in chunks of at most 1 MiB, never
// changes the file's access date where the system allows, and may run on any thread.
std::optional<std::string> hash(const std::string& path, std::optional<std::int64_t> limit = std::nullopt);

// A SHA-256 computation that can be read in the middle and resumed: the duplicate finder takes the
// digest of a file's first 64 KiB and, for the few files that need it, goes on to the whole file
// without reading those bytes a second time.
class Stream {
public:
    Stream();
    ~Stream();
    Stream(const Stream& other);
    Stream& operator=(const Stream& other);
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&&) noexcept = default;

    void update(const void* data, std::size_t count);
    // Feeds at most `limit` bytes (no limit when absent) from the descriptor's current position, up
    // to the end of the file; the count fed, or absent when a read fails.
    std::optional<std::int64_t> feed(int fd, std::optional<std::int64_t> limit);
    // The digest of the bytes so far; the computation can go on afterwards.
    std::string hexDigest() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

} // namespace vz::Hasher64
