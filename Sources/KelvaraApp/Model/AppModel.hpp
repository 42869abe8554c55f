#pragma once

#include "KelvaraApp/Model/Operation.hpp"
#include "KelvaraApp/Model/Publish.hpp"
#include "KelvaraApp/Model/ReadOrder.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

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
class ProtectionModel;
class SetupModel;
class ShredderModel;
class SmartCareModel;
class Workspace;

using IdentifierSet = std::set<std::string>;
// The quarantine's sessions as read, newest first. Each is shared and never changed: a reread that finds a
// session's files unchanged keeps the session already held, so lists may hold on to one.
using SessionList = std::vector<std::shared_ptr<const vz::QuarantineSession>>;

// The shared core of the app's models: what every area reads or shows (the settings, the section and the
// toast, the operations in flight, free space and its forecast, the quarantine's sessions, the activity log
// and the administrator queue), the workspace, the one deferred call every wait goes through, and the area
// models it makes and owns (`cleanupModel()`, `appsModel()`, ...). It lives on the main thread and runs
// without any window. Every published value is a property with a NOTIFY signal that fires on every
// assignment; screens read it, some assign it, and all repaint on the signal. Store reads and writes and
// engine work run off the main thread over copies of `paths` and `config`; each asynchronous action returns
// a future that finishes on the main thread after the model published its result, so screens chain on it
// and tests wait for it. An area never calls another: what one changes and others show lives here, and
// what one must hear of another is wired here, in AppModel.cpp.
class AppModel : public QObject {
    Q_OBJECT

    // ---- Settings: every assignment saves, also of an unchanged value ----
    Q_PROPERTY(vz::AppConfig config READ config NOTIFY configChanged)

    // ---- Operations in flight ----
    Q_PROPERTY(kelvara::OperationTable ops READ ops NOTIFY opsChanged)

    // ---- Space and forecast ----
    Q_PROPERTY(std::optional<vz::FS::VolumeSpace> space READ space NOTIFY spaceChanged)
    Q_PROPERTY(std::optional<vz::SpaceForecast> forecast READ forecast NOTIFY forecastChanged)
    Q_PROPERTY(std::vector<vz::SpaceSample> spaceSamples READ spaceSamples NOTIFY spaceSamplesChanged)

