#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// One line of the activity log.
struct AuditEntry {
    std::string id; // upper-case UUID text
    Date date;
    std::string action; // "quarantine", "trash", "delete", "skip", "gone", "command", "evict", "queued", ...
    std::string target;
    std::int64_t size = 0;
    std::optional<CleanCategory> category;
    TriggerSource trigger;
    bool success = false;
    std::optional<std::string> message;

    // A new entry with a fresh random id, dated `date` (the current time when absent).
    static AuditEntry make(std::string action, std::string target, std::int64_t size,
                           std::optional<CleanCategory> category, TriggerSource trigger, bool success,
                           std::optional<std::string> message = std::nullopt,
                           std::optional<Date> date = std::nullopt);

    bool operator==(const AuditEntry&) const = default;
};

void to_json(nlohmann::json& j, const AuditEntry& value);
void from_json(const nlohmann::json& j, AuditEntry& value); // strict; throws a decoding error

// The append-only activity log `audit.jsonl`. The application and the agent append to the same file, so a
// batch goes out as one O_APPEND write and is never interleaved with another process's lines.
class AuditLog {
public:
    explicit AuditLog(const Paths& paths);

    // Adds the entries at the end of the file in one write. Never throws; a failed write is dropped.
    void append(const std::vector<AuditEntry>& entries);
    // The newest `limit` lines that decode, newest first.
    std::vector<AuditEntry> recent(std::int64_t limit) const;
    // Bytes freed according to the whole log: successful "delete", "trash", "command" and "purge".
    std::int64_t lifetimeFreed() const;

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    std::mutex lock_;
};

} // namespace vz
