#include "KelvaraApp/Model/AppModel.hpp"

#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/PermissionsModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"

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
        history.record(*found.space, now);
    }
    found.samples = history.samples();
    found.forecast = vz::SpaceHistory::forecast(found.samples, now);
    return found;
}

} // namespace

AppModel::AppModel(vz::Paths paths, std::string agentFolder, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), agentPath_(std::move(agentFolder) + "/kelvara-agent") {
    defer_ = [this](std::chrono::milliseconds delay, std::function<void()> body) {
        QTimer::singleShot(delay, this, std::move(body));
    };

    // Set without the observers: starting up writes nothing back. A file that could not be read is set
    // aside by the load, and the user hears of it once below.
    const vz::ConfigLoad loaded = vz::ConfigStore(paths_).loadReporting();
    config_ = loaded.config;
    try {
        paths_.ensureSupportDirs();
    } catch (const vz::Error&) {
        // Later writes report or ignore their own failures; start-up goes on.
    }
    vz::LaunchAgentManager::removeLegacyAgents(paths_);
    // This process shows the administrator queue to the user, so the cleaner may defer protected items to
    // it instead of failing them.
    vz::AdminQueue::shared().setShownToUser(true);
    // The areas before the first refresh, which reaches into several of them.
    cleanupModel_ = std::make_unique<CleanupModel>(*this);
    appsModel_ = std::make_unique<AppsModel>(*this);
    protectionModel_ = std::make_unique<ProtectionModel>(*this);
    smartCareModel_ = std::make_unique<SmartCareModel>(*this); // follows the protection area's list
    automationModel_ = std::make_unique<AutomationModel>(*this);
    permissionsModel_ = std::make_unique<PermissionsModel>(*this);
    setupModel_ = std::make_unique<SetupModel>(*this);
    refreshBasics();
    shredderModel_ = std::make_unique<ShredderModel>(*this);
    announceUnreadStores(loaded.notice(), automationModel_->loadNotice());
}

AppModel::~AppModel() = default;

// ---- Published values ------------------------------------------------------------------------------

void AppModel::setConfig(vz::AppConfig config) {
    vz::AppConfig stored = config_;
    publish(config_, std::move(config), &AppModel::configChanged);
    try {
        vz::ConfigStore(paths_).save(config_);
    } catch (const vz::Error& error) {
        // The file still holds the settings before this change: say why, and show those again.
        flash(std::string("Your settings couldn\u2019t be saved. ") + error.what());
        publish(config_, std::move(stored), &AppModel::configChanged);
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
    QList<QFuture<void>> parts{space, automationModel_->refresh(), permissionsModel_->refresh(),
                               cleanupModel().refreshSafety()};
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
