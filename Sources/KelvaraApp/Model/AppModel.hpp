#pragma once

#include "KelvaraApp/Model/Operation.hpp"
#include "KelvaraApp/Model/Publish.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Model/SmartCareSummary.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/MaintenanceTask.hpp"
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Scanning/UpdateChecker.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPromise>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace kelvara {

class AppsModel;
class AutomationModel;
class CleanupModel;
class PermissionsModel;
class ProtectionModel;
class SetupModel;
class ShredderModel;
class SmartCareModel;
class Workspace;

using CategoryResults = std::map<vz::CleanCategory, vz::CategoryResult>;
using CategorySet = std::set<vz::CleanCategory>;
using IdentifierSet = std::set<std::string>;

// The app's single observable model: everything the screens show, and every engine operation they start.
// It lives on the main thread and runs without any window. Every published value is a property with a
// NOTIFY signal that fires on every assignment; screens read it, some assign it, and all repaint on the
// signal. Engine work runs on the thread pool over copies of `paths` and `config`; each asynchronous
// action returns a future that finishes on the main thread after the model published its result, so
// screens chain on it and tests wait for it.
class AppModel : public QObject {
    Q_OBJECT

    // ---- Settings: every assignment saves, also of an unchanged value ----
    Q_PROPERTY(vz::AppConfig config READ config WRITE setConfig NOTIFY configChanged)

    // ---- Scanning, selection and cleaning ----
    Q_PROPERTY(kelvara::CategoryResults results READ results NOTIFY resultsChanged)
    Q_PROPERTY(kelvara::IdentifierSet selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(
        kelvara::CategorySet scanningCategories READ scanningCategories NOTIFY scanningCategoriesChanged)
    Q_PROPERTY(kelvara::OperationTable ops READ ops NOTIFY opsChanged)
    Q_PROPERTY(double cleanProgress READ cleanProgress NOTIFY cleanProgressChanged)
    Q_PROPERTY(std::string scanStatus READ scanStatus NOTIFY scanStatusChanged)
    Q_PROPERTY(std::optional<vz::CleanCategory> scanStatusCategory READ scanStatusCategory NOTIFY
                   scanStatusCategoryChanged)
    Q_PROPERTY(std::optional<vz::CleanReport> lastReport READ lastReport NOTIFY lastReportChanged)

    // ---- Smart Care and quick boost ----
    Q_PROPERTY(std::optional<kelvara::SmartCareSummary> smartCare READ smartCare WRITE setSmartCare NOTIFY
                   smartCareChanged)
    Q_PROPERTY(bool smartCareRunning READ smartCareRunning NOTIFY smartCareRunningChanged)
    Q_PROPERTY(std::string smartCareStep READ smartCareStep NOTIFY smartCareStepChanged)
    Q_PROPERTY(std::string boostStep READ boostStep NOTIFY boostStepChanged)
    Q_PROPERTY(std::optional<vz::BoostReport> boostReport READ boostReport NOTIFY boostReportChanged)

    // ---- Space and forecast ----
    Q_PROPERTY(std::optional<vz::FS::VolumeSpace> space READ space NOTIFY spaceChanged)
    Q_PROPERTY(std::optional<vz::SpaceForecast> forecast READ forecast NOTIFY forecastChanged)
    Q_PROPERTY(std::vector<vz::SpaceSample> spaceSamples READ spaceSamples NOTIFY spaceSamplesChanged)

    // ---- Applications, uninstall and updates ----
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
    Q_PROPERTY(
        kelvara::IdentifierSet updatesInProgress READ updatesInProgress NOTIFY updatesInProgressChanged)

    // ---- Protection, performance and maintenance ----
    Q_PROPERTY(std::vector<vz::PersistenceItem> persistence READ persistence NOTIFY persistenceChanged)
    Q_PROPERTY(bool persistenceLoading READ persistenceLoading NOTIFY persistenceLoadingChanged)
    Q_PROPERTY(std::vector<vz::ProcessInfoRow> processes READ processes NOTIFY processesChanged)
    Q_PROPERTY(std::optional<vz::MemoryStats> memory READ memory NOTIFY memoryChanged)
    Q_PROPERTY(std::vector<std::string> snapshots READ snapshots NOTIFY snapshotsChanged)
    Q_PROPERTY(std::optional<std::string> runningMaintenanceTask READ runningMaintenanceTask NOTIFY
                   runningMaintenanceTaskChanged)

    // ---- Quarantine and the activity log ----
    Q_PROPERTY(std::vector<vz::QuarantineSession> sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(std::vector<vz::AuditEntry> audit READ audit NOTIFY auditChanged)

    // ---- Navigation and the toast ----
    Q_PROPERTY(kelvara::SidebarItem section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(std::optional<std::string> toast READ toast WRITE setToast NOTIFY toastChanged)

public:
    // Builds the whole state synchronously: settings, support folders, the basics, onboarding and
    // the Shredder. Saves nothing and starts no timer. The agent is expected at `agentFolder`/kelvara-agent.
    explicit AppModel(vz::Paths paths = vz::Paths::forCurrentUser(),
                      std::string agentFolder = QCoreApplication::applicationDirPath().toStdString(),
                      QObject* parent = nullptr);
    ~AppModel() override;

    // ---- Published values ----
    const vz::Paths& paths() const noexcept { return paths_; }

    const vz::AppConfig& config() const noexcept { return config_; }
    void setConfig(vz::AppConfig config);

    const CategoryResults& results() const noexcept { return results_; }
    const IdentifierSet& selected() const noexcept { return selected_; }
    void setSelected(IdentifierSet selected);
    // The selection changes the screens make: tick or untick one item, or a set of them at once.
    void select(const IdentifierSet& ids);
    void deselect(const IdentifierSet& ids);
    const CategorySet& scanningCategories() const noexcept { return scanningCategories_; }
    const OperationTable& ops() const noexcept { return ops_; }
    double cleanProgress() const noexcept { return cleanProgress_; }
    const std::string& scanStatus() const noexcept { return scanStatus_; }
    std::optional<vz::CleanCategory> scanStatusCategory() const noexcept { return scanStatusCategory_; }
    const std::optional<vz::CleanReport>& lastReport() const noexcept { return lastReport_; }

    const std::optional<SmartCareSummary>& smartCare() const noexcept { return smartCare_; }
    void setSmartCare(std::optional<SmartCareSummary> summary);
    bool smartCareRunning() const noexcept { return smartCareRunning_; }
    const std::string& smartCareStep() const noexcept { return smartCareStep_; }
    const std::string& boostStep() const noexcept { return boostStep_; }
    const std::optional<vz::BoostReport>& boostReport() const noexcept { return boostReport_; }

    const std::optional<vz::FS::VolumeSpace>& space() const noexcept { return space_; }
    const std::optional<vz::SpaceForecast>& forecast() const noexcept { return forecast_; }
    const std::vector<vz::SpaceSample>& spaceSamples() const noexcept { return spaceSamples_; }

    const std::vector<vz::InstalledApp>& apps() const noexcept { return apps_; }
    bool appsLoading() const noexcept { return appsLoading_; }
    bool uninstalling() const noexcept { return uninstalling_; }
    const std::string& uninstallStage() const noexcept { return uninstallStage_; }
    const std::optional<vz::UninstallReport>& uninstallReport() const noexcept { return uninstallReport_; }
    void setUninstallReport(std::optional<vz::UninstallReport> report);
    const std::optional<vz::InstalledApp>& lastUninstalledApp() const noexcept { return lastUninstalledApp_; }
    const std::vector<vz::UpdateInfo>& updates() const noexcept { return updates_; }
    bool updatesLoading() const noexcept { return updatesLoading_; }
    // The ids (`UpdateInfo::id()`) of the update commands now running.
    const IdentifierSet& updatesInProgress() const noexcept { return updatesInProgress_; }

    const std::vector<vz::PersistenceItem>& persistence() const noexcept { return persistence_; }
    bool persistenceLoading() const noexcept { return persistenceLoading_; }
    const std::vector<vz::ProcessInfoRow>& processes() const noexcept { return processes_; }
    const std::optional<vz::MemoryStats>& memory() const noexcept { return memory_; }
    const std::vector<std::string>& snapshots() const noexcept { return snapshots_; }
    // The id of the maintenance task now running, if any.
    const std::optional<std::string>& runningMaintenanceTask() const noexcept {
        return runningMaintenanceTask_;
    }

    const std::vector<vz::QuarantineSession>& sessions() const noexcept { return sessions_; }
    const std::vector<vz::AuditEntry>& audit() const noexcept { return audit_; }

    SidebarItem section() const noexcept { return section_; }
    // Switches the screen and loads nothing; `open` is the way that also loads.
    void setSection(SidebarItem item);
    const std::optional<std::string>& toast() const noexcept { return toast_; }
    void setToast(std::optional<std::string> text);

    // ---- Shared refreshes (synchronous, main thread) ----
    // Free space and its history and forecast, the automation area's growth report and agent, the
    // permissions area's Full Disk Access and administrator queue, and the quarantine and activity lists.
    void refreshBasics();
    // Quarantine sessions and the newest 300 log entries.
    void refreshSafety();
    void refreshSpace();

    // ---- Toast and busy operations ----
    // Shows `text` as the toast; 3.5 s later this flash clears it unless another text replaced it.
    void flash(const std::string& text);
    bool running(const OperationKey& key) const;
    // Any operation of this kind; without one, any operation at all.
    bool runningAny(Operation operation) const;
    bool runningAny() const;
    // The labels of the running operations, sorted by plain string comparison.
    std::vector<std::string> busyLabels() const;
    // An area's operation starts or ends; each fires `opsChanged`.
    void addOperation(const OperationKey& key, const std::string& label);
    void removeOperation(const OperationKey& key);
    // Runs `body` on the main thread after `delay` (a single-shot timer unless a test replaced it). Every
    // wait of every area goes through it.
    void after(std::chrono::milliseconds delay, std::function<void()> body);

    // Where the agent executable is expected: beside the app's own executable.
    const std::string& agentPath() const noexcept { return agentPath_; }

    // ---- Navigation ----
    // Makes `item` the section at once and, in the next turn of the event loop, starts what its screen
    // shows; the future finishes when that loading is over (in that turn when there is nothing to load).
    QFuture<void> open(SidebarItem item);

    // ---- Scanning, cleaning and quarantine ----
    // The stored items of the categories, in the order given.
    std::vector<vz::ScanItem> items(const std::vector<vz::CleanCategory>& categories) const;
    // Does nothing when the list is empty or shares a category with a running scan.
    QFuture<void> scan(const std::vector<vz::CleanCategory>& categories, bool autoSelectSafe);
    // Items already handed to a running clean are left out; with nothing left this is the empty clean,
    // which gives an empty report at once.
    QFuture<vz::CleanReport> clean(const std::vector<vz::ScanItem>& items, const vz::TriggerSource& trigger);
    QFuture<void> cleanSelected(const std::vector<vz::CleanCategory>& categories);
    // Restores the entries with these stored names (all when absent); synchronous.
    void restore(const vz::QuarantineSession& session,
                 const std::optional<std::set<std::string>>& entries = std::nullopt);
    // Deletes the session for good and logs it; synchronous, no toast.
    void purge(const vz::QuarantineSession& session);

    // ---- Smart Care and quick boost ----
    QFuture<void> runSmartCare();
    QFuture<void> runBoost();
    QFuture<void> freeMemoryNow();

    // ---- Applications, uninstall and updates ----
    QFuture<void> loadApps();
    QFuture<std::vector<vz::ScanItem>> uninstallPlan(const vz::InstalledApp& app, bool deep);
    QFuture<void> uninstall(const vz::InstalledApp& app, const std::vector<vz::ScanItem>& items,
                            vz::UninstallMode mode);
    QFuture<void> retryFailedUninstall();
    QFuture<void> loadUpdates();
    // At most one run of an update's command at a time: a second call while it runs does nothing.
    QFuture<void> performUpdate(const vz::UpdateInfo& update);

    // ---- Protection, performance and maintenance ----
    QFuture<void> loadPersistence();
    QFuture<void> remove(const vz::PersistenceItem& item);
    QFuture<void> loadPerformance();
    QFuture<void> quit(const vz::ProcessInfoRow& process, bool force);
    // True when the task's command ended with status 0.
    QFuture<bool> runMaintenance(const vz::MaintenanceTask& task);

    // ---- The areas ----
    // Each area owns its state and actions; the core owns them all and lives as long as they do.
    CleanupModel& cleanupModel() noexcept { return *cleanupModel_; }
    const CleanupModel& cleanupModel() const noexcept { return *cleanupModel_; }
    SmartCareModel& smartCareModel() noexcept { return *smartCareModel_; }
    const SmartCareModel& smartCareModel() const noexcept { return *smartCareModel_; }
    AppsModel& appsModel() noexcept { return *appsModel_; }
    const AppsModel& appsModel() const noexcept { return *appsModel_; }
    ProtectionModel& protectionModel() noexcept { return *protectionModel_; }
    const ProtectionModel& protectionModel() const noexcept { return *protectionModel_; }
    AutomationModel& automationModel() noexcept { return *automationModel_; }
    const AutomationModel& automationModel() const noexcept { return *automationModel_; }
    PermissionsModel& permissionsModel() noexcept { return *permissionsModel_; }
    const PermissionsModel& permissionsModel() const noexcept { return *permissionsModel_; }
    SetupModel& setupModel() noexcept { return *setupModel_; }
    const SetupModel& setupModel() const noexcept { return *setupModel_; }
    ShredderModel& shredderModel() noexcept { return *shredderModel_; }
    const ShredderModel& shredderModel() const noexcept { return *shredderModel_; }

    // ---- The desktop ----
    // What the models ask of the desktop (System Settings pages, relaunch) goes through the workspace the
    // program hands in; tests hand in a recording fake. Null until set: such requests then do nothing.
    void setWorkspace(Workspace* workspace) noexcept { workspace_ = workspace; }
    Workspace* workspace() const noexcept { return workspace_; }

#ifdef KELVARA_TEST_SEAMS
    // Test seams. Every wait of the model (toasts, polls, pauses) goes through `Defer`; a test replaces it
    // with its own clock. `Purge` stands in for the quarantine's deletion of a session.
    using Defer = std::function<void(std::chrono::milliseconds delay, std::function<void()> body)>;
    void setDeferForTesting(Defer defer);
    using Purge = std::function<void(const vz::Paths& paths, const std::string& sessionID)>;
    void setPurgeForTesting(Purge purge);
    // Stands in for the leftover finder's removal plan; it runs on a pool thread.
    using PlanProvider = std::function<std::vector<vz::ScanItem>(const vz::InstalledApp& app,
                                                                 const vz::Paths& paths, bool deep)>;
    void setPlanProviderForTesting(PlanProvider provider);
#endif

Q_SIGNALS:
    void configChanged();
    void resultsChanged();
    void selectedChanged();
    void scanningCategoriesChanged();
    // Fires whenever an operation starts or ends; `busyLabels`, `running` and `runningAny` follow it.
    void opsChanged();
    void cleanProgressChanged();
    void scanStatusChanged();
    void scanStatusCategoryChanged();
    void lastReportChanged();
    void smartCareChanged();
    void smartCareRunningChanged();
    void smartCareStepChanged();
    void boostStepChanged();
    void boostReportChanged();
    void spaceChanged();
    void forecastChanged();
    void spaceSamplesChanged();
    void appsChanged();
    void appsLoadingChanged();
    void uninstallingChanged();
    void uninstallStageChanged();
    void uninstallReportChanged();
    void lastUninstalledAppChanged();
    void updatesChanged();
    void updatesLoadingChanged();
    void updatesInProgressChanged();
    void persistenceChanged();
    void persistenceLoadingChanged();
    void processesChanged();
    void memoryChanged();
    void snapshotsChanged();
    void runningMaintenanceTaskChanged();
    void sessionsChanged();
    void auditChanged();
    void sectionChanged();
    // Fires when a flash sets the text and when a flash's time is up and clears it.
    void toastChanged();

private:
    // Assigns a published value and announces it: every assignment notifies, equal or not.
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (AppModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // What opening a section loads.
    QFuture<void> load(SidebarItem item);

    const vz::Paths paths_;
    const std::string agentPath_;

    vz::AppConfig config_;
    CategoryResults results_;
    IdentifierSet selected_;
    CategorySet scanningCategories_;
    OperationTable ops_;
    double cleanProgress_ = 0;
    std::string scanStatus_;
    std::optional<vz::CleanCategory> scanStatusCategory_;
    std::optional<vz::CleanReport> lastReport_;
    std::optional<SmartCareSummary> smartCare_;
    bool smartCareRunning_ = false;
    std::string smartCareStep_;
    std::string boostStep_;
    std::optional<vz::BoostReport> boostReport_;
    std::optional<vz::FS::VolumeSpace> space_;
    std::optional<vz::SpaceForecast> forecast_;
    std::vector<vz::SpaceSample> spaceSamples_;
    std::vector<vz::InstalledApp> apps_;
    bool appsLoading_ = false;
    bool uninstalling_ = false;
    std::string uninstallStage_;
    std::optional<vz::UninstallReport> uninstallReport_;
    std::optional<vz::InstalledApp> lastUninstalledApp_;
    std::optional<vz::UninstallMode> lastUninstallMode_; // the mode a retry of the last uninstall keeps
    std::vector<vz::UpdateInfo> updates_;
    bool updatesLoading_ = false;
    IdentifierSet updatesInProgress_;
    std::vector<vz::PersistenceItem> persistence_;
    bool persistenceLoading_ = false;
    std::vector<vz::ProcessInfoRow> processes_;
    std::optional<vz::MemoryStats> memory_;
    std::vector<std::string> snapshots_;
    std::optional<std::string> runningMaintenanceTask_;
    std::vector<vz::QuarantineSession> sessions_;
    std::vector<vz::AuditEntry> audit_;
    SidebarItem section_ = SidebarItem::smartCare;
    std::optional<std::string> toast_;

    // Ids of the items that running cleans hold, so no item reaches two cleaners at once.
    IdentifierSet cleaningIDs_;

    std::function<void(std::chrono::milliseconds, std::function<void()>)> defer_;
    std::function<void(const vz::Paths&, const std::string&)> purgeSession_;
    std::function<std::vector<vz::ScanItem>(const vz::InstalledApp&, const vz::Paths&, bool)> planProvider_;
    Workspace* workspace_ = nullptr;

    std::unique_ptr<CleanupModel> cleanupModel_;
    std::unique_ptr<SmartCareModel> smartCareModel_;
    std::unique_ptr<AppsModel> appsModel_;
    std::unique_ptr<ProtectionModel> protectionModel_;
    std::unique_ptr<AutomationModel> automationModel_;
    std::unique_ptr<PermissionsModel> permissionsModel_;
    std::unique_ptr<SetupModel> setupModel_;
    std::unique_ptr<ShredderModel> shredderModel_;
};

} // namespace kelvara
