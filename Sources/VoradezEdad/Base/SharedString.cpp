/*
 * Streams, concatenates and converts SharedString to JSON through its str(), so an empty one acts
 * as an empty string.
 */
#include "VoradezEdad/Base/SharedString.hpp"

#include <nlohmann/json.hpp>

#include <ostream>

namespace vz {

std::ostream& operator<<(std::ostream& out, const SharedString& text) {
    return out << text.str();
}

std::string operator+(const SharedString& a, std::string_view b) {
    std::string joined;
    // Reserving the summed size lets both appends share one allocation.
    joined.reserve(a.size() + b.size());
    return std::move(joined.append(a.str()).append(b));
}

std::string operator+(std::string_view a, const SharedString& b) {
    std::string joined;
    joined.reserve(a.size() + b.size());
    return std::move(joined.append(a).append(b.str()));
}

void to_json(nlohmann::json& j, const SharedString& value) {
    j = value.str();
}

} // namespace vz