    // ---- Navigation and the toast ----
    Q_PROPERTY(kelvara::SidebarItem section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(std::optional<std::string> toast READ toast WRITE setToast NOTIFY toastChanged)

    // ---- The quarantine, the activity log and the administrator queue ----
    Q_PROPERTY(kelvara::SessionList sessions READ sessions NOTIFY sessionsChanged)
    Q_PROPERTY(std::vector<vz::AuditEntry> audit READ audit NOTIFY auditChanged)
    Q_PROPERTY(std::int64_t pendingAdmin READ pendingAdmin NOTIFY pendingAdminChanged)
    Q_PROPERTY(std::int64_t pendingAdminBytes READ pendingAdminBytes NOTIFY pendingAdminBytesChanged)

public:
    // Makes the areas and starts by settling the removal steps a killed process left (no other work of the
    // model runs before that has ended), then reads the settings and the rules, making the support folders
    // and removing the launch definitions of the product's earlier name, all off the main thread (`started()`
    // tells when that is over); then `refreshBasics` and the Shredder's files. Until then `config()` holds
    // the default settings. Saves nothing and starts no timer but a toast's: settings or rules that could
    // not be read are announced once (an unreadable settings file is set aside by then). The agent is
    // expected at `agentFolder`/kelvara-agent.
    explicit AppModel(vz::Paths paths = vz::Paths::forCurrentUser(),
                      std::string agentFolder = QCoreApplication::applicationDirPath().toStdString(),
                      QObject* parent = nullptr);
    ~AppModel() override;

    // Finishes once the stored settings and rules are published (and a store that could not be read is
    // announced). The program opens its windows then, so no action starts on the default settings.
    QFuture<void> started() const { return started_; }

    // ---- Published values ----
    const vz::Paths& paths() const noexcept { return paths_; }

    const vz::AppConfig& config() const noexcept { return config_; }
    // Publishes at once and saves on the thread pool; the future finishes on the main thread once the file
    // holds them (or newer ones). Saves run one at a time, in the order of the changes; when one fails, a
    // toast gives the reason and, once the last change's save is over, the settings shown are the stored
    // ones.
    QFuture<void> setConfig(vz::AppConfig config);

    const OperationTable& ops() const noexcept { return ops_; }

    const std::optional<vz::FS::VolumeSpace>& space() const noexcept { return space_; }
    const std::optional<vz::SpaceForecast>& forecast() const noexcept { return forecast_; }
    const std::vector<vz::SpaceSample>& spaceSamples() const noexcept { return spaceSamples_; }

    SidebarItem section() const noexcept { return section_; }
    // Switches the screen and loads nothing; `open` is the way that also loads.
    void setSection(SidebarItem item);
    const std::optional<std::string>& toast() const noexcept { return toast_; }
    void setToast(std::optional<std::string> text);

    // ---- The quarantine, the activity log and the administrator queue ----
    const SessionList& sessions() const noexcept { return sessions_; }
    const std::vector<vz::AuditEntry>& audit() const noexcept { return audit_; }
    // Whether the read of the activity log stopped at its bound before the oldest lines it was asked for
    // (a huge or damaged log); announced with `auditChanged`.
    bool auditCutShort() const noexcept { return auditCutShort_; }
    std::int64_t pendingAdmin() const noexcept { return pendingAdmin_; }
    std::int64_t pendingAdminBytes() const noexcept { return pendingAdminBytes_; }
    // Quarantine sessions and the newest 300 log entries, read on the thread pool; the future finishes once
    // they are published. One read runs at a time; the refreshes asked for during it share one more read.
    // Only the sessions whose files changed since the last read are read again. Every area that moves files
    // into the quarantine or writes the log calls it.
    QFuture<void> refreshSafety();
    // The administrator queue's counts, at once (the queue is held in memory).
    void refreshAdminQueue();
    // Removes every queued item with one administrator prompt.
    QFuture<void> flushAdminQueue();
    // Forgets the queued items without removing them.
    void discardAdminQueue();

    // ---- Shared refreshes ----
    // Free space and its history and forecast (recording today's sample), the automation area's growth
    // report and agent, the setup area's Full Disk Access, the administrator queue, and the quarantine and
    // activity lists: read off the main thread; the future finishes once every one is published.
    QFuture<void> refreshBasics();
    // Free space alone, at once.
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

    // ---- Removals outside the lists ----
    // Files that left the disk by another road than a clean of a list (an uninstall), or by a clean of
    // one list (`by`): every list drops them and what lies under them (`by` has already), and a scan
    // running now leaves them out of what it found.
    void noteRemoved(const std::vector<std::string>& paths, const QObject* by = nullptr);
    // After an operation that removed files of these categories without a list (Quick Boost, a rule
    // run): what the lists show of them and is no longer on disk leaves every list. The future finishes
    // once the lists have dropped it.
    QFuture<void> noteGone(const std::vector<vz::CleanCategory>& categories);

    // ---- The background agent ----
    // What a switch of the scheduler's launch definition left on disk, and why it failed.
    struct AgentSwitch {
        bool installed = false;
        std::optional<std::string> failure;
    };
    // Installs (`enabled`) or removes the scheduler's launch definition on the thread pool, since launchctl
    // may take seconds to answer; switches run one after another in the order asked. A failed install
    // leaves no definition behind (the switch goes back to off) and is toasted, "Couldn't start the
    // background agent: " and why; then `answered` gets the outcome on the main thread and the future
    // finishes. The automation switch and the setup area's agent step share it.
    QFuture<void> switchAgent(bool enabled, std::function<void(const AgentSwitch&)> answered);

    // Where the agent executable is expected: beside the app's own executable.
    const std::string& agentPath() const noexcept { return agentPath_; }

    // ---- Navigation ----
    // Makes `item` the section at once and, in the next turn of the event loop, starts what its screen
    // shows; the future finishes when that loading is over (in that turn when there is nothing to load).
    QFuture<void> open(SidebarItem item);

    // ---- The areas ----
    // Each area owns its state and actions; the core owns them all and lives as long as they do. The shell
    // hands each screen the one of its area.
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
    // with its own clock.
    using Defer = std::function<void(std::chrono::milliseconds delay, std::function<void()> body)>;
    void setDeferForTesting(Defer defer);
#endif

Q_SIGNALS:
    void configChanged();
    // Fires whenever an operation starts or ends; `busyLabels`, `running` and `runningAny` follow it.
    void opsChanged();
    void spaceChanged();
    void forecastChanged();
    void spaceSamplesChanged();
    void sectionChanged();
    // Fires when a flash sets the text and when a flash's time is up and clears it.
    void toastChanged();
    void sessionsChanged();
    void auditChanged();
    void pendingAdminChanged();
    void pendingAdminBytesChanged();
    // See `noteRemoved`.
    void pathsRemoved(const std::vector<std::string>& paths, const QObject* by);

private:
    // Assigns a published value and announces it: every assignment notifies, equal or not.
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (AppModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // Reads the stores at start-up and publishes them; the future `started()` gives.
    QFuture<void> start();
    // What one area must hear of another, connected once the areas exist.
    void connectAreas();
    // After a settings save (`written` false when a later one overtook it): a failure is shown; the last
    // save's end shows what the file holds.
    void configSaved(const vz::AppConfig& config, const std::optional<std::string>& failure, bool written);
    // What opening a section loads.
    QFuture<void> load(SidebarItem item);
    // The one toast at start-up about settings or rules that could not be read (nothing when both read).
    void announceUnreadStores(const std::string& settings, const std::string& rules);

    const vz::Paths paths_;
    const std::string agentPath_;

    vz::AppConfig config_;
    vz::AppConfig storedConfig_; // what config.json holds, as far as this model knows
    ReadOrder configOrder_;
    std::uint64_t configSavesQueued_ = 0;
    // The settings writes' turn on the thread pool: one at a time, and one overtaken by a later change
    // is left out, so the file never goes back to older settings.
    struct ConfigWrites;
    std::shared_ptr<ConfigWrites> configWrites_;
    std::uint64_t configWritesAsked_ = 0;
    QFuture<void> started_;
    OperationTable ops_;
    std::optional<vz::FS::VolumeSpace> space_;
    std::optional<vz::SpaceForecast> forecast_;
    std::vector<vz::SpaceSample> spaceSamples_;
    ReadOrder spaceOrder_;
    ReadOrder historyOrder_; // the samples and the forecast
    SidebarItem section_ = SidebarItem::smartCare;
    std::optional<std::string> toast_;

    SessionList sessions_;
    // The sessions as last read, with their files' stamps, for the next reread.
    std::shared_ptr<const std::vector<vz::StampedSession>> stampedSessions_;
    std::vector<vz::AuditEntry> audit_;
    bool auditCutShort_ = false;
    // Whether the quarantine and the log are being read, and the refresh asked for meanwhile.
    bool safetyReading_ = false;
    std::shared_ptr<QPromise<void>> safetyAgain_;
    std::int64_t pendingAdmin_ = 0;
    std::int64_t pendingAdminBytes_ = 0;

    // The last agent switch asked for; the next one starts after it.
    QFuture<void> agentSwitches_;

    std::function<void(std::chrono::milliseconds, std::function<void()>)> defer_;
    Workspace* workspace_ = nullptr;

    std::unique_ptr<CleanupModel> cleanupModel_;
    std::unique_ptr<SmartCareModel> smartCareModel_;
    std::unique_ptr<AppsModel> appsModel_;
    std::unique_ptr<ProtectionModel> protectionModel_;
    std::unique_ptr<AutomationModel> automationModel_;
    std::unique_ptr<SetupModel> setupModel_;
    std::unique_ptr<ShredderModel> shredderModel_;
};

} // namespace kelvara
