#include "VoradezEdad/Core/Paths.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace vz {

namespace {

// The home folder as an absolute, lexically standardised path. Links are not resolved: the home
// folder is kept as the user's account names it.
std::string standardized(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return PathText::standardize(path);
    }
    // A relative home is taken from the current folder, as a file URL made from it would be.
    std::vector<char> buffer(PATH_MAX);
    const char* cwd = ::getcwd(buffer.data(), buffer.size());
    return PathText::standardize(std::string(cwd ? cwd : "/") + "/" + path);
}

} // namespace

Paths::Paths(const std::string& home) : home(standardized(home)) {}

Paths Paths::forCurrentUser() {
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        return Paths(env);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return Paths(result->pw_dir);
    }
    // An account without any home folder: the root folder, as the platform reports it then.
    return Paths("/");
}

std::string Paths::library() const {
    return FS::join(home, "Library");
}

std::string Paths::lib(const std::string& name) const {
    return FS::join(library(), name);
}

std::string Paths::supportDir() const {
    return lib(std::string("Application Support/") + AppInfo::name);
}

std::string Paths::support(const std::string& name) const {
    return FS::join(supportDir(), name);
}

std::string Paths::quarantineDir() const {
    return support("Quarantine");
}

std::string Paths::configFile() const {
    return support("config.json");
}

std::string Paths::rulesFile() const {
    return support("rules.json");
}

std::string Paths::lockFile() const {
    return support("agent.lock");
}

std::string Paths::auditFile() const {
    return support("audit.jsonl");
}

std::string Paths::logDir() const {
    return lib(std::string("Logs/") + AppInfo::name);
}

std::string Paths::agentLogFile() const {
    return FS::join(logDir(), "agent.log");
}

std::string Paths::launchAgentPlist() const {
    return lib(std::string("LaunchAgents/") + AppInfo::agentLabel + ".plist");
}

std::string Paths::trashDir() const {
    return FS::join(home, ".Trash");
}

std::string Paths::legacySupportDir() const {
    return lib("Application Support/Morvantle");
}

void Paths::migrateLegacySupportDir() const {
    const std::string legacy = legacySupportDir();
    const std::string current = supportDir();
    if (!FS::exists(legacy) || FS::exists(current)) {
        return; // nothing to move, or both exist: nothing is merged and the old folder stays
    }
    // Failures are ignored: both folders stay as they were and the move is tried again next start.
    try {
        AtomicFile::makeDirectories(FS::parentPath(current));
    } catch (...) {
    }
    try {
        FileOps::moveItem(legacy, current); // one rename of the whole folder
    } catch (...) {
    }
}

void Paths::ensureSupportDirs() const {
    migrateLegacySupportDir();
    AtomicFile::makeDirectories(quarantineDir());
    AtomicFile::makeDirectories(logDir());
}

} // namespace vz
