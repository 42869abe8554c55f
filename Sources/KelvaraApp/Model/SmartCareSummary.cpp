/*
 * Turns what one Smart Care run found into the summary its card shows, and trims that summary
 * later as junk is cleaned or leaves the lists. `summarize` keeps only safe junk, background items
 * of medium severity or higher, and at most five heavy processes of the user's login.
 * `withoutCleaned` and `withJunk` replace the junk list and recompute `junkBytes` from what
 * remains, so the total always matches the list.
 */
#include "KelvaraApp/Model/SmartCareSummary.hpp"

#include "KelvaraApp/Model/CleanOutcome.hpp"

#include "VoradezEdad/Base/Saturating.hpp"

#include <algorithm>
#include <string>

namespace kelvara {
namespace {

// Both limits are strict: a process at exactly 1,500,000,000 bytes, or at exactly 80 % CPU, does
// not count as heavy.
constexpr std::int64_t kHeavyMemoryBytes = 1'500'000'000;
constexpr double kHeavyCPUPercent = 80.0;
constexpr std::size_t kHeavyShown = 5;

} // namespace

bool isHeavy(const vz::ProcessInfoRow& process) {
    return process.memoryBytes > kHeavyMemoryBytes || process.cpu > kHeavyCPUPercent;
}

SmartCareSummary summarize(SmartCareFindings findings, vz::Date now) {
    SmartCareSummary summary;
    summary.junkItems = std::move(findings.junk);
    // The junk is filtered by risk again here, so the summary holds only safe items whatever list
    // the caller passes in.
    std::erase_if(summary.junkItems, [](const vz::ScanItem& item) { return item.risk != vz::Risk::safe; });
    summary.junkBytes = vz::totalSize(summary.junkItems);
    for (const auto& item : findings.persistence) {
        if (item.severity >= vz::Severity::medium) {
            summary.securityIssues.push_back(item);
        }
    }
    summary.loginItemsUnread = std::move(findings.loginItemsUnread);
    summary.processesUnread = std::move(findings.processesUnread);
    summary.updates = findings.updates;
    summary.updateToolsFound = findings.updateToolsFound;
    summary.updatesUnchecked = std::move(findings.updatesUnchecked);
    summary.updatesNotInstalled = std::move(findings.updatesNotInstalled);
    summary.memory = findings.memory;
    for (const auto& process : findings.processes) {
        // Checked before each row, so no more than five are kept and no row is examined after the
        // fifth. For example, with seven heavy rows of the user's, only the first five in list
        // order are kept.
        if (summary.heavyProcesses.size() == kHeavyShown) {
            break;
        }
        if (isHeavy(process) && process.belongsTo(findings.login)) {
            summary.heavyProcesses.push_back(process);
        }
    }
    summary.clutterBytes = vz::totalSize(findings.clutter);
    summary.finishedAt = now;
    return summary;
}

SmartCareSummary withoutCleaned(SmartCareSummary summary, const std::vector<vz::ScanItem>& handedIn,
                                const vz::CleanReport& report) {
    // A failed item is still there, and so is one the cleaner skipped because its path is protected: the
    // card must go on offering both rather than claim they were removed.
    const auto cleaned = removedBy(handedIn, report);
    // `removedBy` gives the ids of what the clean took away; every junk item whose id is among
    // them is erased, and the rest keep their order.
    std::erase_if(summary.junkItems, [&](const vz::ScanItem& item) { return cleaned.count(item.id) > 0; });
    summary.junkBytes = vz::totalSize(summary.junkItems);
    return summary;
}

SmartCareSummary withJunk(SmartCareSummary summary, std::vector<vz::ScanItem> junk) {
    summary.junkItems = std::move(junk);
    summary.junkBytes = vz::totalSize(summary.junkItems);
    return summary;
}

} // namespace kelvara
