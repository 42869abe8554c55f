#pragma once

#include "VoradezEdad/Base/Text.hpp"

namespace kelvara {

// A count and its noun, singular for exactly one: "1 item", "0 items", "3 apps". The engine's rule, so the
// app and the engine say a count the same way.
using vz::Text::counted;

} // namespace kelvara
