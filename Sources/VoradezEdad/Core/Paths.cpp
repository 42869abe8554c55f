#include "VoradezEdad/Core/Paths.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

std::string Paths::stepsDir() const {
    return support("Steps");
}

std::string Paths::configFile() const {
    return support(SupportNames::config);
}

std::string Paths::rulesFile() const {
    return support(SupportNames::rules);
}

std::string Paths::lockFile() const {
    return support(SupportNames::lock);
}

std::string Paths::auditFile() const {
    return support(SupportNames::audit);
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
    const std::string legacy = PathText::lastComponent(legacySupportDir());
    // Failures are ignored: both folders stay as they were and the move is tried again next start.
    try {
        // Both folders are in "Application Support" as the verified road reaches it; the old one is
        // renamed in that very folder, in one step that never replaces the new one when both exist
        // (nothing is merged then, and the old folder stays).
        const VerifiedFolder parent =
            SupportFolder::openFromHome(*this, "Library/Application Support", false);
        struct stat info {};
        // The move is a change like any write: none in a home of another user's.
        if (::fstatat(parent.descriptor(), legacy.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode) && !SupportFolder::foreignHome(*this) &&
            ::renameat2(parent.descriptor(), legacy.c_str(), parent.descriptor(), AppInfo::name,
                        RENAME_NOREPLACE) == 0) {
            // The earlier product kept it open to everyone; from now on it is the user's alone.
            (void)SupportFolder::makePrivate(SupportFolder::open(*this, false));
        }
    } catch (const Error&) {
    }
}

void Paths::ensureSupportDirs() const {
    migrateLegacySupportDir();
    (void)SupportFolder::open(*this, "Quarantine", true);
    (void)SupportFolder::openLogs(*this, true);
}

} // namespace vz
