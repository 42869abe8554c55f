// Permissions, the Full Disk Access watch and the relaunch after a grant.

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Base/Error.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QUrl>

#include <memory>

namespace kelvara {

namespace {

using Kind = vz::PermissionKind;
using State = vz::PermissionState;

constexpr std::chrono::milliseconds watchInterval{2000};
constexpr std::chrono::milliseconds thankYouDuration{2500};
constexpr std::chrono::milliseconds grantPollInterval{1500};
constexpr int grantPolls = 40;
constexpr std::chrono::milliseconds pauseBeforeRelaunch{1200};
constexpr std::chrono::milliseconds quitAfterRelaunch{400};

} // namespace

void AppModel::setClipboard(std::function<void(const std::string&)> copy) {
    copyText_ = std::move(copy);
}

#ifdef KELVARA_TEST_SEAMS
void AppModel::setQuitForTesting(std::function<void()> quit) {
    quitApp_ = std::move(quit);
}
#endif

void AppModel::checkPermissions() {
    PermissionTable next = permissions_;
    next[Kind::fullDisk] = vz::SystemPermissions::fullDiskAccess(paths_);
    next[Kind::agent] = vz::FS::exists(paths_.launchAgentPlist()) ? State::granted : State::off;
    // What a grant step found out stays: only a kind never asked about reads "Not checked".
    next.try_emplace(Kind::automation, State::unknown);
    next.try_emplace(Kind::notifications, State::unknown);
    next[Kind::adminBatch] = config_.queueAdminRemovals ? State::granted : State::off;
    const bool fullDisk = next[Kind::fullDisk] == State::granted;
    publish(permissions_, std::move(next), &AppModel::permissionsChanged);
    publish(hasFullDiskAccess_, fullDisk, &AppModel::hasFullDiskAccessChanged);
    refreshAdminQueue();
}

void AppModel::watchFullDiskAccess() {
    if (fullDiskWatching_ || hasFullDiskAccess_) {
        return;
    }
    fullDiskWatching_ = true;
    pollFullDiskAccess();
}

// One turn of the watch: the timer belongs to the model, so the watch ends with it.
void AppModel::pollFullDiskAccess() {
    after(watchInterval, [this] {
        if (vz::SystemPermissions::fullDiskAccess(paths_) != State::granted) {
            pollFullDiskAccess();
            return;
        }
        publish(hasFullDiskAccess_, true, &AppModel::hasFullDiskAccessChanged);
        PermissionTable next = permissions_;
        next[Kind::fullDisk] = State::granted;
        publish(permissions_, std::move(next), &AppModel::permissionsChanged);
        publish(justGrantedFullDisk_, true, &AppModel::justGrantedFullDiskChanged);
        fullDiskWatching_ = false;
        after(thankYouDuration,
              [this] { publish(justGrantedFullDisk_, false, &AppModel::justGrantedFullDiskChanged); });
    });
}

QFuture<void> AppModel::grant(vz::PermissionKind kind) {
    switch (kind) {
    case Kind::fullDisk:
        return grantFullDiskAccess();
    case Kind::automation:
        return detached(
            this, [] { return vz::SystemPermissions::requestAutomation(); },
            [this](State state) {
                setPermission(Kind::automation, state);
                if (state == State::denied && workspace_) {
                    workspace_->openUrl(
                        QUrl(QString::fromStdString(vz::SystemPermissions::settingsURL(Kind::automation))));
                }
            });
    case Kind::notifications:
        return detached(
            this,
            [] {
                vz::SystemPermissions::sendTestNotification();
                return true;
            },
            [this](bool) { setPermission(Kind::notifications, State::granted); });
    case Kind::agent: {
        try {
            vz::LaunchAgentManager::install(agentPath_, paths_);
        } catch (const vz::Error& error) {
            flash(error.what());
        }
        const bool installed = vz::FS::exists(paths_.launchAgentPlist());
        setAgentInstalled(installed);
        // A failed installation reads "Not granted" here, where a plain check says "Off".
        setPermission(Kind::agent, installed ? State::granted : State::denied);
        return QtFuture::makeReadyFuture();
    }
    case Kind::adminBatch: {
        vz::AppConfig next = config_;
        next.queueAdminRemovals = true;
        setConfig(std::move(next));
        setPermission(Kind::adminBatch, State::granted);
        flash("Protected items will be collected for a single password prompt");
        return QtFuture::makeReadyFuture();
    }
    }
    return QtFuture::makeReadyFuture();
}

void AppModel::setPermission(vz::PermissionKind kind, vz::PermissionState state) {
    PermissionTable next = permissions_;
    next[kind] = state;
    publish(permissions_, std::move(next), &AppModel::permissionsChanged);
}

QFuture<void> AppModel::grantFullDiskAccess() {
    // One grant at a time: a second poll would relaunch the app twice.
    if (fullDiskGranting_) {
        return QtFuture::makeReadyFuture();
    }
    fullDiskGranting_ = true;
    const QString program = QCoreApplication::applicationFilePath();
    if (copyText_) {
        copyText_(program.toStdString());
    }
    if (workspace_) {
        workspace_->reveal({program});
        workspace_->openUrl(QUrl(QString::fromStdString(vz::SystemPermissions::settingsURL(Kind::fullDisk))));
    }
    flash("Drag " + std::string(vz::AppInfo::name) +
          " from the Finder window into the list (its path is already copied)");
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    pollFullDiskGrant(grantPolls, promise);
    return done;
}

void AppModel::pollFullDiskGrant(int remaining, std::shared_ptr<QPromise<void>> promise) {
    // The timers belong to the model: when it goes, the last copy of the promise ends the future cancelled.
    after(grantPollInterval, [this, remaining, promise] {
        const State state = vz::SystemPermissions::fullDiskAccess(paths_);
        setPermission(Kind::fullDisk, state);
        publish(hasFullDiskAccess_, state == State::granted, &AppModel::hasFullDiskAccessChanged);
        if (state != State::granted) {
            if (remaining > 1) {
                pollFullDiskGrant(remaining - 1, promise);
            } else {
                // A minute without the grant: the rows keep the last probe, the banner's watch goes on.
                fullDiskGranting_ = false;
                promise->finish();
            }
            return;
        }
        publish(justGrantedFullDisk_, true, &AppModel::justGrantedFullDiskChanged);
        flash("Full Disk Access granted — relaunching to pick it up");
        after(pauseBeforeRelaunch, [this, promise] {
            relaunch();
            fullDiskGranting_ = false;
            promise->finish();
        });
    });
}

void AppModel::relaunch() {
    // Quit only once the new copy is on its way; otherwise the app would simply vanish.
    if (!workspace_ || !workspace_->startNewInstance({})) {
        flash("Couldn't relaunch " + std::string(vz::AppInfo::name) +
              ": quit and open it again to pick up Full Disk Access");
        return;
    }
    after(quitAfterRelaunch, [this] { quitApp_(); });
}

} // namespace kelvara
