/*
 * A process-wide motion switch, atomic so any thread may read or set it, plus a damped spring
 * curve for easing.
 */
#include "KelvaraApp/Style/Motion.hpp"

#include <atomic>
#include <cmath>
#include <numbers>

namespace kelvara::Motion {

namespace {
std::atomic<bool> motion{true};
}

bool enabled() noexcept {
    return motion.load();
}
void setEnabled(bool on) noexcept {
    motion.store(on);
}

// The output starts at 0, overshoots past 1 because the damping is below 1, and has nearly settled
// at 1 by progress 1.
double springEasing(double progress) {
    constexpr double duration = 0.8, response = 0.3, damping = 0.55;
    const double t = progress * duration;
    const double omega = 2 * std::numbers::pi / response;
    const double decay = damping * omega;
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * t) * (std::cos(omegaD * t) + decay / omegaD * std::sin(omegaD * t));
}

} // namespace kelvara::Motion
