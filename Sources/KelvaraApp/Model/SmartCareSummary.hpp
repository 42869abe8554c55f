#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Scanning/UpdateChecker.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

// What one Smart Care run found; the model holds the last one.
struct SmartCareSummary {
    std::int64_t junkBytes = 0;                      // the total size of junkItems
    std::vector<vz::ScanItem> junkItems;             // safe items of the preselecting categories
    std::vector<vz::PersistenceItem> securityIssues; // background items of medium severity or higher
    // Why the login items could not be read: then no issue among them is not "no threats".
    std::optional<std::string> loginItemsUnread;
    std::vector<vz::UpdateInfo> updates;
    bool updateToolsFound = true; // false: this system has no package tool to ask for updates
    // The update sources the check could not read, with why (AppsModel::updatesUnchecked): while one is
    // here, nothing found is not "up to date".
    std::map<vz::UpdateInfo::Source, std::string> updatesUnchecked;
    // The tool's name of each update source not installed here (AppsModel::updatesNotInstalled): no
    // failure, and no reason to check again.
    std::map<vz::UpdateInfo::Source, std::string> updatesNotInstalled;
    std::optional<vz::MemoryStats> memory;
    std::vector<vz::ProcessInfoRow> heavyProcesses; // the first five heavy ones of the user's, in list order
    // Why the process list could not be read: then no heavy process is not "no runaway apps".
    std::optional<std::string> processesUnread;
    std::int64_t clutterBytes = 0; // large old files and installers
    vz::Date finishedAt{};

    bool operator==(const SmartCareSummary&) const = default;
};

// What a Smart Care run looks at, read from the model once its five checks are over.
struct SmartCareFindings {
    std::vector<vz::ScanItem> junk;    // every item of the preselecting categories, in their order
    std::vector<vz::ScanItem> clutter; // every item of the large-old-files and installer categories
    std::vector<vz::PersistenceItem> persistence;
    std::vector<vz::ProcessInfoRow> processes; // largest first, as the performance check lists them
    std::optional<vz::MemoryStats> memory;
    std::vector<vz::UpdateInfo> updates;
    bool updateToolsFound = true;
    // The user's login: another user's busy process is not this user's to deal with.
    std::string login;
    std::map<vz::UpdateInfo::Source, std::string> updatesUnchecked;
    std::map<vz::UpdateInfo::Source, std::string> updatesNotInstalled;
    std::optional<std::string> loginItemsUnread; // ProtectionModel::loginItemsFailure
    std::optional<std::string> processesUnread;  // ProtectionModel::processesFailure
};

// The summary of those findings, finished at `now` (the safe junk moves into it).
SmartCareSummary summarize(SmartCareFindings findings, vz::Date now);

// A process counts as heavy above 1.5 GB of memory or 80 % of one processor (both strictly).
bool isHeavy(const vz::ProcessInfoRow& process);

// `summary` without the junk that a clean of `handedIn` took away: every item handed in except those the
// report names as failed or as skipped for protection. What stays keeps its place and its size.
// `summary` with `junk` as its junk (a part of the junk it held, in the same order) and its total.
SmartCareSummary withJunk(SmartCareSummary summary, std::vector<vz::ScanItem> junk);

SmartCareSummary withoutCleaned(SmartCareSummary summary, const std::vector<vz::ScanItem>& handedIn,
                                const vz::CleanReport& report);

} // namespace kelvara
