#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "KelvaraApp/Model/ReadOrder.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/Permissions.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPromise>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace kelvara {

class AppModel;

using PermissionTable = std::map<vz::PermissionKind, vz::PermissionState>;

// The setup area: onboarding, Full Disk Access and the other grants, their watch and the relaunch after the
// Full Disk Access grant. It reads the paths, settings, agent and workspace of the shared core and reports
// there (toast, the settings); the administrator queue it explains is the core's.
class SetupModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess NOTIFY hasFullDiskAccessChanged)
    Q_PROPERTY(kelvara::PermissionTable permissions READ permissions NOTIFY permissionsChanged)
    Q_PROPERTY(bool fullDiskBannerDismissed READ fullDiskBannerDismissed WRITE setFullDiskBannerDismissed
                   NOTIFY fullDiskBannerDismissedChanged)
    Q_PROPERTY(bool justGrantedFullDisk READ justGrantedFullDisk NOTIFY justGrantedFullDiskChanged)
    Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY showOnboardingChanged)

public:
    explicit SetupModel(AppModel& core, QObject* parent = nullptr);
    ~SetupModel() override;

    bool hasFullDiskAccess() const noexcept { return hasFullDiskAccess_; }
    // Whether this system has Full Disk Access at all: its privacy tool (tccutil) is there. Where it is
    // not, granting it says so instead of sending the user to System Settings and waiting.
    static bool fullDiskAccessExists();
    // What the app says of Full Disk Access where the system has none.
    static constexpr const char* fullDiskAccessAbsentText = "Full Disk Access does not exist on this system";
    const PermissionTable& permissions() const noexcept { return permissions_; }
    bool fullDiskBannerDismissed() const noexcept { return fullDiskBannerDismissed_; }
    void setFullDiskBannerDismissed(bool dismissed);
    bool justGrantedFullDisk() const noexcept { return justGrantedFullDisk_; }

    // Whether the first-run sheet is asked for: the core sets it once the settings are read, while they say
    // onboarding was never completed.
    bool showOnboarding() const noexcept { return showOnboarding_; }
    void setShowOnboarding(bool show);
    // The first-run sheet's last step: the settings remember it (and are saved), and the sheet is no
    // longer asked for.
    void completeOnboarding();

    // Full Disk Access probed off the main thread; the future finishes once the probe's answer is published
    // (the core's `refreshBasics` calls it).
    QFuture<void> refresh();

    // The quick probe: the privacy database under the home folder is readable.
    static bool checkFullDiskAccess(const vz::Paths& paths);
    // Recomputes `permissions` and `hasFullDiskAccess`, then the core's administrator queue counters.
    void checkPermissions();
    // Polls for the Full Disk Access grant until it comes; a second call while one polls does nothing.
    void watchFullDiskAccess();
    // Opens the Full Disk Access pane of the system settings and watches for the grant. Where no such pane
    // exists the link fails quietly; the watch still sees a later grant.
    void openFullDiskAccessSettings();
    QFuture<void> grant(vz::PermissionKind kind);
    // Puts plain text on the clipboard; the shell hands in the real one.
    void setClipboard(std::function<void(const std::string&)> copy);

#ifdef KELVARA_TEST_SEAMS
    // Stands in for quitting the application after a relaunch.
    void setQuitForTesting(std::function<void()> quit);
#endif

Q_SIGNALS:
    void hasFullDiskAccessChanged();
    void permissionsChanged();
    void fullDiskBannerDismissedChanged();
    void justGrantedFullDiskChanged();
    void showOnboardingChanged();
    // Follows the agent step: whether the agent's definition is on disk now.
    void agentInstallAnswered(bool installed);

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (SetupModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    void relaunch();
    // The watch's next poll, the Full Disk Access grant and its polls, one kind's new state.
    void pollFullDiskAccess();
    QFuture<void> grantFullDiskAccess();
    void pollFullDiskGrant(int remaining, std::shared_ptr<QPromise<void>> promise);
    void setPermission(vz::PermissionKind kind, vz::PermissionState state);

    AppModel& core_;
    bool hasFullDiskAccess_ = false;
    ReadOrder fullDiskOrder_;
    PermissionTable permissions_;
    bool fullDiskBannerDismissed_ = false;
    bool justGrantedFullDisk_ = false;
    bool showOnboarding_ = false;
    bool fullDiskWatching_ = false; // a Full Disk Access poll is under way
    bool fullDiskGranting_ = false; // the Full Disk Access grant polls, and may relaunch the app
    std::function<void(const std::string&)> copyText_;
    std::function<void()> quitApp_ = [] {
        QCoreApplication::quit();
    };
};

} // namespace kelvara
