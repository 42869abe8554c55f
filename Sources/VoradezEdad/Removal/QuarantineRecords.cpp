/*
 * Sums, counts and tests a quarantine session's entries, and converts entries and sessions to and
 * from JSON. Only entries not marked restored count toward size and count.
 */
#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace vz {

using nlohmann::json;

// Adds with saturation, so a total past the int64 maximum stops there instead of wrapping
// negative.
std::int64_t QuarantineSession::totalSize() const noexcept {
    std::int64_t total = 0;
    for (const auto& entry : entries) {
        if (!entry.restored) {
            total = saturatingAdd(total, entry.size);
        }
    }
    return total;
}

std::int64_t QuarantineSession::activeCount() const noexcept {
    return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e.restored; });
}

// A session whose entries are all restored still holds something while its missing or unrecorded
// lists are non-empty.
bool QuarantineSession::holdsNothing() const noexcept {
    return activeCount() == 0 && missing.empty() && unrecorded.empty();
}

void to_json(json& j, const QuarantineEntry& value) {
    j = json{{"originalPath", value.originalPath},
             {"storedName", value.storedName},
             {"size", value.size},
             {"category", value.category},
             {"restored", value.restored}};
}

// Reads into a local and assigns only at the end, so if any read throws, `value` is left as it
// was.
void from_json(const json& j, QuarantineEntry& value) {
    QuarantineEntry entry;
    entry.originalPath = Json::string(j, "originalPath");
    entry.storedName = Json::string(j, "storedName");
    entry.size = Json::int64(j, "size");
    entry.category = Json::member(j, "category").get<CleanCategory>();
    entry.restored = Json::boolean(j, "restored");
    value = std::move(entry);
}

// Only these five fields are written; `missing` and `unrecorded` are not part of the JSON.
void to_json(json& j, const QuarantineSession& value) {
    j = json{{"id", value.id},
             {"createdAt", Json::dateValue(value.createdAt)},
             {"expiresAt", Json::dateValue(value.expiresAt)},
             {"trigger", value.trigger},
             {"entries", value.entries}};
}

// Same pattern as the entry reader: `value` changes only after every field has been read.
void from_json(const json& j, QuarantineSession& value) {
    QuarantineSession session;
    session.id = Json::string(j, "id");
    session.createdAt = Json::date(j, "createdAt");
    session.expiresAt = Json::date(j, "expiresAt");
    session.trigger = Json::member(j, "trigger").get<TriggerSource>();
    session.entries = Json::list<QuarantineEntry>(j, "entries");
    value = std::move(session);
}

} // namespace vz
