#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vz::LeftoverFinder {

// Folders searched one level deep: relative to the user's Library, then absolute.
const std::vector<std::string>& userLocations();
const std::vector<std::string>& systemLocations();

// The bundle item first, then the leftovers of `find`.
std::vector<ScanItem> uninstallPlan(const InstalledApp& app, const Paths& paths, bool deep);
// The files the application scattered across the Library folders, each path once, largest first. Apple's
// own applications have none. An entry that another installed application (read from the application
// folders; every bundle but the one at `app.url`) claims is left out: its identifier standing as whole
// pieces of the name ("com.acme.widgetpro", "com.acme.widgetpro.plist") unless this application's own
// identifier claims it more specifically, or its exact name. A second copy of the same application
// claims all the files, so they stay for it.
std::vector<ScanItem> find(const InstalledApp& app, const Paths& paths, bool deep);
// Whether a folder entry called `name` belongs to the application.
bool matches(const std::string& name, const std::optional<std::string>& bundleID, const std::string& appName,
             bool deep);
// `name` without ".plist", ".savedState", ".binarycookies" and ".lockfile", tested in that order.
std::string strippedName(const std::string& name);
// Asks the application to quit and stops the plan's per-user launch agents; failures are ignored.
void prepareForRemoval(const InstalledApp& app, const std::vector<ScanItem>& plan, const Paths& paths);

// The texts of the items.
inline constexpr const char* bundleReason = "The application itself";
std::string supportReason(const std::string& appName);     // "Support file created by <name>"
std::string systemLevelReason(const std::string& appName); // "System-level file installed by <name> (...)"

// The quit request: the identifier travels as the script's argument, never inside its text.
std::vector<std::string> quitArguments(const std::string& bundleID);

// Test seams. CI runs as root, where every folder is writable: `writable` stands in for the write-access
// question (absent: the real one). `systemPrefix` is put in front of every system location (absent: none).
struct TestSeams {
    bool (*writable)(const std::string& path) = nullptr;
    std::optional<std::string> systemPrefix;
};
void setSeamsForTesting(TestSeams seams);

} // namespace vz::LeftoverFinder
