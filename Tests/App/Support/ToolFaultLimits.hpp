#pragma once

// The engine's tool faults (Support/ToolFaults.hpp) through whole screens: output past the small limit is
// cut as there, but a run may last 2 s, so a fake tool that answers is never stopped on a busy machine
// while one that hangs still ends soon.

#include "Support/ToolFaults.hpp"
#include "VoradezEdad/Core/Shell.hpp"

namespace kelvara::test {

class ScreenToolLimits : public vz::test::ShortToolLimits {
public:
    ScreenToolLimits() { vz::Shell::setTimeoutLimitForTesting(2.0); }
};

} // namespace kelvara::test
