#pragma once

#include <cstdint>
#include <string_view>

namespace kelvara {

// The small seeded generator behind every hand-drawn outline: the same seed draws the same numbers on
// every redraw and every launch, so a wobble never shimmers.
class SketchRandom {
public:
    // FNV-1a over the seed's UTF-8 bytes, forced odd so the xorshift state is never zero.
    explicit SketchRandom(std::string_view seed) noexcept;

    // One xorshift step (13, 7, 17); returns the new state.
    std::uint64_t next() noexcept;
    // One of 0.000, 0.001, ..., 0.999.
    double unit() noexcept;
    // In [-a, +0.998 a].
    double jitter(double amplitude) noexcept;

private:
    std::uint64_t state_;
};

} // namespace kelvara
