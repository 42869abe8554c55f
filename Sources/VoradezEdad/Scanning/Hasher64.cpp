/*
 * Computes SHA-256 digests in lowercase hex, of whole files or of data streamed in. A `Stream`
 * owns a digest context; `feed` reads a file descriptor in chunks through a per-thread buffer, and
 * `hexDigest` finishes a copy so the stream can keep taking data. `hash` opens the file, hints
 * sequential reading when more than one chunk may be read, feeds at most `limit` bytes, and gives
 * nothing when the open or a read fails.
 */
#include "VoradezEdad/Scanning/Hasher64.hpp"

#include "VoradezEdad/Platform/FileReader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <vector>

namespace vz::Hasher64 {

namespace {

// Small enough to stay in the processor's cache between the copy and the digest, and far below the
// 1 MiB that keeps memory flat whatever the file size.
constexpr std::size_t chunkSize = 256 * 1024;

const EVP_MD* sha256() {
    // Fetched once: an implicit fetch on every start costs more than digesting a small file.
    static const EVP_MD* md = [] {
        // The fetched digest is kept for the program's life by the static; if fetching fails, the
        // built-in SHA-256 is used instead.
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return md;
}

unsigned char* chunkBuffer() {
    // One buffer per thread lets concurrent hashes run without sharing it and without allocating
    // on each call.
    thread_local std::vector<unsigned char> buffer(chunkSize);
    return buffer.data();
}

} // namespace

void Stream::Free::operator()(evp_md_ctx_st* context) const noexcept {
    EVP_MD_CTX_free(context);
}

Stream::Stream() : context_(EVP_MD_CTX_new()) {
    // A failed allocation or initialisation is reported as bad_alloc, so construction either
    // yields a ready context or throws.
    if (!context_ || EVP_DigestInit_ex2(context_.get(), sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Stream::~Stream() = default;

Stream::Stream(const Stream& other) : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1) {
        throw std::bad_alloc();
    }
}

Stream& Stream::operator=(const Stream& other) {
    if (this != &other) {
        // Building the copy first means a failed copy throws before this stream is touched.
        Stream copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Stream::update(const void* data, std::size_t count) {
    if (count > 0) {
        EVP_DigestUpdate(context_.get(), data, count);
    }
}

std::optional<std::int64_t> Stream::feed(int fd, std::optional<std::int64_t> limit) {
    std::int64_t fed = 0;
    // With no limit, reading goes on until end of file.
    std::int64_t remaining = limit.value_or(std::numeric_limits<std::int64_t>::max());
    unsigned char* buffer = chunkBuffer();
    while (remaining >= 1) {
        // With a limit of 300 KiB, the first read asks for 256 KiB and the next for the remaining
        // 44 KiB.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, chunkSize));
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        // End of file ends the loop early, so the returned count can be below the limit.
        if (got == 0) {
            break;
        }
        update(buffer, static_cast<std::size_t>(got));
        remaining -= got;
        fed += got;
    }
    return fed;
}

std::string Stream::hexDigest() const {
    // Finishing a copy leaves this stream's context open, so more data can be fed and another
    // digest taken.
    Stream finished(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(finished.context_.get(), digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of each byte is written first.
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0xf]);
    }
    return text;
}

std::optional<std::string> hash(const std::string& path, std::optional<std::int64_t> limit) {
    const int fd = FileReader::open(path);
    if (fd < 0) {
        return std::nullopt;
    }
    // The sequential-read hint is given only when more than one chunk may be read.
    if (!limit || *limit > static_cast<std::int64_t>(chunkSize)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    Stream stream;
    const bool read = stream.feed(fd, limit).has_value();
    ::close(fd); // nothing was written, so a failure to close changes nothing
    // A read error gives no digest rather than a digest of partial data.
    if (!read) {
        return std::nullopt;
    }
    return stream.hexDigest();
}

} // namespace vz::Hasher64
