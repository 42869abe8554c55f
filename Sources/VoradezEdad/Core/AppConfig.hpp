#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vz {

// The user's settings. Values are never clamped: every use that multiplies one saturates.
struct AppConfig {
    std::int64_t quarantineRetentionDays = 7;
    bool quarantineEverything = false;
    std::map<std::string, Disposal> disposalOverrides; // category key -> disposal
    std::vector<std::string> protectedPaths;
    std::vector<std::string> developerRoots;
    std::int64_t staleProjectDays = 30;
    std::int64_t oldDownloadsDays = 180;
    std::int64_t largeFileMinMB = 500;
    std::int64_t largeFileAgeDays = 120;
    std::int64_t xcodeArchiveAgeDays = 180;
    std::int64_t logAgeDays = 3;
    std::int64_t minItemAgeHours = 1;
    bool hasCompletedOnboarding = false;
    bool queueAdminRemovals = true;

    Disposal disposal(CleanCategory category) const;
    bool operator==(const AppConfig&) const = default;
};

// Missing or null members take their default; one member of the wrong type fails the whole record.
void to_json(nlohmann::json& j, const AppConfig& value);
void from_json(const nlohmann::json& j, AppConfig& value);

class ConfigStore {
public:
    explicit ConfigStore(Paths paths) : paths_(std::move(paths)) {}
    // Never fails: a missing or damaged file gives the defaults.
    AppConfig load() const;
    // Throws Error; the previous file stays whole on failure.
    void save(const AppConfig& config) const;

private:
    Paths paths_;
};

} // namespace vz
