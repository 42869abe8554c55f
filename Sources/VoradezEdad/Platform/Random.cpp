#include "VoradezEdad/Platform/Random.hpp"

#include "VoradezEdad/Base/Error.hpp"

#include <sys/random.h>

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

std::string uuid() {
    std::string raw = bytes(16);
    raw[6] = static_cast<char>((static_cast<unsigned char>(raw[6]) & 0x0F) | 0x40); // version 4
    raw[8] = static_cast<char>((static_cast<unsigned char>(raw[8]) & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        const auto byte = static_cast<unsigned char>(raw[i]);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

} // namespace vz::Random
