#include "VoradezEdad/Removal/AuditLog.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace vz {

using nlohmann::json;

AuditEntry AuditEntry::make(std::string action, std::string target, std::int64_t size,
                            std::optional<CleanCategory> category, TriggerSource trigger, bool success,
                            std::optional<std::string> message, std::optional<Date> date) {
    AuditEntry entry;
    entry.id = Random::uuid();
    entry.date = date ? *date : std::chrono::system_clock::now();
    entry.action = std::move(action);
    entry.target = std::move(target);
    entry.size = size;
    entry.category = category;
    entry.trigger = std::move(trigger);
    entry.success = success;
    entry.message = std::move(message);
    return entry;
}

void to_json(json& j, const AuditEntry& value) {
    j = json::object();
    j["id"] = value.id;
    j["date"] = Json::dateValue(value.date);
    j["action"] = value.action;
    j["target"] = value.target;
    j["size"] = value.size;
    if (value.category) {
        j["category"] = *value.category;
    }
    j["trigger"] = value.trigger;
    j["success"] = value.success;
    Json::putOptional(j, "message", value.message);
}

void from_json(const json& j, AuditEntry& value) {
    AuditEntry entry;
    const std::string id = Json::string(j, "id");
    const auto uuid = Text::canonicalUUID(id);
    if (!uuid) {
        Json::fail("Attempted to decode UUID from invalid UUID string.");
    }
    entry.id = *uuid;
    entry.date = Json::date(j, "date");
    entry.action = Json::string(j, "action");
    entry.target = Json::string(j, "target");
    entry.size = Json::int64(j, "size");
    if (const json* category = Json::optionalMember(j, "category")) {
        entry.category = category->get<CleanCategory>();
    }
    entry.trigger = Json::member(j, "trigger").get<TriggerSource>();
    entry.success = Json::boolean(j, "success");
    entry.message = Json::optionalString(j, "message");
    value = std::move(entry);
}

AuditLog::AuditLog(const Paths& paths) : path_(paths.auditFile()) {}

void AuditLog::append(const std::vector<AuditEntry>& entries) {
    if (entries.empty()) {
        return;
    }
    std::lock_guard guard(lock_);
    std::string buffer;
    for (const auto& entry : entries) {
        try {
            // A path with stray bytes is logged with them replaced rather than not at all.
            buffer += json(entry).dump(-1, ' ', false, json::error_handler_t::replace);
            buffer += '\n';
        } catch (...) {
            // An entry that cannot be encoded is left out; the rest of the batch is still written.
        }
    }
    if (buffer.empty()) {
        return;
    }
    // A batch that cannot be written is dropped: logging never fails the work it records.
    (void)AtomicFile::append(path_, buffer);
}

std::vector<AuditEntry> AuditLog::recent(std::int64_t limit) const {
    std::vector<AuditEntry> out;
    if (limit <= 0) {
        return out;
    }
    const auto text = AtomicFile::read(path_, AtomicFile::logMaxBytes);
    if (!text || Text::repairUtf8(*text) != *text) {
        return out;
    }
    std::vector<std::string_view> lines;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto line = rest.substr(0, newline);
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (newline == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(newline + 1);
    }
    const std::size_t take =
        static_cast<std::uint64_t>(limit) < lines.size() ? static_cast<std::size_t>(limit) : lines.size();
    for (std::size_t k = 0; k < take; ++k) {
        const auto line = lines[lines.size() - 1 - k];
        const json value = Json::parseBounded(line);
        if (value.is_discarded()) {
            continue;
        }
        try {
            out.push_back(value.get<AuditEntry>());
        } catch (const json::exception&) {
            // A foreign or damaged line; it still used up its place.
        }
    }
    return out;
}

std::int64_t AuditLog::lifetimeFreed() const {
    std::int64_t total = 0;
    for (const auto& entry : recent(std::numeric_limits<std::int64_t>::max())) {
        if (entry.success && (entry.action == "delete" || entry.action == "trash" ||
                              entry.action == "command" || entry.action == "purge")) {
            total = saturatingAdd(total, entry.size);
        }
    }
    return total;
}

} // namespace vz
