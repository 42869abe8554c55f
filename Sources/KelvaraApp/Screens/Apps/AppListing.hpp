#pragma once

// The texts and orders of the apps screens, apart from their widgets.

#include "KelvaraApp/Model/AppsModel.hpp"
#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Models.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara {

enum class AppSort { size, name, unused };
inline constexpr std::array<AppSort, 3> allAppSorts{AppSort::size, AppSort::name, AppSort::unused};
std::string label(AppSort sort); // "Size", "Name", "Least used"

// The applications the uninstaller offers: never the system's own, those whose name holds `search`
// (as typed, ignoring case; empty keeps all), in a stable order by `sort` over the inventory's order.
std::vector<vz::InstalledApp> listedApps(const std::vector<vz::InstalledApp>& apps, const std::string& search,
                                         AppSort sort);
// "v<version> · App Store · used <relative>", each part only when it exists.
std::string appCaption(const vz::InstalledApp& app, vz::Date now);

// "<installed or ?> → <available> · <source label>".
std::string updateLine(const vz::UpdateInfo& update);

// The plan footer's texts.
std::string selectionLine(std::size_t selected, std::size_t total); // "<selected> of <total> selected"
std::string undoNote(std::int64_t retentionDays); // "Uninstall keeps a <n>-day undo · Exterminate does not"
std::string exterminateMessage(std::size_t count, std::int64_t bytes);

// The result sheet's title: "<app> is gone" or "<app>: <count> items left behind" ("1 item").
std::string resultTitle(const vz::UninstallReport& report);
// An outcome row's lines: the command's title or the path with the home as "~"; the status label.
std::string outcomeTitle(const vz::RemovalOutcome& outcome, const std::string& home);
std::string outcomeDetail(const vz::RemovalOutcome& outcome);
// The line under the sheet's retry button: a retry deletes what it removes.
std::string retryNote();

} // namespace kelvara
