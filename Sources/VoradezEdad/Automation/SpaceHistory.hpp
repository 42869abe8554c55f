#pragma once

#include "VoradezEdad/Automation/SpaceForecast.hpp"
#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// What reading space-history.json found.
struct SampleLoad {
    std::vector<SpaceSample> samples; // those that read, in file order
    std::size_t unread = 0;           // samples left out because they did not read
    bool damaged = false;             // the file could not be read at all (or is a link)

    // "" when everything read; otherwise the sentence to tell the user.
    std::string notice() const;
};

// space-history.json: at most one sample an hour, the newest 2900 kept. Holds no state but the file's
// location, so the application and the agent can both record.
class SpaceHistory {
public:
    static constexpr double minimumGapSeconds = 3600;
    static constexpr std::size_t maximumSamples = 2900;

    explicit SpaceHistory(const Paths& paths);

    const std::string& url() const { return url_; }

    // File order, oldest first: the samples that decode (a bad one costs only itself); empty when the
    // file is missing or damaged.
    std::vector<SpaceSample> samples() const;
    // The same, saying what did not read. Never moves or writes the file.
    SampleLoad read() const;
    // Drops the samples dated after `now` (a clock that ran ahead), then appends a sample unless the last
    // one is less than an hour old. A file that did not wholly read is
    // set aside with its date before the new history replaces it. Never throws: a failed write keeps the
    // previous history and gives the sentence that says why (absent when saved or nothing was due).
    std::optional<std::string> record(const FS::VolumeSpace& space, Date now) const;
    std::optional<SpaceForecast> forecast(Date now) const;

    // A straight line through the last 45 days' free space (samples dated after `now` left out), or through
    // the samples after the last clean-up that freed more than 1 GB. Absent when there is too little history.
    static std::optional<SpaceForecast> forecast(const std::vector<SpaceSample>& samples, Date now);

private:
    SupportFile file_;
    std::string url_;
};

} // namespace vz
