#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vz {

// One installed application bundle.
struct InstalledApp {
    std::string name;
    std::optional<std::string> bundleID; // "CFBundleIdentifier" as written, case kept
    std::optional<std::string> version;  // marketing version, else build version
    std::string url;                     // the bundle's path as found: root and entry names, links kept
    std::int64_t size = 0;               // 0 when sizes were not asked for
    std::optional<Date> lastUsed;
    bool isAppStore = false;
    bool isApple = false;
    std::optional<std::string> sparkleFeed; // "SUFeedURL", unchanged

    const std::string& id() const noexcept { return url; }
    // The first two non-empty pieces of the bundle identifier ("com.Example"); absent with fewer.
    std::optional<std::string> teamOrVendorPrefix() const;

    bool operator==(const InstalledApp&) const = default;
};

// The entries of an information dictionary: the text of each text value; other value types are there
// without a text.
using InfoDictionary = std::map<std::string, std::optional<std::string>>;

namespace AppInventory {

// "/Applications", then the home folder's "Applications".
std::vector<std::string> roots(const Paths& paths);
// Every bundle in the roots and their direct subfolders, sorted by name (the user's locale, ignoring
// case; equal names in no fixed order). Blocks until done; never fails.
std::vector<InstalledApp> scan(const Paths& paths, bool computeSizes);
// The bundle's "Contents/Info.plist" (XML or binary); absent when it cannot be read or parsed or is no
// dictionary.
std::optional<InfoDictionary> readInfo(const std::string& bundlePath);
// The identifiers of everything `scan` finds and of the system's own application folders, case kept.
std::set<std::string> installedBundleIDs(const Paths& paths);

// Test seam: the machine-wide folders read instead of "/Applications" and of the system's application
// folders. Absent restores the real ones.
struct Folders {
    std::string machineApplications;
    std::vector<std::string> systemApplications;
};
void setFoldersForTesting(std::optional<Folders> folders);

} // namespace AppInventory

} // namespace vz

template <>
struct std::hash<vz::InstalledApp> {
    std::size_t operator()(const vz::InstalledApp& app) const noexcept;
};
