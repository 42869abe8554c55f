#include "VoradezEdad/Core/AppConfig.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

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

bool readsAsProtectedPath(std::string_view entry) noexcept {
    return entry.starts_with('/') || entry == "~" || entry.starts_with("~/");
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
    AppConfig config;
    const Json::Members members(j, unread);
    members.custom("quarantineRetentionDays", [&](const json& v) {
        const std::int64_t days = Json::asInt64(v, "quarantineRetentionDays");
        if (days < minRetentionDays || days > maxRetentionDays) {
            return false; // keeps its default, and is named
        }
        config.quarantineRetentionDays = days;
        return true;
    });
    members.flag("quarantineEverything", config.quarantineEverything);
    // Member names are not checked: one that names no category stays and never matches. An entry whose
    // disposal does not read is dropped alone, so its category falls back to its usual disposal.
    members.custom("disposalOverrides", [&](const json& v) {
        if (!v.is_object()) {
            Json::fail("Expected an object for \"disposalOverrides\".");
        }
        bool whole = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            try {
                config.disposalOverrides[it.key()] = it.value().get<Disposal>();
            } catch (const json::exception&) {
                whole = false;
            }
        }
        return whole;
    });
    // A protected path that names no place would protect nothing while the settings look complete: it is
    // dropped and the member named, so that nothing is removed until the user writes it again.
    members.custom("protectedPaths", [&](const json& v) {
        if (!v.is_array()) {
            Json::fail("Expected a list of texts for \"protectedPaths\".");
        }
        config.protectedPaths.clear();
        for (const auto& element : v) {
            if (element.is_string() && readsAsProtectedPath(element.get_ref<const std::string&>())) {
                config.protectedPaths.push_back(element.get<std::string>());
            }
        }
        return config.protectedPaths.size() == v.size();
    });
    members.texts("developerRoots", config.developerRoots);
    members.whole("staleProjectDays", config.staleProjectDays);
    members.whole("oldDownloadsDays", config.oldDownloadsDays);
    members.whole("largeFileMinMB", config.largeFileMinMB);
    members.whole("largeFileAgeDays", config.largeFileAgeDays);
    members.whole("xcodeArchiveAgeDays", config.xcodeArchiveAgeDays);
    members.whole("logAgeDays", config.logAgeDays);
    members.whole("minItemAgeHours", config.minItemAgeHours);
    members.flag("hasCompletedOnboarding", config.hasCompletedOnboarding);
    members.flag("queueAdminRemovals", config.queueAdminRemovals);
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
        return "Some settings couldn\u2019t be read and are back to their defaults: " +
               Text::joined(unreadMembers, ", ") + ".";
    }
    return "";
}

std::string ConfigLoad::refusal() const {
    if (damaged) {
        return "Nothing was removed: the settings file couldn\u2019t be read.";
    }
    if (!unreadMembers.empty()) {
        return "Nothing was removed: some settings couldn\u2019t be read (" +
               Text::joined(unreadMembers, ", ") + ").";
    }
    return "";
}

namespace {

ConfigLoad readConfig(const SupportFile& store, bool keepDamagedAside) {
    ConfigLoad result;
    const auto file = JSONStore::readObject(store);
    if (file.value) {
        result.config = decodeConfig(*file.value, result.unreadMembers);
    }
    result.damaged = file.damaged;
    if (result.damaged && keepDamagedAside) {
        result.keptAs = JSONStore::setAside(store);
    }
    return result;
}

} // namespace

ConfigLoad ConfigStore::loadReporting() const {
    return readConfig(SupportFile{paths_, SupportNames::config}, true);
}

ConfigLoad ConfigStore::read() const {
    return readConfig(SupportFile{paths_, SupportNames::config}, false);
}

AppConfig ConfigStore::load() const {
    // Moves nothing: the agent reads the settings too, and the notice belongs to the app's load.
    return read().config;
}

void ConfigStore::save(const AppConfig& config) const {
    // What did not read is kept aside first, since what is written holds defaults in its place.
    const SupportFile file{paths_, SupportNames::config};
    JSONStore::keepUnreadBeforeSave(file, !read().complete());
    JSONStore::save(config, file);
}

} // namespace vz
