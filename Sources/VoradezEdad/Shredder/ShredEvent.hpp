#pragma once

#include "VoradezEdad/Base/Dates.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vz {

// One removal the Shredder made.
struct ShredEvent {
    std::string id; // upper-case UUID text
    Date date;
    std::string path;
    std::string rule;
    std::string reason;
    std::int64_t size = 0;
    bool restorable = false;
    std::optional<std::string> quarantineSession;
    std::optional<std::string> twinPath;

    std::string name() const;
    bool operator==(const ShredEvent&) const = default;
};

// A duplicate that waits for the user because its extension is on the skip list.
struct ShredCandidate {
    std::string path;
    std::string twinPath;
    std::int64_t size = 0;
    std::string rule;
    std::string reason;
    Date detectedAt;

    const std::string& id() const noexcept { return path; }
    std::string name() const;
    std::string twinName() const;
    bool operator==(const ShredCandidate&) const = default;
};

struct ShredStats {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::map<std::string, std::int64_t> byRule;
    std::optional<std::string> busiestDay; // "yyyy-MM-dd", local time

    bool operator==(const ShredStats&) const = default;
};

void to_json(nlohmann::json& j, const ShredEvent& value);
void from_json(const nlohmann::json& j, ShredEvent& value);
void to_json(nlohmann::json& j, const ShredCandidate& value);
void from_json(const nlohmann::json& j, ShredCandidate& value);

} // namespace vz
