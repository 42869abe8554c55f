#pragma once

#include "VoradezEdad/Base/Dates.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace vz {

// Free space of the home volume at one moment.
struct SpaceSample {
    Date date{};
    std::int64_t free = 0;
    std::int64_t total = 0;
    bool operator==(const SpaceSample&) const = default;
};

struct SpaceForecast {
    double bytesPerDay = 0;              // fitted loss of free space; negative while space grows
    std::optional<double> daysUntilFull; // absent when the disk is not filling fast enough to date it
    double basedOnDays = 0;              // span of the samples the fit used
    std::optional<Date> predictedFullDate;
    bool operator==(const SpaceForecast&) const = default;
};

void to_json(nlohmann::json& j, const SpaceSample& value);
void from_json(const nlohmann::json& j, SpaceSample& value);

} // namespace vz
