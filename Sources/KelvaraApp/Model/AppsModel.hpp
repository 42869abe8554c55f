#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"
#include "VoradezEdad/Scanning/UpdateChecker.hpp"

#include <QFuture>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvara {

class AppModel;

// The applications area: the installed applications, the uninstaller's plans and runs, the leftovers of
// applications already deleted, and the updates. It reads the paths, settings and workspace of the shared
// core and reports there (toast, operations in flight, the administrator queue, the quarantine list, free
// space). Its header also carries the records the apps screens show (applications, plans, uninstall
// reports, updates).
class AppsModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(std::vector<vz::InstalledApp> apps READ apps NOTIFY appsChanged)
    Q_PROPERTY(bool appsLoading READ appsLoading NOTIFY appsLoadingChanged)
    Q_PROPERTY(bool uninstalling READ uninstalling NOTIFY uninstallingChanged)
    Q_PROPERTY(std::string uninstallStage READ uninstallStage NOTIFY uninstallStageChanged)
    Q_PROPERTY(std::optional<vz::UninstallReport> uninstallReport READ uninstallReport WRITE
                   setUninstallReport NOTIFY uninstallReportChanged)
    Q_PROPERTY(std::optional<vz::InstalledApp> lastUninstalledApp READ lastUninstalledApp NOTIFY
                   lastUninstalledAppChanged)
    Q_PROPERTY(std::vector<vz::UpdateInfo> updates READ updates NOTIFY updatesChanged)
    Q_PROPERTY(bool updatesLoading READ updatesLoading NOTIFY updatesLoadingChanged)
    Q_PROPERTY(std::set<std::string> updatesInProgress READ updatesInProgress NOTIFY updatesInProgressChanged)

public:
    explicit AppsModel(AppModel& core, QObject* parent = nullptr);
    ~AppsModel() override;

    const std::vector<vz::InstalledApp>& apps() const noexcept { return apps_; }
    bool appsLoading() const noexcept { return appsLoading_; }
    bool uninstalling() const noexcept { return uninstalling_; }
    const std::string& uninstallStage() const noexcept { return uninstallStage_; }
    const std::optional<vz::UninstallReport>& uninstallReport() const noexcept { return uninstallReport_; }
    void setUninstallReport(std::optional<vz::UninstallReport> report);
    const std::optional<vz::InstalledApp>& lastUninstalledApp() const noexcept { return lastUninstalledApp_; }
    const std::vector<vz::UpdateInfo>& updates() const noexcept { return updates_; }
    bool updatesLoading() const noexcept { return updatesLoading_; }
    // Whether the last check found a package tool to ask (Homebrew, mas, softwareupdate); false on a
    // system that has none, where no update can be known but those of application feeds. Announced with
    // `updatesChanged`.
    bool updateToolsFound() const noexcept { return updateToolsFound_; }
    // The ids of the rows the last check could not refresh: their source's tool failed, so they are the
    // last state known, kept rather than dropped (a dropped row would read as updated). Announced with
    // `updatesChanged`.
    const std::set<std::string>& updatesNotRefreshed() const noexcept { return updatesNotRefreshed_; }
    // Why each source the last check could not read, or read only in part (some update feeds), by source;
    // empty when every installed source answered, the one case where "up to date" may be said. A source
    // whose tool is not installed is not here but in `updatesNotInstalled`: checking again cannot help it.
    // Announced with `updatesChanged`.
    const std::map<vz::UpdateInfo::Source, std::string>& updatesUnchecked() const noexcept {
        return updatesUnchecked_;
    }
    // The tool's name ("mas") for each source whose tool the last check found missing; its rows are gone
    // with it. Announced with `updatesChanged`.
    const std::map<vz::UpdateInfo::Source, std::string>& updatesNotInstalled() const noexcept {
        return updatesNotInstalled_;
    }
    // Whether a check has finished since the start; before, an empty list says nothing.
    bool updatesChecked() const noexcept { return updatesStamp_.has_value(); }
    // The ids (`UpdateInfo::id()`) of the update commands now running.
    const std::set<std::string>& updatesInProgress() const noexcept { return updatesInProgress_; }

    QFuture<void> loadApps();
    // What showing the Uninstaller loads: the list when it is empty, was marked out of date (a restore
    // from the quarantine) or the application folders changed since it was loaded (their modification
    // dates, read on the thread pool); otherwise nothing.
    QFuture<void> loadAppsIfStale();
    // The removal plan (the bundle first) and, beside it, the entries another installed application names
    // just as specifically: those are shared, never planned.
    QFuture<vz::LeftoverFinder::Search> uninstallPlan(const vz::InstalledApp& app, bool deep);
    QFuture<void> uninstall(const vz::InstalledApp& app, const std::vector<vz::ScanItem>& items,
                            vz::UninstallMode mode);
    QFuture<void> retryFailedUninstall();
    QFuture<void> loadUpdates();
    // The same for the Updater's list, which an uninstall also leaves out of date.
    QFuture<void> loadUpdatesIfStale();
    // At most one run of an update's command at a time: a second call while it runs does nothing.
    QFuture<void> performUpdate(const vz::UpdateInfo& update);
    // Both lists load again the next time they are shown (a restore may have put an application back).
    void markListsOutOfDate();

    // The support files of applications already deleted: scanned, ticked and removed here, apart from the
    // cleanup area's lists.
    ScanResults& leftovers() noexcept { return leftovers_; }
    const ScanResults& leftovers() const noexcept { return leftovers_; }

