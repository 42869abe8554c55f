#pragma once

#include "VoradezEdad/Core/Paths.hpp"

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
// All or nothing: every key is required with its exact type; throws a decoding error otherwise.
void from_json(const nlohmann::json& j, ShredderSettings& value);

// The store of `shredder.json` in the support folder.
class ShredderStore {
public:
    explicit ShredderStore(Paths paths) : paths_(std::move(paths)) {}
    // Never fails: a missing, damaged or incomplete file gives the whole default record (not armed).
    ShredderSettings load() const;
    // Throws Error; the previous file stays whole on failure.
    void save(const ShredderSettings& settings) const;
    std::string path() const { return paths_.support("shredder.json"); }

private:
    Paths paths_;
};

} // namespace vz
