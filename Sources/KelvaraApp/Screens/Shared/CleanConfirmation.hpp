#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Removal/CleanPlan.hpp"

#include <string>
#include <vector>

namespace kelvara {

// What the cleaning dialog says and what accepting it removes. The items are the ones counted when the
// dialog opened: scans keep running behind it and may tick more, which the user never agreed to.
struct CleanConfirmation {
    std::vector<vz::ScanItem> items;
    std::string title;  // "Clean <count> items (<size>)?"
    std::string action; // "Offload to cloud", "Delete everywhere" or "Clean"
    bool destructive = false;
    // Something leaves for good (deleted immediately, or from every synced device): Cancel is the default.
    bool permanent = false;
    std::string message;

    // Says what the cleaner's `plan` says it will do: its disposal groups, its synced items and their
    // providers. `offload` for the Cloud Offload section; `config` gives the days a quarantine keeps items.
    static CleanConfirmation make(vz::CleanPlan plan, bool offload, const vz::AppConfig& config);
};

} // namespace kelvara
