#include "VoradezEdad/Core/AppConfig.hpp"

#include "VoradezEdad/Core/JSONStore.hpp"

namespace vz {

using Json::json;

Disposal AppConfig::disposal(CleanCategory category) const {
    // Container data is removed through the container tool, so nothing can move it elsewhere.
    if (category == CleanCategory::docker) {
        return Disposal::deleteNow;
    }
    if (const auto it = disposalOverrides.find(rawValue(category)); it != disposalOverrides.end()) {
        return it->second;
    }
    if (quarantineEverything && category != CleanCategory::trash) {
        return Disposal::quarantine;
    }
    return defaultDisposal(category);
}

void to_json(json& j, const AppConfig& value) {
    json overrides = json::object();
    for (const auto& [key, disposal] : value.disposalOverrides) {
        overrides[key] = rawValue(disposal);
    }
    j = json{
        {"quarantineRetentionDays", value.quarantineRetentionDays},
        {"quarantineEverything", value.quarantineEverything},
        {"disposalOverrides", std::move(overrides)},
        {"protectedPaths", value.protectedPaths},
        {"developerRoots", value.developerRoots},
        {"staleProjectDays", value.staleProjectDays},
        {"oldDownloadsDays", value.oldDownloadsDays},
        {"largeFileMinMB", value.largeFileMinMB},
        {"largeFileAgeDays", value.largeFileAgeDays},
        {"xcodeArchiveAgeDays", value.xcodeArchiveAgeDays},
        {"logAgeDays", value.logAgeDays},
        {"minItemAgeHours", value.minItemAgeHours},
        {"hasCompletedOnboarding", value.hasCompletedOnboarding},
        {"queueAdminRemovals", value.queueAdminRemovals},
    };
}

void from_json(const json& j, AppConfig& value) {
    if (!j.is_object()) {
        Json::fail("Expected an object for the settings.");
    }
    // Each member: missing or null keeps the default; present but of the wrong type fails the whole
    // record (the caller then falls back to all defaults).
    AppConfig config;
    auto whole = [&](const char* key, std::int64_t& field) {
        if (const json* v = Json::optionalMember(j, key)) {
            field = Json::asInt64(*v, key);
        }
    };
    auto flag = [&](const char* key, bool& field) {
        if (const json* v = Json::optionalMember(j, key)) {
            field = Json::asBool(*v, key);
        }
    };
    auto texts = [&](const char* key, std::vector<std::string>& field) {
        if (const json* v = Json::optionalMember(j, key)) {
            field = Json::asStringList(*v, key);
        }
    };

    whole("quarantineRetentionDays", config.quarantineRetentionDays);
    flag("quarantineEverything", config.quarantineEverything);
    if (const json* v = Json::optionalMember(j, "disposalOverrides")) {
        if (!v->is_object()) {
            Json::fail("Expected an object for \"disposalOverrides\".");
        }
        // Member names are not checked: one that names no category stays and never matches.
        for (auto it = v->begin(); it != v->end(); ++it) {
            config.disposalOverrides[it.key()] = it.value().get<Disposal>();
        }
    }
    texts("protectedPaths", config.protectedPaths);
    texts("developerRoots", config.developerRoots);
    whole("staleProjectDays", config.staleProjectDays);
    whole("oldDownloadsDays", config.oldDownloadsDays);
    whole("largeFileMinMB", config.largeFileMinMB);
    whole("largeFileAgeDays", config.largeFileAgeDays);
    whole("xcodeArchiveAgeDays", config.xcodeArchiveAgeDays);
    whole("logAgeDays", config.logAgeDays);
    whole("minItemAgeHours", config.minItemAgeHours);
    flag("hasCompletedOnboarding", config.hasCompletedOnboarding);
    flag("queueAdminRemovals", config.queueAdminRemovals);
    value = std::move(config);
}

AppConfig ConfigStore::load() const {
    return JSONStore::load<AppConfig>(paths_.configFile()).value_or(AppConfig{});
}

void ConfigStore::save(const AppConfig& config) const {
    JSONStore::save(config, paths_.configFile());
}

} // namespace vz
