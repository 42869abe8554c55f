#pragma once

// The engine's tool faults (Support/ToolFaults.hpp) through whole screens: output past the small limit is
// cut as there, and only the tool made to hang has a short time-out, so a fake tool that answers is never
// stopped on a busy machine.

#include "Support/ToolFaults.hpp"

namespace kelvara::test {

class ScreenToolLimits : public vz::test::ShortToolLimits {};

} // namespace kelvara::test
