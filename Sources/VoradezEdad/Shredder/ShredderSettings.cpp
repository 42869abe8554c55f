#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include <fmt/format.h>

namespace vz {

bool ShredderSettings::isSkipped(const std::string& path) const {
    const std::string ext = Text::lowercased(FS::extension(path));
    if (ext.empty()) {
        return false;
    }
    for (const auto& entry : skipExtensions) {
        if (Text::lowercased(entry) == ext) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> ShredderSettings::ruleSummary() const {
    std::vector<std::string> lines;
    if (dedupeDownloads) {
        lines.emplace_back("Duplicate downloads, the moment they land");
    }
    if (shredInstallersAfterDays >= 1) {
        lines.push_back(fmt::format("Installers older than {} days", shredInstallersAfterDays));
    }
    if (emptyTrashAfterDays >= 1) {
        lines.push_back(fmt::format("Trash older than {} days", emptyTrashAfterDays));
    }
    if (tidyScreenshotsAfterDays >= 1) {
        lines.push_back(fmt::format("Screenshots older than {} days", tidyScreenshotsAfterDays));
    }
    return lines;
}

void to_json(nlohmann::json& j, const ShredderSettings& v) {
    j = nlohmann::json::object();
    j["approved"] = v.approved;
    j["enabled"] = v.enabled;
    j["folders"] = v.folders;
    j["dedupeDownloads"] = v.dedupeDownloads;
    j["shredInstallersAfterDays"] = v.shredInstallersAfterDays;
    j["emptyTrashAfterDays"] = v.emptyTrashAfterDays;
    j["tidyScreenshotsAfterDays"] = v.tidyScreenshotsAfterDays;
    j["maxAutoSizeMB"] = v.maxAutoSizeMB;
    j["quarantineFirst"] = v.quarantineFirst;
    j["notifyEachEvent"] = v.notifyEachEvent;
    j["skipExtensions"] = v.skipExtensions;
    j["reviewSkipped"] = v.reviewSkipped;
    j["keepNewest"] = v.keepNewest;
    j["settleSeconds"] = v.settleSeconds;
    j["ignoredPaths"] = v.ignoredPaths;
}

void from_json(const nlohmann::json& j, ShredderSettings& v) {
    ShredderSettings s;
    s.approved = Json::boolean(j, "approved");
    s.enabled = Json::boolean(j, "enabled");
    s.folders = Json::stringList(j, "folders");
    s.dedupeDownloads = Json::boolean(j, "dedupeDownloads");
    s.shredInstallersAfterDays = Json::int64(j, "shredInstallersAfterDays");
    s.emptyTrashAfterDays = Json::int64(j, "emptyTrashAfterDays");
    s.tidyScreenshotsAfterDays = Json::int64(j, "tidyScreenshotsAfterDays");
    s.maxAutoSizeMB = Json::int64(j, "maxAutoSizeMB");
    s.quarantineFirst = Json::boolean(j, "quarantineFirst");
    s.notifyEachEvent = Json::boolean(j, "notifyEachEvent");
    s.skipExtensions = Json::stringList(j, "skipExtensions");
    s.reviewSkipped = Json::boolean(j, "reviewSkipped");
    s.keepNewest = Json::boolean(j, "keepNewest");
    s.settleSeconds = Json::int64(j, "settleSeconds");
    s.ignoredPaths = Json::stringList(j, "ignoredPaths");
    v = std::move(s);
}

ShredderSettings ShredderStore::load() const {
    // Any gap in the file gives the whole default record, which is not armed: the user arms it again.
    return JSONStore::load<ShredderSettings>(path()).value_or(ShredderSettings{});
}

void ShredderStore::save(const ShredderSettings& settings) const {
    JSONStore::save(settings, path());
}

} // namespace vz
