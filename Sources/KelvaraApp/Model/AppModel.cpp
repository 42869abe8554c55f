#include "KelvaraApp/Model/AppModel.hpp"

#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace kelvara {

namespace {

constexpr std::chrono::milliseconds toastDuration{3500};

// What one refresh reads of free space and its history.
struct SpaceReading {
    std::optional<vz::FS::VolumeSpace> space;
    std::vector<vz::SpaceSample> samples;
    std::optional<vz::SpaceForecast> forecast;
};

// Two refreshes under way at once would each read the history, add their sample and write it back, and
// one sample would be lost.
std::mutex historyLock;

SpaceReading readSpace(const vz::Paths& paths) {
    const vz::Date now = std::chrono::system_clock::now();
    SpaceReading found;
    found.space = vz::FS::volumeSpace(paths.home);
    const std::lock_guard guard(historyLock);
    const vz::SpaceHistory history(paths);
    if (found.space) {
        // A sample that could not be stored is not worth a toast on every refresh; it goes to the log.
        if (const auto failure = history.record(*found.space, now)) {
            qWarning("Free-space sample not saved: %s", failure->c_str());
        }
    }
    found.samples = history.samples();
    found.forecast = vz::SpaceHistory::forecast(found.samples, now);
    return found;
}

// What the start-up reads of the settings, with the making of the support folders and the removal of the
// launch definitions left under the product's earlier name, which every later write and load expects done.
vz::ConfigLoad readSettingsAtStart(const vz::Paths& paths) {
    // First of all, what a killed process left in hand is settled; the gate the constructor closed opens
    // when this ends, however it ends.
    struct Opens {
        ~Opens() { vz::StepSettle::release(); }
    } opens;
    vz::StepSettle::atStart(paths);
    vz::ConfigLoad loaded = vz::ConfigStore(paths).loadReporting();
    try {
        paths.ensureSupportDirs();
    } catch (const vz::Error&) {
        // Later writes report or ignore their own failures; start-up goes on.
    }
    vz::LaunchAgentManager::removeLegacyAgents(paths);
    return loaded;
}

} // namespace

struct AppModel::ConfigWrites {
    std::mutex turn;
    std::uint64_t latestDone = 0; // guarded by `turn`
};

AppModel::AppModel(vz::Paths paths, std::string agentFolder, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), agentPath_(std::move(agentFolder) + "/kelvara-agent"),
      configWrites_(std::make_shared<ConfigWrites>()) {
    defer_ = [this](std::chrono::milliseconds delay, std::function<void()> body) {
        QTimer::singleShot(delay, this, std::move(body));
    };
    // This process shows the administrator queue to the user, so the cleaner may defer protected items to
    // it instead of failing them.
    vz::AdminQueue::shared().setShownToUser(true);
    agentSwitches_ = QtFuture::makeReadyFuture();
    cleanupModel_ = std::make_unique<CleanupModel>(*this);
    appsModel_ = std::make_unique<AppsModel>(*this);
    protectionModel_ = std::make_unique<ProtectionModel>(*this);
    smartCareModel_ = std::make_unique<SmartCareModel>(*this); // follows the protection area's list
    automationModel_ = std::make_unique<AutomationModel>(*this);
    setupModel_ = std::make_unique<SetupModel>(*this);
    shredderModel_ = std::make_unique<ShredderModel>(*this);
    connectAreas();
    vz::StepSettle::hold(); // opened by the start's settling, which no other work overtakes
    started_ = start();
}

// The records of this model's steps were kept in its home; a model made after it (a test's next home) keeps
// its own from its start.
AppModel::~AppModel() {
    vz::StepJournal::stopKeeping();
}

