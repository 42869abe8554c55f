#pragma once

#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// Build intermediates, regenerable Xcode folders and old archives in ~/Library/Developer/Xcode.
class XcodeScanner : public JunkScanner {
public:
    XcodeScanner() = default;
    CleanCategory category() const override { return category_; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

private:
    CleanCategory category_ = CleanCategory::xcode;
};

// Device-support symbols of older OS versions, the simulator caches and simulators whose runtime is gone.
class SimulatorScanner : public JunkScanner {
public:
    SimulatorScanner() = default;
    CleanCategory category() const override { return category_; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

    // Descending order of device-support folder names, digit runs compared by value ("17.0" before "9.3").
    static bool newerVersionFirst(std::string_view a, std::string_view b);

private:
    std::vector<ScanItem> unavailableSimulators(const ScanContext& context) const;
    CleanCategory category_ = CleanCategory::simulators;
};

// Dependency and build folders of projects nobody has touched for `staleProjectDays` days.
class ProjectArtifactsScanner : public JunkScanner {
public:
    struct Rule {
        std::string_view artifact;
        std::string_view marker;
        bool markerInside;
        std::string_view restoreHint;
    };

    ProjectArtifactsScanner() = default;
    CleanCategory category() const override { return category_; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

    static const std::vector<Rule>& rules();
    static const std::set<std::string, std::less<>>& artifactNames();
    static const std::set<std::string, std::less<>>& neverDescend();
    static const std::vector<std::string>& autoRoots();

    // The folders to walk: configured roots (normalised) or the default code folders; existing real
    // folders only, each folder once.
    static std::vector<std::string> roots(const ScanContext& context);
    // The newest date of activity in a project folder: its top-level children (except `excluding`),
    // the first 200 entries of each subfolder but ".git", and the version-control files.
    static std::optional<Date> projectActivity(const std::string& project,
                                               const std::set<std::string, std::less<>>& excluding);

private:
    CleanCategory category_ = CleanCategory::projectArtifacts;
};

// Download caches of package managers and tool chains, from a fixed table of folders.
class PackageCachesScanner : public JunkScanner {
public:
    struct Location {
        std::string_view folder; // relative to the home folder
        std::string_view title;
        Risk risk;
    };

    PackageCachesScanner() = default;
    CleanCategory category() const override { return category_; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

    static const std::vector<Location>& locations();

private:
    CleanCategory category_ = CleanCategory::packageCaches;
};

// What the container engine says it could reclaim, one prune command per kind of data.
class DockerScanner : public JunkScanner {
public:
    DockerScanner() = default;
    CleanCategory category() const override { return category_; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

    // Bytes from a human-readable size such as "1.2GB (45%)"; 0 when it cannot be read.
    static std::int64_t parseSize(std::string_view text);

private:
    CleanCategory category_ = CleanCategory::docker;
};

} // namespace vz