#ifdef KELVARA_TEST_SEAMS
    // Stands in for the leftover finder's removal plan; it runs on a pool thread.
    using PlanProvider = std::function<std::vector<vz::ScanItem>(const vz::InstalledApp& app,
                                                                 const vz::Paths& paths, bool deep)>;
    void setPlanProviderForTesting(PlanProvider provider);
#endif

Q_SIGNALS:
    void appsChanged();
    void appsLoadingChanged();
    void uninstallingChanged();
    void uninstallStageChanged();
    void uninstallReportChanged();
    void lastUninstalledAppChanged();
    void updatesChanged();
    void updatesLoadingChanged();
    void updatesInProgressChanged();

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (AppsModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // The application folders with their modification dates, as they stood when a list was loaded.
    using FolderStamp = std::vector<std::pair<std::string, std::optional<vz::Date>>>;
    static FolderStamp folderStamp(const vz::Paths& paths);
    // Nothing while loading; `reload` when `stale` or never loaded; else `reload` only when the folders'
    // dates differ from those `loaded` with the list.
    QFuture<void> loadIfStale(bool loading, bool stale, const std::optional<FolderStamp>& loaded,
                              QFuture<void> (AppsModel::*reload)());

    AppModel& core_;
    std::vector<vz::InstalledApp> apps_;
    bool appsLoading_ = false;
    bool uninstalling_ = false;
    std::string uninstallStage_;
    std::optional<vz::UninstallReport> uninstallReport_;
    std::optional<vz::InstalledApp> lastUninstalledApp_;
    std::optional<vz::UninstallMode> lastUninstallMode_; // the mode a retry of the last uninstall keeps
    std::vector<vz::UpdateInfo> updates_;
    bool updatesLoading_ = false;
    bool updateToolsFound_ = true; // until a check says otherwise
    bool appsStale_ = false;       // a restore may have put an application back
    bool updatesStale_ = false;    // an uninstall or a restore changed what is installed
    std::optional<FolderStamp> appsStamp_;
    std::optional<FolderStamp> updatesStamp_;
    std::set<std::string> updatesInProgress_;
    std::set<std::string> updatesNotRefreshed_;
    std::map<vz::UpdateInfo::Source, std::string> updatesUnchecked_;
    std::map<vz::UpdateInfo::Source, std::string> updatesNotInstalled_;
    std::function<std::vector<vz::ScanItem>(const vz::InstalledApp&, const vz::Paths&, bool)> planProvider_;
    ScanResults leftovers_;
};

} // namespace kelvara
