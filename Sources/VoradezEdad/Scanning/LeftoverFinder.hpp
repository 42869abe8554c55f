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

// An entry the application matches that another installed application names just as specifically: it
// is in neither plan, and is shown beside them.
struct SharedEntry {
    std::string path;
    std::string title;             // the path with the home folder written "~"
    std::vector<std::string> with; // the other applications' names, in inventory order
    bool operator==(const SharedEntry&) const = default;
};

struct Search {
    std::vector<ScanItem> items;     // as `find` returns them
    std::vector<SharedEntry> shared; // in the order found
};

// The bundle item first, then the leftovers of `find`.
std::vector<ScanItem> uninstallPlan(const InstalledApp& app, const Paths& paths, bool deep);
// `uninstallPlan` with the shared entries, found in the same walk.
Search uninstallSearch(const InstalledApp& app, const Paths& paths, bool deep);
// The files the application scattered across the Library folders, each path once, largest first. Apple's
// own applications have none. An entry the rules match belongs to the installed application (read from
// the application folders) that `claim`s it most specifically: one that another application claims more
// specifically is left out, one that another claims just as specifically is shared.
std::vector<ScanItem> find(const InstalledApp& app, const Paths& paths, bool deep);
// `find` with the shared entries.
Search search(const InstalledApp& app, const Paths& paths, bool deep);
// How specifically an application names a folder entry called `name` (suffixes stripped): the length of
// the longer of its identifier and its name standing in it as whole words, 0 when neither does. Words
// are compared folded to lower case, with ".", "-", "_", spaces and a change from lower to upper case
// taken alike as word breaks, so "Widget-Pro" and "widget_pro" stand for "WidgetPro". An identifier of
// fewer than three pieces counts only as the whole name, a name of fewer than 3 characters not at all.
std::size_t claim(const std::string& name, const std::optional<std::string>& bundleID,
                  const std::string& appName);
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
