/*
 * Turns a clean plan into the cleaning dialog's title, button label, message and two flags. make
 * chooses one message: the offload sentence when offloading, a warning naming the cloud providers
 * when the plan has synced items, and otherwise a sorted summary per disposal with the quarantine
 * restore sentence. The flags come from the plan whichever message is chosen. The plan's items
 * move into the result last, after the title has counted them.
 */
#include "KelvaraApp/Screens/Shared/CleanConfirmation.hpp"

#include "KelvaraApp/Model/Counted.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"

#include <algorithm>
#include <set>

namespace kelvara {

namespace {

const char* const offloadMessage =
    "Local copies are removed. Files stay in the cloud and download again when you open them.";

// Providers go through a set, so each is named once and in sorted order. For example, three synced
// items from providers A, A and B among five selected give "3 of these live in A and B." and "The
// other 2 items are handled normally."
std::string syncedWarning(const std::vector<vz::SyncedItem>& synced, std::size_t selectedCount) {
    // A provider is named after its folder under CloudStorage, so it is shown as a name.
    std::set<std::string> providers;
    for (const auto& entry : synced) {
        providers.insert(vz::Text::nameForDisplay(entry.provider));
    }
    std::string names;
    for (const auto& name : providers) {
        names += (names.empty() ? "" : " and ") + name;
    }
    // Clamped to zero rather than wrapping when the synced list is longer than the selected count.
    const std::size_t others = selectedCount > synced.size() ? selectedCount - synced.size() : 0;
    return std::to_string(synced.size()) + " of these live in " + names + ".\n\n" +
           "Removing them here removes them from every device signed in to that account — " +
           "this is not just a local copy, and undo on this Mac cannot bring them back.\n\n" +
           (others == 1 ? "The other item is handled normally."
                        : "The other " + std::to_string(others) + " items are handled normally.");
}

// How each item will leave: one line per disposal, then the restore sentence when anything is quarantined.
std::string disposalSummary(const std::vector<vz::CleanPlanGroup>& groups, std::int64_t retentionDays) {
    std::vector<std::string> lines;
    bool quarantined = false;
    for (const auto& group : groups) {
        lines.push_back(vz::label(group.disposal) + ": " + counted(group.count, "item", "items") + ", " +
                        vz::ByteFormat::string(group.bytes));
        // Any group whose disposal is quarantine adds the restore sentence, whatever its count.
        quarantined = quarantined || group.disposal == vz::Disposal::quarantine;
    }
    // Sorting the finished lines orders them by disposal label, whatever order the plan's groups
    // came in.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    if (quarantined) {
        text += "\nQuarantined items can be restored for " + std::to_string(retentionDays) + " days.";
    }
    return text;
}

} // namespace

CleanConfirmation CleanConfirmation::make(vz::CleanPlan plan, bool offload, const vz::AppConfig& config) {
    CleanConfirmation c;
    c.title = "Clean " + counted(plan.items.size(), "item", "items") + " (" +
              vz::ByteFormat::string(plan.totalBytes) + ")?";
    // Synced items alone make the dialog destructive. Permanent also holds when an
    // immediate-delete group has at least one item, so a plan with only quarantine groups is
    // neither.
    c.destructive = !plan.synced.empty();
    c.permanent = c.destructive || std::any_of(plan.groups.begin(), plan.groups.end(), [](const auto& group) {
                      return group.disposal == vz::Disposal::deleteNow && group.count > 0;
                  });
    // Offload takes precedence over the synced warning, but destructive and permanent were already
    // set from the plan above.
    if (offload) {
        c.action = "Offload to cloud";
        c.message = offloadMessage;
    } else if (!plan.synced.empty()) {
        c.action = "Delete everywhere";
        c.message = syncedWarning(plan.synced, plan.items.size());
    } else {
        c.action = "Clean";
        c.message = disposalSummary(plan.groups, config.quarantineRetentionDays);
    }
    c.items = std::move(plan.items);
    return c;
}

} // namespace kelvara