QFuture<void> AppModel::start() {
    // Set without the observers: starting up writes nothing back. A file that could not be read is set
    // aside by the load, and the user hears of it once below.
    const std::uint64_t ticket = configOrder_.start();
    auto settingsRead = [this, ticket](vz::ConfigLoad loaded) {
        if (configOrder_.admit(ticket)) {
            storedConfig_ = loaded.config;
            publish(config_, std::move(loaded.config), &AppModel::configChanged);
        }
        setupModel_->setShowOnboarding(!config_.hasCompletedOnboarding);
        // The basics record a space sample in the support folder, made by now.
        refreshBasics();
        return loaded.notice();
    };
    QFuture<std::string> settings = detachedOn(
        startPool(), this, [paths = paths_] { return readSettingsAtStart(paths); }, std::move(settingsRead));
    QFuture<std::string> rules = automationModel_->loadStoredRules();
    auto notices = std::make_shared<std::pair<std::string, std::string>>();
    QFuture<void> settingsNoticed =
        settings.then(this, [notices](const std::string& text) { notices->first = text; });
    QFuture<void> rulesNoticed =
        rules.then(this, [notices](const std::string& text) { notices->second = text; });
    QList<QFuture<void>> both{settingsNoticed, rulesNoticed};
    return QtFuture::whenAll(both.begin(), both.end())
        .then(this, [this, notices](const QList<QFuture<void>>&) {
            announceUnreadStores(notices->first, notices->second);
        });
}

void AppModel::noteRemoved(const std::vector<std::string>& paths, const QObject* by) {
    if (!paths.empty()) {
        Q_EMIT pathsRemoved(paths, by);
    }
}

QFuture<void> AppModel::noteGone(const std::vector<vz::CleanCategory>& categories) {
    // The cleanup area lists these categories; what it finds gone reaches the other lists by path.
    return cleanupModel_->dropGone(categories);
}

QFuture<void> AppModel::switchAgent(bool enabled, std::function<void(const AgentSwitch&)> answered) {
    auto work = [paths = paths_, agentPath = agentPath_, enabled] {
        AgentSwitch done;
        try {
            if (enabled) {
                vz::LaunchAgentManager::install(agentPath, paths);
            } else {
                vz::LaunchAgentManager::uninstall(paths);
            }
        } catch (const std::exception& error) {
            done.failure = error.what();
            // A definition launchd refused runs nothing now and would start at the next login unasked:
            // the switch goes back to off, and what is on disk says so.
            vz::LaunchAgentManager::uninstall(paths);
        }
        done.installed = vz::FS::exists(paths.launchAgentPlist());
        return done;
    };
    auto announce = [this, answered = std::move(answered)](AgentSwitch done) {
        if (done.failure) {
            flash("Couldn't start the background agent: " + *done.failure);
        }
        if (answered) {
            answered(done);
        }
    };
    // One after another: an install and a removal racing on two threads could leave either on disk.
    agentSwitches_ = andThen(this, agentSwitches_, [this, work = std::move(work), announce] {
        return detached(this, work, announce);
    });
    return agentSwitches_;
}

void AppModel::connectAreas() {
    // A restore can put an application back where its folder's date may not tell (a date of whole seconds
    // on some volumes): the apps area loads its lists again the next time they are shown.
    connect(cleanupModel_.get(), &CleanupModel::restored, appsModel_.get(), &AppsModel::markListsOutOfDate);
    // The setup area's agent step installs the agent the automation area switches.
    connect(setupModel_.get(), &SetupModel::agentInstallAnswered, automationModel_.get(),
            &AutomationModel::setAgentInstalled);
}

// ---- Published values ------------------------------------------------------------------------------

QFuture<void> AppModel::setConfig(vz::AppConfig config) {
    configOrder_.set();
    publish(config_, std::move(config), &AppModel::configChanged);
    ++configSavesQueued_;
    const std::uint64_t number = ++configWritesAsked_;
    // Nothing when a later change was saved first: the file already holds newer settings.
    auto write = [writes = configWrites_, number, paths = paths_,
                  config = config_]() -> std::optional<std::optional<std::string>> {
        const std::lock_guard turn(writes->turn);
        if (number < writes->latestDone) {
            return std::nullopt;
        }
        writes->latestDone = number;
        return vz::failureOf([&] { vz::ConfigStore(paths).save(config); });
    };
    auto saved = [this, config = config_](std::optional<std::optional<std::string>> outcome) {
        --configSavesQueued_;
        configSaved(config, outcome.value_or(std::nullopt), outcome.has_value());
    };
    return detached(this, std::move(write), std::move(saved));
}

