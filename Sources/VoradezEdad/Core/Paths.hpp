#pragma once

#include <string>

namespace vz {

namespace AppInfo {
inline constexpr const char* name = "ztv Kelvara";
inline constexpr const char* bundleID = "com.ztv.kelvara";
inline constexpr const char* agentLabel = "com.ztv.kelvara.agent";
} // namespace AppInfo

// Every file and folder the system keeps, derived from the user's home folder.
struct Paths {
    std::string home; // standardised: no ".", "..", empty components or trailing "/"

    Paths() = default;
    explicit Paths(const std::string& home);
    // The current user's home: $HOME when set, else the password database.
    static Paths forCurrentUser();

    std::string library() const;
    std::string lib(const std::string& name) const; // home/Library/name; name may hold several components
    std::string supportDir() const;
    std::string support(const std::string& name) const; // a file or folder in the support folder
    std::string quarantineDir() const;
    std::string stepsDir() const; // the records of removal steps in hand, one file per thread
    std::string configFile() const;
    std::string rulesFile() const;
    std::string lockFile() const;
    std::string auditFile() const;
    std::string logDir() const;
    std::string agentLogFile() const;
    std::string launchAgentPlist() const;
    std::string trashDir() const; // home/.Trash
    std::string legacySupportDir() const;

    // Moves the earlier product's support folder into place when only it exists; never fails.
    void migrateLegacySupportDir() const;
    // Creates the quarantine and log folders; throws Error naming the first folder that cannot be made.
    void ensureSupportDirs() const;

    bool operator==(const Paths&) const = default;
};

} // namespace vz
