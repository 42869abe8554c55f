/*
 * Builds the apps screen's texts and list order from inventory, update and uninstall-report
 * values, with no widget code. listedApps filters and sorts a copy of the inventory. The caption,
 * update, footer and result functions join fields into fixed English texts, using counted for
 * singular and plural.
 */
#include "KelvaraApp/Screens/Apps/AppListing.hpp"

#include "KelvaraApp/Model/Counted.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <algorithm>

namespace kelvara {

std::string label(AppSort sort) {
    switch (sort) {
    case AppSort::size:
        return "Size";
    case AppSort::name:
        return "Name";
    case AppSort::unused:
        return "Least used";
    }
    // Reached only by a value outside the enum, which gets an empty label.
    return {};
}

std::vector<vz::InstalledApp> listedApps(const std::vector<vz::InstalledApp>& apps, const std::string& search,
                                         AppSort sort) {
    std::vector<vz::InstalledApp> shown;
    for (const auto& app : apps) {
        // Apps marked isApple are dropped before the search is checked.
        if (app.isApple) {
            continue;
        }
        // An empty search keeps every remaining app.
        if (!search.empty() && !vz::Text::localizedCaseInsensitiveContains(app.name, search)) {
            continue;
        }
        shown.push_back(app);
    }
    switch (sort) {
    case AppSort::size:
        // Largest first; the stable sort keeps inventory order among equal sizes.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const auto& a, const auto& b) { return a.size > b.size; });
        break;
    case AppSort::name:
        // Name order is the order the apps arrive in; nothing is sorted here.
        break;
    case AppSort::unused:
        // Never used counts as the earliest date of all.
        std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
            // An app with no date comes before one with a date, and two without dates compare
            // equal and keep their order. Example: [none, March, none, January] becomes [none,
            // none, January, March].
            if (!a.lastUsed || !b.lastUsed) {
                return !a.lastUsed && b.lastUsed;
            }
            return *a.lastUsed < *b.lastUsed;
        });
        break;
    }
    return shown;
}

std::string appCaption(const vz::InstalledApp& app, vz::Date now) {
    std::vector<std::string> parts;
    if (app.version) {
        parts.push_back("v" + *app.version);
    }
    if (app.isAppStore) {
        parts.push_back("App Store");
    }
    if (app.lastUsed) {
        parts.push_back("used " + vz::DateFormat::relative(*app.lastUsed, now));
    }
    std::string caption;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes only between parts, and no parts give an empty caption. Example:
        // version "2.1", not from the App Store, never used gives "v2.1".
        caption += (i == 0 ? "" : " \u00B7 ") + parts[i];
    }
    return caption;
}

std::string updateLine(const vz::UpdateInfo& update) {
    // An unknown installed version shows as "?".
    return update.installed.value_or("?") + " \u2192 " + update.available + " \u00B7 " +
           vz::rawValue(update.source);
}

std::string selectionLine(std::size_t selected, std::size_t total) {
    return std::to_string(selected) + " of " + std::to_string(total) + " selected";
}

std::string undoNote(std::int64_t retentionDays) {
    return "Uninstall keeps a " + std::to_string(retentionDays) + "-day undo \u00B7 Exterminate does not";
}

std::string exterminateMessage(std::size_t count, std::int64_t bytes) {
    // The verb follows the count: 1 gives "1 item (… ) is", any other count "… items (… ) are".
    return counted(count, "item", "items") + " (" + vz::ByteFormat::string(bytes) +
           (count == 1 ? ") is" : ") are") +
           " deleted immediately, installer receipts are forgotten, and protected files are removed "
           "with your password. Nothing goes to quarantine.";
}

std::string resultTitle(const vz::UninstallReport& report) {
    // The title depends only on whether the report lists failures, and on how many.
    const auto failures = report.failures().size();
    const std::string name = vz::Text::nameForDisplay(report.appName);
    if (failures == 0) {
        return name + " is gone";
    }
    return name + ": " + counted(failures, "item", "items") + " left behind";
}

std::string outcomeTitle(const vz::RemovalOutcome& outcome, const std::string& home) {
    // An item with no path is a command, so its title is shown instead.
    const auto path = outcome.item.anyPath();
    if (!path) {
        return vz::Text::nameForDisplay(outcome.item.title); // a command
    }
    return vz::Text::nameForDisplay(vz::PathText::abbreviatingHome(*path, home));
}

std::string outcomeDetail(const vz::RemovalOutcome& outcome) {
    // The status in words; whether the password was asked is not the user's concern here.
    return outcome.status.label();
}

std::string retryNote() {
    return "Retried items are deleted for good, not kept for undo.";
}

} // namespace kelvara
