// The Shredder's controls: arming, switching, settings, review decisions, sweeps and restores.
//
// Every settings edit follows one rule: write `shredder.json`, then, while the Shredder is approved and
// enabled, reinstall its launch definition so the agent's watcher starts over with the new settings.

#include "KelvaraApp/Model/ShredderModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Shredder/ShredderEngine.hpp"

#include <QString>

#include <algorithm>
#include <chrono>

namespace kelvara {

namespace {

const char* const sweepLabel = "Shredder sweep";
constexpr double launchctlProbeTimeout = 8;
constexpr std::int64_t shredEventLimit = 200;
constexpr std::int64_t shredStatsDays = 30;

// What an approval found, read on the worker thread while the files are still as the engine left them.
struct Approval {
    std::optional<vz::ShredEvent> event;
    bool fileStillThere = false;
    std::optional<std::string> error;
};

// The dots and blanks around a typed extension go; what is left is compared in lower case.
std::string normalisedExtension(const std::string& text) {
    const auto first = text.find_first_not_of(". ");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(". ");
    return QString::fromStdString(text.substr(first, last - first + 1)).toLower().toStdString();
}

// Reinstalls the Shredder's launch definition, which restarts the watcher; the toast of a failure.
std::optional<std::string> installWatcher(const std::string& agentPath, const vz::Paths& paths) {
    try {
        vz::LaunchAgentManager::installShredder(agentPath, paths);
        return std::nullopt;
    } catch (const std::exception& error) {
        // launchctl's own error output ends in a line break; the toast is one line.
        return "Couldn't start the watcher: " + vz::Text::trim(error.what());
    }
}

std::string approvalToast(const vz::ShredCandidate& candidate, const Approval& outcome,
                          std::int64_t retentionDays) {
    if (outcome.error) {
        return *outcome.error;
    }
    if (outcome.event) {
        // Only a quarantined removal can be undone; a deletion must not promise it.
        return outcome.event->restorable ? "Shredded " + candidate.name() + " — restorable for " +
                                               std::to_string(retentionDays) + " days"
                                         : "Shredded " + candidate.name();
    }
    if (outcome.fileStillThere) {
        return "Kept " + candidate.name() + ": it no longer matches " + candidate.twinName();
    }
    return candidate.name() + " was already gone";
}

// What one reload read from the Shredder's files.
struct ShredderFiles {
    vz::ShredderSettings settings;
    std::vector<vz::ShredEvent> events;
    std::vector<vz::ShredCandidate> review;
    vz::ShredStats stats;
};

std::string sweepToast(const std::vector<vz::ShredEvent>& events) {
    if (events.empty()) {
        return "Nothing to shred right now";
    }
    std::int64_t bytes = 0;
    for (const auto& event : events) {
        bytes = vz::saturatingAdd(bytes, event.size);
    }
    return "Shredded " + std::to_string(events.size()) + " file(s), " + vz::ByteFormat::string(bytes) +
           " back";
}

} // namespace

ShredderModel::ShredderModel(AppModel& core, QObject* parent) : QObject(parent), core_(core) {
    reloadShredder();
}

void ShredderModel::setShredder(vz::ShredderSettings settings) {
    ++settingsEdits_;
    publish(shredder_, std::move(settings), &ShredderModel::shredderChanged);
}

QFuture<void> ShredderModel::refreshShredder() {
    QFuture<void> probed = probeWatcher();
    return andThen(this, reloadShredder(), [probed] { return probed; });
}

QFuture<void> ShredderModel::reloadShredder() {
    const std::uint64_t request = ++reloadsRequested_;
    const std::uint64_t edits = settingsEdits_;
    auto work = [paths = core_.paths()] {
        const vz::ShredHistory history(paths);
        return ShredderFiles{vz::ShredderStore(paths).load(), history.events(shredEventLimit),
                             vz::ShredReviewQueue(paths).all(), history.stats(shredStatsDays)};
    };
    return detached(this, std::move(work), [this, request, edits](ShredderFiles files) {
        if (request < reloadShown_) {
            return;
        }
        reloadShown_ = request;
        // Settings the user edited meanwhile stay: they are saved, or about to be.
        if (edits == settingsEdits_) {
            publish(shredder_, std::move(files.settings), &ShredderModel::shredderChanged);
        }
        publish(shredEvents_, std::move(files.events), &ShredderModel::shredEventsChanged);
        publish(shredReview_, std::move(files.review), &ShredderModel::shredReviewChanged);
        publish(shredStats_, std::move(files.stats), &ShredderModel::shredStatsChanged);
    });
}

QFuture<void> ShredderModel::probeWatcher() {
    const std::uint64_t changes = runningChanges_;
    auto work = [paths = core_.paths()] {
        if (!vz::FS::exists(vz::LaunchAgentManager::shredderPlistURL(paths))) {
            return false;
        }
        const std::string job =
            vz::LaunchAgentManager::domain() + "/" + std::string(vz::AppInfo::agentLabel) + ".shredder";
        // A time-out (-1) or a missing tool (127) counts as not running.
        return vz::Shell::run("launchctl", {"print", job}, launchctlProbeTimeout).status == 0;
    };
    return detached(this, std::move(work), [this, changes](bool loaded) {
        // Arming or switching meanwhile told more recently whether it runs.
        if (changes == runningChanges_) {
            publish(shredderRunning_, loaded, &ShredderModel::shredderRunningChanged);
        }
    });
}

void ShredderModel::publishRunning(bool running) {
    ++runningChanges_;
    publish(shredderRunning_, running, &ShredderModel::shredderRunningChanged);
}

void ShredderModel::saveShredder() {
    try {
        vz::ShredderStore(core_.paths()).save(shredder_);
    } catch (const std::exception&) {
        // Ignored: the edit stays published and the next save writes it.
    }
    if (shredder_.approved && shredder_.enabled) {
        restartShredderWatcher();
    }
}

void ShredderModel::restartShredderWatcher() {
    const auto failure = installWatcher(core_.agentPath(), core_.paths());
    if (failure) {
        core_.flash(*failure);
    }
    publishRunning(!failure);
}

bool ShredderModel::startShredderWatcher() {
    try {
        vz::ShredderStore(core_.paths()).save(shredder_);
    } catch (const std::exception&) {
        // Ignored, as every settings save.
    }
    const auto failure = installWatcher(core_.agentPath(), core_.paths());
    if (failure) {
        core_.flash(*failure);
        publishRunning(false);
    }
    return !failure;
}

void ShredderModel::armShredder() {
    vz::ShredderSettings settings = shredder_;
    settings.approved = true;
    settings.enabled = true;
    setShredder(std::move(settings));
    if (startShredderWatcher()) {
        core_.flash("Shredder armed — duplicates now disappear on arrival");
    }
}

void ShredderModel::setShredderEnabled(bool enabled) {
    vz::ShredderSettings settings = shredder_;
    settings.enabled = enabled;
    setShredder(std::move(settings));
    if (enabled) {
        // Also before approval: the definition does not restart a clean exit, so an unapproved watcher
        // ends once and stays down.
        startShredderWatcher();
        return;
    }
    saveShredder();
    vz::LaunchAgentManager::uninstallShredder(core_.paths());
    publishRunning(false);
    core_.flash("Shredder disarmed");
}

void ShredderModel::keepBoth(const vz::ShredCandidate& candidate) {
    vz::ShredderSettings settings = shredder_;
    if (std::find(settings.ignoredPaths.begin(), settings.ignoredPaths.end(), candidate.path) ==
        settings.ignoredPaths.end()) {
        settings.ignoredPaths.push_back(candidate.path);
    }
    setShredder(std::move(settings));
    saveShredder();
    vz::ShredReviewQueue(core_.paths()).remove(candidate.path);
    // The card goes at once; the reload brings whatever else the agent queued meanwhile.
    std::vector<vz::ShredCandidate> review = shredReview_;
    std::erase_if(review, [&](const vz::ShredCandidate& queued) { return queued.path == candidate.path; });
    publish(shredReview_, std::move(review), &ShredderModel::shredReviewChanged);
    reloadShredder();
    core_.flash("Keeping both copies of " + candidate.name());
}

void ShredderModel::skipExtension(const std::string& text) {
    const std::string extension = normalisedExtension(text);
    if (extension.empty()) {
        return;
    }
    vz::ShredderSettings settings = shredder_;
    if (std::find(settings.skipExtensions.begin(), settings.skipExtensions.end(), extension) ==
        settings.skipExtensions.end()) {
        settings.skipExtensions.push_back(extension);
    }
    setShredder(std::move(settings));
    saveShredder();
    core_.flash("." + extension + " files are now left alone");
}

void ShredderModel::unskipExtension(const std::string& extension) {
    vz::ShredderSettings settings = shredder_;
    std::erase(settings.skipExtensions, extension);
    setShredder(std::move(settings));
    saveShredder();
}

void ShredderModel::addShredderFolder(const std::string& chosenFolder) {
    if (chosenFolder.empty()) {
        return;
    }
    // Only a leading home folder, as a whole path component, becomes "~"; the watcher expands it again.
    const std::string folder = vz::PathText::abbreviatingHome(chosenFolder, core_.paths().home);
    vz::ShredderSettings settings = shredder_;
    if (std::find(settings.folders.begin(), settings.folders.end(), folder) == settings.folders.end()) {
        settings.folders.push_back(folder);
    }
    setShredder(std::move(settings));
    saveShredder();
}

QFuture<void> ShredderModel::approve(const vz::ShredCandidate& candidate) {
    const vz::Paths paths = core_.paths();
    const vz::AppConfig config = core_.config();
    const vz::ShredderSettings settings = shredder_;
    auto work = [paths, config, settings, candidate] {
        Approval outcome;
        try {
            vz::ShredderEngine engine(paths, config, settings);
            outcome.event = engine.shredCandidate(candidate);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        outcome.fileStillThere = vz::FS::exists(candidate.path);
        return outcome;
    };
    return detached(this, std::move(work),
                    [this, candidate, retention = config.quarantineRetentionDays](Approval outcome) {
                        core_.cleanupModel().refreshSafety();
                        core_.flash(approvalToast(candidate, outcome, retention));
                        return reloadShredder();
                    })
        .unwrap();
}

QFuture<void> ShredderModel::shredNow() {
    core_.addOperation(OperationKey::shredderSweep(), sweepLabel);
    const vz::Paths paths = core_.paths();
    const vz::AppConfig config = core_.config();
    const vz::ShredderSettings settings = shredder_;
    auto work = [paths, config, settings]() -> std::vector<vz::ShredEvent> {
        try {
            vz::ShredderEngine engine(paths, config, settings);
            return engine.sweep(std::chrono::system_clock::now());
        } catch (const std::exception&) {
            return {}; // a sweep that cannot start removed nothing
        }
    };
    return detached(this, std::move(work),
                    [this](std::vector<vz::ShredEvent> events) {
                        core_.cleanupModel().refreshSafety();
                        core_.refreshSpace();
                        core_.flash(sweepToast(events));
                        // The sweep is over once its history shows it.
                        return reloadShredder().then(
                            this, [this] { core_.removeOperation(OperationKey::shredderSweep()); });
                    })
        .unwrap();
}

QFuture<void> ShredderModel::restore(const vz::ShredEvent& event) {
    if (!event.quarantineSession) {
        return QtFuture::makeReadyFuture(); // deleted outright: nothing to bring back
    }
    std::string message;
    try {
        const auto failures =
            vz::Cleaner(core_.paths(), core_.config()).restore(*event.quarantineSession, std::nullopt);
        message = failures.empty() ? event.name() + " is back" : failures.front().message;
    } catch (const std::exception& error) {
        message = error.what();
    }
    core_.flash(message);
    QFuture<void> safety = core_.cleanupModel().refreshSafety();
    return andThen(this, reloadShredder(), [safety] { return safety; });
}

} // namespace kelvara
