#pragma once

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// launchctl refused to load a definition. The domain is the product's name, the status launchctl's exit
// status, and what() says why in words (Shell::failureReason), such as "launchctl is not on this system"
// or "launchctl said “Bootstrap failed: 5: Input/output error”".
class LaunchctlError : public Error {
public:
    LaunchctlError(const Shell::Result& result, const std::string& home);

    std::string domain() const { return AppInfo::name; }
    int status() const noexcept { return status_; }

private:
    int status_ = 0;
};

// Writes, loads and removes the two per-user launch definitions that start the agent: the scheduler
// (one pass every 900 seconds and at login) and the Shredder's watch. Everything runs on the caller's
// thread; each launchctl run may block it for up to 10 seconds.
namespace LaunchAgentManager {

inline constexpr std::int64_t schedulerIntervalSeconds = 900;
inline constexpr double launchctlTimeout = 10;

// The scheduler's definition as a dictionary (strings, integers, booleans, arrays).
nlohmann::json plist(const std::string& agentPath, const Paths& paths, std::int64_t intervalSeconds);
// The Shredder's definition.
nlohmann::json shredderPlist(const std::string& agentPath, const Paths& paths);
// The dictionary as an XML property list. Throws Error when it holds something a property list cannot.
std::string xml(const nlohmann::json& dictionary);

std::string shredderPlistURL(const Paths& paths);
std::string schedulerLogFile(const Paths& paths);
std::string shredderLogFile(const Paths& paths);
// The current user's GUI domain, "gui/<uid>".
std::string domain();

// Writes the definition and (re)loads it: a loaded copy is booted out first, so a running agent restarts
// with the new definition. Throws Error (LaunchctlError when the load is refused); a refused load leaves
// the new file on disk.
void install(const std::string& agentPath, const Paths& paths);
void installShredder(const std::string& agentPath, const Paths& paths);
// The "ProgramArguments" texts of a definition file (XML or binary property list); an empty array gives an
// empty list. Absent when the file is missing, unreadable or larger than a definition can sensibly be, is
// not a dictionary, lacks the key, or holds anything but texts there.
std::optional<std::vector<std::string>> programArguments(const std::string& plistPath);
// Unloads the job and deletes its file; reports nothing.
void uninstall(const Paths& paths);
void uninstallShredder(const Paths& paths);
// Unloads and deletes the definitions left under the product's earlier name, where they exist.
void removeLegacyAgents(const Paths& paths);

} // namespace LaunchAgentManager

} // namespace vz
