#include "VoradezEdad/Platform/Random.hpp"

#include "VoradezEdad/Base/Error.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vz::Random {

std::string bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            throw Error(std::string("The system\u2019s random source failed: ") + std::strerror(error) + ".",
                        error);
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::string hexToken(std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    // Sixteen symbols divide a byte evenly: each half byte is one uniform draw.
    const std::string random = bytes((length + 1) / 2);
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(random[i / 2]);
        out.push_back(digits[(i % 2 == 0) ? (byte >> 4) : (byte & 0x0F)]);
    }
    return out;
}

namespace {

// Random bytes drawn from the system a page at a time for the ids of many records in a row, one buffer per
// thread. A forked child drops what it inherited, so it never hands out the ids its parent does.
class Reserve {
public:
    void take(unsigned char* out, std::size_t count) {
        if (owner_ != ::getpid() || used_ + count > filled_) {
            const std::string fresh = bytes(sizeof pool_);
            std::memcpy(pool_, fresh.data(), sizeof pool_);
            filled_ = sizeof pool_;
            used_ = 0;
            owner_ = ::getpid();
        }
        std::memcpy(out, pool_ + used_, count);
        std::memset(pool_ + used_, 0, count); // a byte handed out is not kept
        used_ += count;
    }

private:
    unsigned char pool_[4096] = {};
    std::size_t filled_ = 0;
    std::size_t used_ = 0;
    pid_t owner_ = 0;
};

} // namespace

std::string uuid() {
    thread_local Reserve reserve;
    unsigned char raw[16];
    reserve.take(raw, sizeof raw);
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40); // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        const unsigned char byte = raw[i];
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

} // namespace vz::Random
