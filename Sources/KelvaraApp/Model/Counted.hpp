#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara {

// A count and its noun, singular for exactly one: "1 item", "0 items", "3 apps". Where the count is
// known, never "1 items" nor "item(s)".
inline std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

} // namespace kelvara