void AppModel::configSaved(const vz::AppConfig& config, const std::optional<std::string>& failure,
                           bool written) {
    if (failure) {
        flash(std::string("Your settings couldn\u2019t be saved. ") + *failure);
    } else if (written) {
        storedConfig_ = config;
    }
    // The file still holds the settings before the failed change: once no save is left, show those again.
    if (configSavesQueued_ == 0 && !(config_ == storedConfig_)) {
        publish(config_, storedConfig_, &AppModel::configChanged);
    }
}

void AppModel::announceUnreadStores(const std::string& settings, const std::string& rules) {
    std::string text = settings;
    if (!rules.empty()) {
        text += (text.empty() ? "" : " ") + rules;
    }
    if (!text.empty()) {
        flash(text);
    }
}

void AppModel::setSection(SidebarItem item) {
    publish(section_, item, &AppModel::sectionChanged);
}

void AppModel::setToast(std::optional<std::string> text) {
    publish(toast_, std::move(text), &AppModel::toastChanged);
}

// ---- Shared refreshes ------------------------------------------------------------------------------

QFuture<void> AppModel::refreshBasics() {
    const std::uint64_t spaceTicket = spaceOrder_.start();
    const std::uint64_t historyTicket = historyOrder_.start();
    QFuture<void> space = detached(
        this, [paths = paths_] { return readSpace(paths); },
        [this, spaceTicket, historyTicket](SpaceReading found) {
            if (spaceOrder_.admit(spaceTicket)) {
                publish(space_, found.space, &AppModel::spaceChanged);
            }
            if (historyOrder_.admit(historyTicket)) {
                publish(spaceSamples_, std::move(found.samples), &AppModel::spaceSamplesChanged);
                publish(forecast_, found.forecast, &AppModel::forecastChanged);
            }
        });
    refreshAdminQueue();
    QList<QFuture<void>> parts{space, automationModel_->refresh(), setupModel_->refresh(), refreshSafety()};
    return QtFuture::whenAll(parts.begin(), parts.end()).then([](const QList<QFuture<void>>&) {});
}

void AppModel::refreshSpace() {
    spaceOrder_.set();
    publish(space_, vz::FS::volumeSpace(paths_.home), &AppModel::spaceChanged);
}

// ---- Toast and busy operations ---------------------------------------------------------------------

void AppModel::flash(const std::string& text) {
    setToast(text);
    // Each flash has its own timer and clears only its own text; a later, different text outlives it.
    QPointer<AppModel> self(this);
    after(toastDuration, [self, text] {
        if (self && self->toast_ == text) {
            self->setToast(std::nullopt);
        }
    });
}

bool AppModel::running(const OperationKey& key) const {
    return ops_.count(key) > 0;
}

bool AppModel::runningAny(Operation operation) const {
    return std::any_of(ops_.begin(), ops_.end(),
                       [&](const auto& entry) { return entry.first.operation() == operation; });
}

bool AppModel::runningAny() const {
    return !ops_.empty();
}

std::vector<std::string> AppModel::busyLabels() const {
    std::vector<std::string> labels;
    for (const auto& [key, label] : ops_) {
        labels.push_back(label);
    }
    std::sort(labels.begin(), labels.end());
    return labels;
}

void AppModel::addOperation(const OperationKey& key, const std::string& label) {
    ops_[key] = label;
    Q_EMIT opsChanged();
}

void AppModel::removeOperation(const OperationKey& key) {
    ops_.erase(key);
    Q_EMIT opsChanged();
}

void AppModel::after(std::chrono::milliseconds delay, std::function<void()> body) {
    defer_(delay, std::move(body));
}

#ifdef KELVARA_TEST_SEAMS
void AppModel::setDeferForTesting(Defer defer) {
    defer_ = std::move(defer);
}
#endif

} // namespace kelvara
