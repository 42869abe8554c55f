// The Shredder's controls: arming, switching, settings, review decisions, sweeps and restores.
//
// Every settings edit follows one rule: write `shredder.json`, then, while the Shredder is approved and
// enabled, reinstall its launch definition so the agent's watcher starts over with the new settings.

#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Model/Counted.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Shredder/ShredStatsTally.hpp"
#include "VoradezEdad/Shredder/ShredderEngine.hpp"

#include <QString>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace kelvara {

struct ShredderModel::Writes {
    std::mutex turn;
    std::uint64_t latestDone = 0; // guarded by `turn`
};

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
        // launchctl's failure comes in words already (a missing tool, a refusal, what it said); the toast
        // is one line whatever else failed.
        return "Couldn't start the watcher: " + vz::Text::trim(error.what());
    }
}

std::string approvalToast(const vz::ShredCandidate& candidate, const Approval& outcome,
                          std::int64_t retentionDays) {
    if (outcome.error) {
        return *outcome.error;
    }
    const std::string name = vz::Text::nameForDisplay(candidate.name());
    if (outcome.event) {
        // Only a quarantined removal can be undone; a deletion must not promise it.
        return outcome.event->restorable
                   ? "Shredded " + name + " — restorable for " + std::to_string(retentionDays) + " days"
                   : "Shredded " + name;
    }
    if (outcome.fileStillThere) {
        return "Kept " + name + ": it no longer matches " + vz::Text::nameForDisplay(candidate.twinName());
    }
    return name + " was already gone";
}

// What one reload read from the Shredder's files.
struct ShredderFiles {
    vz::ShredderSettings settings;
    std::vector<vz::ShredEvent> events;
    std::vector<vz::ShredCandidate> review;
    vz::ShredStats stats;
};

std::string sweepToast(const vz::ShredSweep& sweep) {
    std::vector<std::string> parts;
    if (!sweep.events.empty()) {
        std::int64_t bytes = 0;
        for (const auto& event : sweep.events) {
            bytes = vz::saturatingAdd(bytes, event.size);
        }
        parts.push_back("Shredded " + counted(sweep.events.size(), "file", "files") + ", " +
                        vz::ByteFormat::string(bytes) + " back");
    }
    // A sweep that left files or could not record one never reads as a success.
    if (!sweep.failures.empty()) {
        parts.push_back(counted(sweep.failures.size(), "file", "files") + " couldn\u2019t be shredded: " +
                        vz::Text::nameForDisplay(vz::FS::lastComponent(sweep.failures.front().path)) + ": " +
                        sweep.failures.front().message);
    }
    if (sweep.historyError) {
        parts.push_back(*sweep.historyError);
    }
    return parts.empty() ? "Nothing to shred right now" : vz::Text::joined(parts, "; ");
}

} // namespace

