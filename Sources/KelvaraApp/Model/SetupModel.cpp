// Onboarding, the permissions, the Full Disk Access watch and the relaunch after a grant.

#include "KelvaraApp/Model/SetupModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"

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

// The open-ended watch checks every 2 s with no limit on turns; it ends only with a grant or with
// the model.
constexpr std::chrono::milliseconds watchInterval{2000};
constexpr std::chrono::milliseconds thankYouDuration{2500};
// The grant wait is counted in probes: 40 probes 1.5 s apart give the minute the grant step waits
// before giving up.
constexpr std::chrono::milliseconds grantPollInterval{1500};
constexpr int grantPolls = 40;
// After a seen grant the relaunch waits 1.2 s, and the old copy quits 0.4 s after the new one has
// started.
constexpr std::chrono::milliseconds pauseBeforeRelaunch{1200};
constexpr std::chrono::milliseconds quitAfterRelaunch{400};

} // namespace

SetupModel::SetupModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {}

SetupModel::~SetupModel() = default;

void SetupModel::setFullDiskBannerDismissed(bool dismissed) {
    publish(fullDiskBannerDismissed_, dismissed, &SetupModel::fullDiskBannerDismissedChanged);
}

void SetupModel::setShowOnboarding(bool show) {
    publish(showOnboarding_, show, &SetupModel::showOnboardingChanged);
}

void SetupModel::completeOnboarding() {
    vz::AppConfig config = core_.config();
    config.hasCompletedOnboarding = true;
    core_.setConfig(std::move(config));
    setShowOnboarding(false);
}

// The ticket is taken before the probe leaves the main thread; the answer is published only if
// `fullDiskOrder_` still admits it, while the direct reads in `checkPermissions` and both polls
// call `set()` on the same order before they publish.
QFuture<void> SetupModel::refresh() {
    const std::uint64_t ticket = fullDiskOrder_.start();
    return detached(
        this, [paths = core_.paths()] { return checkFullDiskAccess(paths); },
        [this, ticket](bool granted) {
            if (fullDiskOrder_.admit(ticket)) {
                publish(hasFullDiskAccess_, granted, &SetupModel::hasFullDiskAccessChanged);
            }
        });
}

bool SetupModel::checkFullDiskAccess(const vz::Paths& paths) {
    return vz::SystemPermissions::fullDiskAccess(paths) == vz::PermissionState::granted;
}

void SetupModel::setClipboard(std::function<void(const std::string&)> copy) {
    copyText_ = std::move(copy);
}

#ifdef KELVARA_TEST_SEAMS
void SetupModel::setQuitForTesting(std::function<void()> quit) {
    quitApp_ = std::move(quit);
}
#endif

void SetupModel::checkPermissions() {
    // Working on a copy keeps the kinds not recomputed here and publishes the whole table once.
    PermissionTable next = permissions_;
    next[Kind::fullDisk] = vz::SystemPermissions::fullDiskAccess(core_.paths());
    // A plain check only sees whether the agent's definition file exists, so a missing one reads
    // "Off", never "Not granted".
    next[Kind::agent] = vz::FS::exists(core_.paths().launchAgentPlist()) ? State::granted : State::off;
    // What a grant step found out stays: only a kind never asked about reads "Not checked".
    next.try_emplace(Kind::automation, State::unknown);
    next.try_emplace(Kind::notifications, State::unknown);
    next[Kind::adminBatch] = core_.config().queueAdminRemovals ? State::granted : State::off;
    // Read before `next` is moved into `permissions_`.
    const bool fullDisk = next[Kind::fullDisk] == State::granted;
    publish(permissions_, std::move(next), &SetupModel::permissionsChanged);
    fullDiskOrder_.set();
    publish(hasFullDiskAccess_, fullDisk, &SetupModel::hasFullDiskAccessChanged);
    // The administrator queue is refreshed after `adminBatch` has been published from the same
    // settings.
    core_.refreshAdminQueue();
}

void SetupModel::watchFullDiskAccess() {
    // Returns at once if a watch is running, access is already granted or tccutil is absent, so
    // repeated calls never start a second chain of timers.
    if (fullDiskWatching_ || hasFullDiskAccess_ || !fullDiskAccessExists()) {
        return;
    }
    fullDiskWatching_ = true;
    pollFullDiskAccess();
}

void SetupModel::openFullDiskAccessSettings() {
    if (Workspace* workspace = core_.workspace()) {
        workspace->openUrl(QUrl(QString::fromStdString(vz::SystemPermissions::settingsURL(Kind::fullDisk))));
    }
    // The watch starts even when there is no workspace to open the page.
    watchFullDiskAccess();
}

// One turn of the watch: the timer belongs to the model, so the watch ends with it.
void SetupModel::pollFullDiskAccess() {
    // Each turn probes once after the interval and, while not granted, schedules exactly one more
    // turn.
    core_.after(watchInterval, [this] {
        if (vz::SystemPermissions::fullDiskAccess(core_.paths()) != State::granted) {
            pollFullDiskAccess();
            return;
        }
        // On the grant the flag, the fullDisk row and the "just granted" flag are published, and
        // only then is the watch marked over, so a later call may start a new one.
        fullDiskOrder_.set();
        publish(hasFullDiskAccess_, true, &SetupModel::hasFullDiskAccessChanged);
        PermissionTable next = permissions_;
        next[Kind::fullDisk] = State::granted;
        publish(permissions_, std::move(next), &SetupModel::permissionsChanged);
        publish(justGrantedFullDisk_, true, &SetupModel::justGrantedFullDiskChanged);
        fullDiskWatching_ = false;
        // The "just granted" flag falls back to false 2.5 s later.
        core_.after(thankYouDuration, [this] {
            publish(justGrantedFullDisk_, false, &SetupModel::justGrantedFullDiskChanged);
        });
    });
}

