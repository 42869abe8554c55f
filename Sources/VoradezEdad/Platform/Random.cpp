#include "VoradezEdad/Platform/Random.hpp"

#include "VoradezEdad/Base/Error.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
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

// Bumped in the child of every fork: the child's reserves were copied from its parent's.
std::atomic<unsigned> forks{0};

void countFork() noexcept {
    forks.fetch_add(1, std::memory_order_relaxed);
}

unsigned forksSoFar() noexcept {
    static const bool watching = ::pthread_atfork(nullptr, nullptr, countFork) == 0;
    // Without the handler every draw asks for fresh bytes: slower, never shared with a child.
    return watching ? forks.load(std::memory_order_relaxed) : forks.fetch_add(1, std::memory_order_relaxed);
}

// Random bytes drawn from the system a page at a time for the ids of many records in a row, one buffer per
// thread. A forked child drops what it inherited, so it never hands out the ids its parent does.
class Reserve {
public:
    void take(unsigned char* out, std::size_t count) {
        const unsigned generation = forksSoFar();
        if (!drawn_ || generation != generation_ || used_ + count > filled_) {
            const std::string fresh = bytes(sizeof pool_);
            std::memcpy(pool_, fresh.data(), sizeof pool_);
            filled_ = sizeof pool_;
            used_ = 0;
            generation_ = generation;
            drawn_ = true;
        }
        std::memcpy(out, pool_ + used_, count);
        std::memset(pool_ + used_, 0, count); // a byte handed out is not kept
        used_ += count;
    }

private:
    unsigned char pool_[4096] = {};
    std::size_t filled_ = 0;
    std::size_t used_ = 0;
    unsigned generation_ = 0;
    bool drawn_ = false;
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
