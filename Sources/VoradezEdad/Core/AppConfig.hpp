#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// The days a quarantined item is kept: a retention outside them does not read (none would turn the
// quarantine into deletion).
inline constexpr std::int64_t minRetentionDays = 1;
inline constexpr std::int64_t maxRetentionDays = 60;

// The user's settings. Values are never clamped: every use that multiplies one saturates.
struct AppConfig {
    std::int64_t quarantineRetentionDays = 7;
    bool quarantineEverything = false;
    std::map<std::string, Disposal> disposalOverrides; // category key -> disposal
    std::vector<std::string> protectedPaths;
    std::vector<std::string> developerRoots;
    std::int64_t staleProjectDays = 30;
    std::int64_t oldDownloadsDays = 180;
    std::int64_t largeFileMinMB = 500;
    std::int64_t largeFileAgeDays = 120;
    std::int64_t xcodeArchiveAgeDays = 180;
    std::int64_t logAgeDays = 3;
    std::int64_t minItemAgeHours = 1;
    bool hasCompletedOnboarding = false;
    bool queueAdminRemovals = true;

    Disposal disposal(CleanCategory category) const;
    bool operator==(const AppConfig&) const = default;
};

// Whether a protected entry names a place at all: absolute ("/…") or in the home folder ("~", "~/…"). A
// relative path or one written with a variable ("$HOME/…") names nothing the system can find.
bool readsAsProtectedPath(std::string_view entry) noexcept;

// Missing members take their default, and so does a member that is null or does not read (of the wrong
// type, or a retention outside its days), alone: every other member keeps its value. A list keeps the
// elements that read (a protected path reads only as `readsAsProtectedPath` says), and the overrides the
// entries that read. Fails only when `j` is no object.
void to_json(nlohmann::json& j, const AppConfig& value);
void from_json(const nlohmann::json& j, AppConfig& value);
// The same, naming the members that did not read, or not wholly, in `unread` (in the order they are
// written).
AppConfig decodeConfig(const nlohmann::json& j, std::vector<std::string>& unread);

// What loading the settings found, for the one notice the app shows about it.
struct ConfigLoad {
    AppConfig config;
    std::vector<std::string> unreadMembers; // members that did not read, or not wholly (null, a bad element)
    bool damaged = false;                   // the file could not be read at all (or is a link): all defaults
    std::optional<std::string> keptAs;      // where the damaged file was set aside

    bool complete() const noexcept { return !damaged && unreadMembers.empty(); }
    // "" when everything read; otherwise the sentence to show the user once.
    std::string notice() const;
    // "" when everything read; otherwise the one line a removal says when it refuses to run, since
    // settings that did not read may have held protection (a protected path, a quarantine).
    std::string refusal() const;
};

class ConfigStore {
public:
    explicit ConfigStore(Paths paths) : paths_(std::move(paths)) {}
    // Never fails and never moves the file: what loadReporting gives, without setting anything aside.
    AppConfig load() const;
    // The same, saying what did not read. Never moves or writes the file: the agent reads with it, and
    // the file is the app's to set aside when it tells the user.
    ConfigLoad read() const;
    // A member that does not read takes its default alone. A file that cannot be read at all (not
    // JSON, no object, unreadable) is renamed aside with its date before anything can be written over
    // it, and the defaults are used; the load that set it aside says so. Never throws.
    ConfigLoad loadReporting() const;
    // Throws Error; the previous file stays whole on failure. A stored file that did not wholly read is
    // first set aside with its date, never written over unread.
    void save(const AppConfig& config) const;

private:
    Paths paths_;
};

} // namespace vz