QFuture<void> SetupModel::grant(vz::PermissionKind kind) {
    switch (kind) {
    case Kind::fullDisk:
        return grantFullDiskAccess();
    case Kind::automation:
        // The automation request runs off the main thread; a denial also opens the automation pane
        // so the user can change it there.
        return detached(
            this, [] { return vz::SystemPermissions::requestAutomation(); },
            [this](State state) {
                setPermission(Kind::automation, state);
                if (state == State::denied && core_.workspace()) {
                    core_.workspace()->openUrl(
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
    case Kind::agent:
        return core_.switchAgent(true, [this](const AppModel::AgentSwitch& done) {
            Q_EMIT agentInstallAnswered(done.installed);
            // A failed installation reads "Not granted" here, where a plain check says "Off".
            setPermission(Kind::agent, done.installed ? State::granted : State::denied);
        });
    case Kind::adminBatch: {
        vz::AppConfig next = core_.config();
        next.queueAdminRemovals = true;
        // The row reads granted and the toast shows at once; the returned future follows the
        // settings save.
        QFuture<void> saved = core_.setConfig(std::move(next));
        setPermission(Kind::adminBatch, State::granted);
        core_.flash("Protected items will be collected for a single password prompt");
        return saved;
    }
    }
    // Reached only by a kind outside the listed cases.
    return QtFuture::makeReadyFuture();
}

void SetupModel::setPermission(vz::PermissionKind kind, vz::PermissionState state) {
    PermissionTable next = permissions_;
    next[kind] = state;
    publish(permissions_, std::move(next), &SetupModel::permissionsChanged);
}

bool SetupModel::fullDiskAccessExists() {
    // Runs a lookup of tccutil on every call; the answer is not cached.
    return vz::Shell::which("tccutil").has_value();
}

QFuture<void> SetupModel::grantFullDiskAccess() {
    // One grant at a time: a second poll would relaunch the app twice.
    if (fullDiskGranting_) {
        return QtFuture::makeReadyFuture();
    }
    if (!fullDiskAccessExists()) {
        // No System Settings page to open and nothing to wait for.
        setPermission(Kind::fullDisk, State::unknown);
        core_.flash(fullDiskAccessAbsentText);
        return QtFuture::makeReadyFuture();
    }
    // Set only after both early returns, so a missing tool never blocks a later grant.
    fullDiskGranting_ = true;
    // The app's own path goes to the clipboard when one was handed in, and the Finder reveals the
    // program so it can be dragged into the list.
    const QString program = QCoreApplication::applicationFilePath();
    if (copyText_) {
        copyText_(program.toStdString());
    }
    if (Workspace* workspace = core_.workspace()) {
        workspace->reveal({program});
        workspace->openUrl(QUrl(QString::fromStdString(vz::SystemPermissions::settingsURL(Kind::fullDisk))));
    }
    core_.flash("Drag " + std::string(vz::AppInfo::name) +
                " from the Finder window into the list (its path is already copied)");
    // The promise is shared by every pending poll; the returned future finishes when the chain
    // ends, either with a grant and a relaunch or after the last probe.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    pollFullDiskGrant(grantPolls, promise);
    return done;
}

void SetupModel::pollFullDiskGrant(int remaining, std::shared_ptr<QPromise<void>> promise) {
    // The timers belong to the model: when it goes, the last copy of the promise ends the future cancelled.
    core_.after(grantPollInterval, [this, remaining, promise] {
        const State state = vz::SystemPermissions::fullDiskAccess(core_.paths());
        setPermission(Kind::fullDisk, state);
        fullDiskOrder_.set();
        publish(hasFullDiskAccess_, state == State::granted, &SetupModel::hasFullDiskAccessChanged);
        if (state != State::granted) {
            // Starting from 40, turns with 40 down to 2 schedule another; the turn with 1 ends the
            // wait, so at most 40 probes run.
            if (remaining > 1) {
                pollFullDiskGrant(remaining - 1, promise);
            } else {
                // A minute without the grant: the rows keep the last probe, the banner's watch goes on.
                fullDiskGranting_ = false;
                promise->finish();
            }
            return;
        }
        publish(justGrantedFullDisk_, true, &SetupModel::justGrantedFullDiskChanged);
        core_.flash("Full Disk Access granted — relaunching to pick it up");
        // After the pause the relaunch is tried, then the grant flag clears and the future
        // finishes, whether or not the relaunch succeeded.
        core_.after(pauseBeforeRelaunch, [this, promise] {
            relaunch();
            fullDiskGranting_ = false;
            promise->finish();
        });
    });
}

void SetupModel::relaunch() {
    // Quit only once the new copy is on its way; otherwise the app would simply vanish.
    if (core_.workspace() == nullptr || !core_.workspace()->startNewInstance({})) {
        core_.flash("Couldn't relaunch " + std::string(vz::AppInfo::name) +
                    ": quit and open it again to pick up Full Disk Access");
        return;
    }
    // `quitApp_` is `QCoreApplication::quit` unless the test seam replaced it.
    core_.after(quitAfterRelaunch, [this] { quitApp_(); });
}

} // namespace kelvara
