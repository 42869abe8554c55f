/*
 * Reads, writes and describes the Shredder's settings. ShredderStore::read gets the stored object
 * from `shredder.json` and decodes it member by member into a ShredderLoad, which records the
 * names of members that did not read and whether the file was damaged. load keeps only the
 * settings. save checks that report first so an incompletely read file is set aside. notice and
 * refusal turn the same report into the sentences shown to the user or given when a sweep refuses
 * to run.
 */
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include <fmt/format.h>

namespace vz {

bool ShredderSettings::isSkipped(const std::string& path) const {
    // Only the last extension counts, and case is ignored on both sides: "Clip.MOV" gives "mov",
    // which matches a skip entry of "MOV" or "mov". A path with no extension is never skipped.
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
    // A day count of 0 or below turns that rule off, so it gets no line. With the defaults (14,
    // 30, 0) the summary has the dedupe line, the installers line and the Trash line, but no
    // screenshot line.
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

// A non-object fails before anything is decoded. Otherwise each member is read on its own, and a
// member that does not read is named in `unread` while the others still decode.
ShredderSettings decodeShredderSettings(const nlohmann::json& j, std::vector<std::string>& unread) {
    if (!j.is_object()) {
        Json::fail("Expected an object for the Shredder\u2019s settings.");
    }
    ShredderSettings s;
    const Json::Members members(j, unread);
    members.flag("approved", s.approved);
    members.flag("enabled", s.enabled);
    members.texts("folders", s.folders);
    members.flag("dedupeDownloads", s.dedupeDownloads);
    members.whole("shredInstallersAfterDays", s.shredInstallersAfterDays);
    members.whole("emptyTrashAfterDays", s.emptyTrashAfterDays);
    members.whole("tidyScreenshotsAfterDays", s.tidyScreenshotsAfterDays);
    members.whole("maxAutoSizeMB", s.maxAutoSizeMB);
    members.flag("quarantineFirst", s.quarantineFirst);
    members.flag("notifyEachEvent", s.notifyEachEvent);
    members.texts("skipExtensions", s.skipExtensions);
    members.flag("reviewSkipped", s.reviewSkipped);
    members.flag("keepNewest", s.keepNewest);
    members.whole("settleSeconds", s.settleSeconds);
    members.texts("ignoredPaths", s.ignoredPaths);
    return s;
}

void from_json(const nlohmann::json& j, ShredderSettings& v) {
    // The list of members that did not read is thrown away here; only ShredderStore::read reports
    // it.
    std::vector<std::string> unread;
    v = decodeShredderSettings(j, unread);
}

std::string ShredderLoad::notice() const {
    // Damage is checked first, so a file that could not be read at all gets the "off" sentence
    // rather than a list of members.
    if (damaged) {
        return "The Shredder\u2019s settings couldn\u2019t be read, so it is off until you arm it again.";
    }
    if (!unreadMembers.empty()) {
        return "Some Shredder settings couldn\u2019t be read and are back to their defaults: " +
               Text::joined(unreadMembers, ", ") + ".";
    }
    return "";
}

std::string ShredderLoad::refusal() const {
    if (!unreadMembers.empty()) {
        return "Nothing was removed: some Shredder settings couldn\u2019t be read (" +
               Text::joined(unreadMembers, ", ") + ").";
    }
    return ""; // a damaged file reads as the defaults, which are off
}

ShredderLoad ShredderStore::read() const {
    ShredderLoad result;
    const auto stored = JSONStore::readObject(file());
    // When no object was read, `settings` keeps its default values, where approved and enabled are
    // false, so isOn() is false.
    if (stored.value) {
        result.settings = decodeShredderSettings(*stored.value, result.unreadMembers);
    }
    result.damaged = stored.damaged;
    return result;
}

ShredderSettings ShredderStore::load() const {
    return read().settings;
}

void ShredderStore::save(const ShredderSettings& settings) const {
    // The file is read again just before writing, so a stored file that did not wholly read is set
    // aside before the save replaces it.
    JSONStore::keepUnreadBeforeSave(file(), !read().complete());
    JSONStore::save(settings, file());
}

} // namespace vz