ShredderModel::ShredderModel(AppModel& core, QObject* parent)
    : QObject(parent), core_(core), writes_(std::make_shared<Writes>()),
      tally_(std::make_shared<vz::ShredStatsTally>(core.paths(), shredStatsDays)) {
    reloadShredder();
    // An armed Shredder shows its watcher live from launch, not from the first visit of its screen.
    probeWatcher();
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
    // The statistics come from the running figures, which read only what was appended since the last
    // reload; the events are the history's last lines.
    auto work = [paths = core_.paths(), tally = tally_] {
        return ShredderFiles{vz::ShredderStore(paths).load(), vz::ShredHistory(paths).events(shredEventLimit),
                             vz::ShredReviewQueue(paths).all(), tally->update()};
    };
    return detached(this, std::move(work), [this, request, edits](ShredderFiles files) {
        if (request < reloadShown_) {
            return;
        }
        reloadShown_ = request;
        // Only what changed is published, so a visit over unchanged files rebuilds nothing on the screen.
        // Settings the user edited meanwhile stay: they are saved, or about to be.
        if (edits == settingsEdits_ && !(files.settings == shredder_)) {
            publish(shredder_, std::move(files.settings), &ShredderModel::shredderChanged);
        }
        if (files.events != shredEvents_) {
            publish(shredEvents_, std::move(files.events), &ShredderModel::shredEventsChanged);
        }
        if (files.review != shredReview_) {
            publish(shredReview_, std::move(files.review), &ShredderModel::shredReviewChanged);
        }
        if (!(files.stats == shredStats_)) {
            publish(shredStats_, std::move(files.stats), &ShredderModel::shredStatsChanged);
        }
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

QFuture<void>
ShredderModel::writeSettings(WatcherStep step,
                             std::function<void(const std::optional<std::string>& failure)> done) {
    const std::uint64_t number = ++writesRequested_;
    auto work = [writes = writes_, number, step, settings = shredder_, paths = core_.paths(),
                 agent = core_.agentPath()]() -> std::optional<std::optional<std::string>> {
        std::lock_guard turn(writes->turn);
        if (number < writes->latestDone) {
            return std::nullopt; // a later write already saved newer settings
        }
        writes->latestDone = number;
        try {
            vz::ShredderStore(paths).save(settings);
        } catch (const std::exception&) {
            // Ignored: the edit stays published and the next save writes it.
        }
        std::optional<std::string> failure;
        if (step == WatcherStep::reinstall) {
            failure = installWatcher(agent, paths);
        } else if (step == WatcherStep::remove) {
            vz::LaunchAgentManager::uninstallShredder(paths);
        }
        return failure;
    };
    return detached(this, std::move(work),
                    [done = std::move(done)](std::optional<std::optional<std::string>> outcome) {
                        if (outcome) {
                            done(*outcome);
                        }
                    });
}

QFuture<void> ShredderModel::saveShredder() {
    if (!(shredder_.approved && shredder_.enabled)) {
        return writeSettings(WatcherStep::none, [](const std::optional<std::string>&) {});
    }
    return saveAndRestart();
}

QFuture<void> ShredderModel::saveAndRestart() {
    return saveAndStart(false, [this] { publishRunning(true); });
}

QFuture<void> ShredderModel::armShredder() {
    vz::ShredderSettings settings = shredder_;
    settings.approved = true;
    settings.enabled = true;
    setShredder(std::move(settings));
    // Arming does not claim the watcher runs: the probe that follows a successful start tells.
    return saveAndStart(true,
                        [this] { core_.flash("Shredder armed — duplicates now disappear on arrival"); });
}

QFuture<void> ShredderModel::saveAndStart(bool probe, std::function<void()> started) {
    struct Outcome {
        bool answered = false; // false when a later write overtook this one
        std::optional<std::string> failure;
    };
    auto outcome = std::make_shared<Outcome>();
    QFuture<void> written =
        writeSettings(WatcherStep::reinstall, [outcome](const std::optional<std::string>& failure) {
            outcome->answered = true;
            outcome->failure = failure;
        });
    return andThen(this, std::move(written), [this, outcome, probe, started = std::move(started)] {
        if (!outcome->answered) {
            return QtFuture::makeReadyFuture();
        }
        if (outcome->failure) {
            return startFailed(*outcome->failure);
        }
        if (started) {
            started();
        }
        return probe ? probeWatcher() : QtFuture::makeReadyFuture();
    });
}

QFuture<void> ShredderModel::startFailed(const std::string& failure) {
    core_.flash(failure);
    publishRunning(false);
    vz::ShredderSettings settings = shredder_;
    settings.enabled = false;
    setShredder(std::move(settings));
    return writeSettings(WatcherStep::remove, [](const std::optional<std::string>&) {});
}

QFuture<void> ShredderModel::setShredderEnabled(bool enabled) {
    vz::ShredderSettings settings = shredder_;
    settings.enabled = enabled;
    setShredder(std::move(settings));
    if (enabled) {
        // Also before approval: the definition does not restart a clean exit, so an unapproved watcher
        // ends once and stays down. An approved one is probed once started.
        return saveAndStart(shredder_.approved, {});
    }
    publishRunning(false);
    return writeSettings(WatcherStep::remove,
                         [this](const std::optional<std::string>&) { core_.flash("Shredder disarmed"); });
}

QFuture<void> ShredderModel::keepBoth(const vz::ShredCandidate& candidate) {
    vz::ShredderSettings settings = shredder_;
    if (std::find(settings.ignoredPaths.begin(), settings.ignoredPaths.end(), candidate.path) ==
        settings.ignoredPaths.end()) {
        settings.ignoredPaths.push_back(candidate.path);
    }
    setShredder(std::move(settings));
    QFuture<void> saved = saveShredder();
    // The card goes at once; the reload brings whatever else the agent queued meanwhile.
    std::vector<vz::ShredCandidate> review = shredReview_;
    std::erase_if(review, [&](const vz::ShredCandidate& queued) { return queued.path == candidate.path; });
    publish(shredReview_, std::move(review), &ShredderModel::shredReviewChanged);
    core_.flash("Keeping both copies of " + vz::Text::nameForDisplay(candidate.name()));
    auto work = [paths = core_.paths(), path = candidate.path] {
        vz::ShredReviewQueue(paths).remove(path);
        return true;
    };
    QFuture<void> removed =
        detached(this, std::move(work), [this](bool) { return reloadShredder(); }).unwrap();
    return andThen(this, saved, [removed] { return removed; });
}

QFuture<void> ShredderModel::skipExtension(const std::string& text) {
    const std::string extension = normalisedExtension(text);
    if (extension.empty()) {
        return QtFuture::makeReadyFuture();
    }
    vz::ShredderSettings settings = shredder_;
    if (std::find(settings.skipExtensions.begin(), settings.skipExtensions.end(), extension) ==
        settings.skipExtensions.end()) {
        settings.skipExtensions.push_back(extension);
    }
    setShredder(std::move(settings));
    core_.flash("." + extension + " files are now left alone");
    return saveShredder();
}

QFuture<void> ShredderModel::unskipExtension(const std::string& extension) {
    vz::ShredderSettings settings = shredder_;
    std::erase(settings.skipExtensions, extension);
    setShredder(std::move(settings));
    return saveShredder();
}

QFuture<void> ShredderModel::addShredderFolder(const std::string& chosenFolder) {
    if (chosenFolder.empty()) {
        return QtFuture::makeReadyFuture();
    }
    // Only a leading home folder, as a whole path component, becomes "~"; the watcher expands it again.
    const std::string folder = vz::PathText::abbreviatingHome(chosenFolder, core_.paths().home);
    vz::ShredderSettings settings = shredder_;
    if (std::find(settings.folders.begin(), settings.folders.end(), folder) == settings.folders.end()) {
        settings.folders.push_back(folder);
    }
    setShredder(std::move(settings));
    return saveShredder();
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
                        core_.refreshSafety();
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
    auto work = [paths, config, settings]() -> vz::ShredSweep {
        try {
            vz::ShredderEngine engine(paths, config, settings);
            return engine.sweepReporting(std::chrono::system_clock::now());
        } catch (const std::exception&) {
            return {}; // a sweep that cannot start removed nothing
        }
    };
    return detached(this, std::move(work),
                    [this](const vz::ShredSweep& sweep) {
                        core_.refreshSafety();
                        core_.refreshSpace();
                        core_.flash(sweepToast(sweep));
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
    auto work = [paths = core_.paths(), config = core_.config(), event] {
        try {
            const auto failures = vz::Cleaner(paths, config).restore(*event.quarantineSession, std::nullopt);
            return failures.empty() ? vz::Text::nameForDisplay(event.name()) + " is back"
                                    : failures.front().message;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    return detached(this, std::move(work),
                    [this](const std::string& message) {
                        core_.flash(message);
                        QFuture<void> safety = core_.refreshSafety();
                        return andThen(this, reloadShredder(), [safety] { return safety; });
                    })
        .unwrap();
}

} // namespace kelvara
