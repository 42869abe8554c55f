#pragma once

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vz {

// The machine's state, read once per scheduled pass. A reading that could not be taken is absent
// (the running set empty) and never holds a rule back.
struct SystemState {
    std::optional<bool> onACPower;
    std::optional<std::int64_t> batteryPercent;
    std::optional<double> idleSeconds;
    std::optional<FS::VolumeSpace> space; // the volume holding the home folder
    std::set<std::string> runningBundleIDs;
    std::optional<double> forecastDaysUntilFull;

    bool operator==(const SystemState&) const = default;
};

namespace SystemProbe {

// Takes every reading; blocks while pmset, ioreg and osascript run (5, 5 and 10 s at most).
SystemState current(const Paths& paths);

// `pmset -g batt`: whether on mains power, and the battery charge in percent.
std::pair<std::optional<bool>, std::optional<std::int64_t>> parsePmset(const std::string& output);
// `ioreg -c IOHIDSystem -d 4`: seconds since the last input.
std::optional<double> parseIdle(const std::string& output);
// Bundle identifiers of the running applications, from System Events; empty when it cannot be asked.
std::set<std::string> runningApps();

} // namespace SystemProbe
} // namespace vz
