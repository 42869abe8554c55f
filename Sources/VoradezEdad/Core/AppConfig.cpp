#include "VoradezEdad/Core/AppConfig.hpp"

#include "VoradezEdad/Core/FS.hpp"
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

AppConfig decodeConfig(const json& j, std::vector<std::string>& unread) {
    if (!j.is_object()) {
        Json::fail("Expected an object for the settings.");
    }
    // Each member: missing or null keeps the default; present but of the wrong type keeps the default
    // too and is named, while every other member keeps what was stored.
    AppConfig config;
    auto member = [&](const char* key, auto&& decode) {
        try {
            if (const json* v = Json::optionalMember(j, key)) {
                decode(*v, key);
            }
        } catch (const json::exception&) {
            unread.emplace_back(key);
        }
    };
    auto whole = [&](const char* key, std::int64_t& field) {
        member(key, [&](const json& v, const char* k) { field = Json::asInt64(v, k); });
    };
    auto flag = [&](const char* key, bool& field) {
        member(key, [&](const json& v, const char* k) { field = Json::asBool(v, k); });
    };
    auto texts = [&](const char* key, std::vector<std::string>& field) {
        member(key, [&](const json& v, const char* k) { field = Json::asStringList(v, k); });
    };

    whole("quarantineRetentionDays", config.quarantineRetentionDays);
    flag("quarantineEverything", config.quarantineEverything);
    member("disposalOverrides", [&](const json& v, const char*) {
        if (!v.is_object()) {
            Json::fail("Expected an object for \"disposalOverrides\".");
        }
        // Member names are not checked: one that names no category stays and never matches. The
        // overrides read as one member: a half-read set could quietly turn a quarantine into a delete.
        std::map<std::string, Disposal> overrides;
        for (auto it = v.begin(); it != v.end(); ++it) {
            overrides[it.key()] = it.value().get<Disposal>();
        }
        config.disposalOverrides = std::move(overrides);
    });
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
    return config;
}

void from_json(const json& j, AppConfig& value) {
    std::vector<std::string> unread;
    value = decodeConfig(j, unread);
}

std::string ConfigLoad::notice() const {
    if (damaged) {
        std::string text = "Your settings couldn\u2019t be read, so Kelvara is using its defaults.";
        if (keptAs) {
            text += " The unreadable file was kept as \u201c" + FS::lastComponent(*keptAs) + "\u201d.";
        }
        return text;
    }
    if (!unreadMembers.empty()) {
        std::string names;
        for (const auto& name : unreadMembers) {
            names += (names.empty() ? "" : ", ") + name;
        }
        return "Some settings couldn\u2019t be read and are back to their defaults: " + names + ".";
    }
    return "";
}

namespace {

ConfigLoad readConfig(const std::string& path, bool keepDamagedAside) {
    ConfigLoad result;
    const auto file = JSONStore::read(path);
    if (file.value && file.value->is_object()) {
        result.config = decodeConfig(*file.value, result.unreadMembers);
        return result;
    }
    if (file.damaged || file.value) {
        result.damaged = true;
        if (keepDamagedAside) {
            result.keptAs = JSONStore::setAside(path);
        }
    }
    return result;
}

} // namespace

ConfigLoad ConfigStore::loadReporting() const {
    return readConfig(paths_.configFile(), true);
}

AppConfig ConfigStore::load() const {
    // Moves nothing: the agent reads the settings too, and the notice belongs to the app's load.
    return readConfig(paths_.configFile(), false).config;
}

void ConfigStore::save(const AppConfig& config) const {
    // A member that did not read takes its default in what is written; a file that did not read at all
    // is kept aside first.
    JSONStore::keepUnreadBeforeSave(paths_.configFile(), readConfig(paths_.configFile(), false).damaged);
    JSONStore::save(config, paths_.configFile());
}

} // namespace vz
