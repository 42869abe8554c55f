/*
 * Turns a seed string into a repeatable stream of numbers. The constructor hashes the seed, next
 * steps the state, unit reduces it to thousandths and jitter centres that on zero. A seed repeats
 * its output only when the draws come in the same order.
 */
#include "KelvaraApp/Style/SketchRandom.hpp"

namespace kelvara {

SketchRandom::SketchRandom(std::string_view seed) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : seed) {
        hash = (hash ^ byte) * 0x100000001b3ULL;
    }
    state_ = hash | 1U;
}

std::uint64_t SketchRandom::next() noexcept {
    std::uint64_t x = state_;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state_ = x;
    return x;
}

double SketchRandom::unit() noexcept {
    return static_cast<double>(next() % 1000) / 1000.0;
}

double SketchRandom::jitter(double amplitude) noexcept {
    return (unit() - 0.5) * 2 * amplitude;
}

} // namespace kelvara
