#pragma once

namespace kelvara::Motion {

// Whether chalk widgets animate their entrances, underlines and bars. Screenshots and pixel tests switch it
// off so every grab shows the settled picture.
bool enabled() noexcept;
void setEnabled(bool on) noexcept;

// A damped spring (response 0.3 s, damping 0.55) as an easing curve over a 0.8 s run.
double springEasing(double progress);

} // namespace kelvara::Motion
