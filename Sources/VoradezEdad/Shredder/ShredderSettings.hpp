#pragma once

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vz {

// Everything the user can set about the Shredder, kept in `shredder.json`.
struct ShredderSettings {
    bool approved = false;
    bool enabled = false;
    std::vector<std::string> folders{"~/Downloads", "~/Desktop"};
    bool dedupeDownloads = true;
    std::int64_t shredInstallersAfterDays = 14;
    std::int64_t emptyTrashAfterDays = 30;
    std::int64_t tidyScreenshotsAfterDays = 0;
    std::int64_t maxAutoSizeMB = 4096;
    bool quarantineFirst = true;
    bool notifyEachEvent = false;
    std::vector<std::string> skipExtensions{"mp4", "mov",    "m4v",     "html", "htm",  "psd",
                                            "ai",  "sketch", "fig",     "docx", "xlsx", "pptx",
                                            "key", "pages",  "numbers", "indd"};
    bool reviewSkipped = true;
    bool keepNewest = false;
    std::int64_t settleSeconds = 120;
    std::vector<std::string> ignoredPaths;

    // True when the path's last extension, lower-cased, is on the skip list (compared lower-cased too).
    bool isSkipped(const std::string& path) const;
    // One short sentence per active rule.
    std::vector<std::string> ruleSummary() const;
    bool isOn() const noexcept { return approved && enabled; }

    bool operator==(const ShredderSettings&) const = default;
};

void to_json(nlohmann::json& j, const ShredderSettings& value);
// Member by member: a member that is missing, null or of the wrong type takes its default alone, a list
// keeps the elements that read. Fails only when `j` is no object.
void from_json(const nlohmann::json& j, ShredderSettings& value);
// The same, naming the members that did not read, or not wholly, in `unread`.
ShredderSettings decodeShredderSettings(const nlohmann::json& j, std::vector<std::string>& unread);

// What loading the Shredder's settings found.
struct ShredderLoad {
    ShredderSettings settings;
    std::vector<std::string> unreadMembers; // took their default alone, or lost a bad element
    bool damaged = false;                   // the file could not be read at all (or is a link): all defaults

    bool complete() const noexcept { return !damaged && unreadMembers.empty(); }
    // "" when everything read; otherwise the sentence to tell the user.
    std::string notice() const;
    // "" when everything read; otherwise the one line a sweep says when it refuses to run, since a
    // member that did not read may have narrowed what the Shredder removes (folders, ignored paths).
    std::string refusal() const;
};

// The store of `shredder.json` in the support folder.
class ShredderStore {
public:
    explicit ShredderStore(Paths paths) : paths_(std::move(paths)) {}
    // Never fails: what read, each member that did not at its default. A missing or damaged file gives
    // the whole default record (not armed).
    ShredderSettings load() const;
    // The same, saying what did not read. Never moves or writes the file.
    ShredderLoad read() const;
    // Throws Error; the previous file stays whole on failure. A stored file that did not wholly read is
    // first set aside with its date, never written over unread.
    void save(const ShredderSettings& settings) const;
    std::string path() const { return file().path(); }

private:
    SupportFile file() const { return SupportFile{paths_, "shredder.json"}; }

    Paths paths_;
};

} // namespace vz
