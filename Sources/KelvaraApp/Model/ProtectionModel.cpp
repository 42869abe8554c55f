// Background items, processes and memory, and the maintenance tasks.

#include "KelvaraApp/Model/ProtectionModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace kelvara {

namespace {

constexpr int processLimit = 60;
constexpr double bootoutTimeout = 10;
constexpr std::chrono::milliseconds signalGrace{800};

// What became of a signal the quit sent (or did not send).
enum class Delivery {
    sent,         // a signal went out (or the kernel refused it: the probe tells what became of it)
    notSent,      // the pid names another program now: the process the row showed is gone already
    cancelled,    // the administrator password prompt was cancelled
    refused,      // the administrator session answered with an error
    stillRunning, // the administrator's signal went out and the process runs on
    unknown,      // the process table could not be read while the pid still exists: nothing was sent
};

enum class Identity { same, gone, unknown };

// Whether the pid still names the program the row showed; a pid from an older sample may belong to an
// unrelated process by now. A process table that cannot be read proves nothing: only the kernel's
// answer that no such pid exists says the program is gone.
Identity identify(const vz::ProcessInfoRow& row) {
    const auto now = vz::PerformanceMonitor::processName(row.pid);
    if (now) {
        return *now == row.name ? Identity::same : Identity::gone;
    }
    return vz::PerformanceMonitor::isGone(row.pid) ? Identity::gone : Identity::unknown;
}

Delivery undelivered(Identity identity) {
    return identity == Identity::gone ? Delivery::notSent : Delivery::unknown;
}

std::string uncheckedToast(const std::string& name) {
    return "Couldn't check whether " + name + " is still running, so nothing was sent";
}

} // namespace

ProtectionModel::ProtectionModel(AppModel& core, QObject* parent)
    : QObject(parent), core_(core), removals_(core) {}

ProtectionModel::~ProtectionModel() = default;

std::string ProtectionModel::login() const {
    return vz::PerformanceMonitor::currentLogin();
}

QFuture<void> ProtectionModel::loadPersistence() {
    publish(persistenceLoading_, true, &ProtectionModel::persistenceLoadingChanged);
    return detached(
        this, [paths = core_.paths()] { return vz::PersistenceInspector::read(paths, true); },
        [this](vz::PersistenceInspector::PersistenceReading reading) {
            loginItemsFailure_ = std::move(reading.loginItemsFailure);
            publish(persistence_, std::move(reading.items), &ProtectionModel::persistenceChanged);
            publish(persistenceLoading_, false, &ProtectionModel::persistenceLoadingChanged);
        });
}

QFuture<void> ProtectionModel::remove(const vz::PersistenceItem& item) {
    QPointer<ProtectionModel> self(this);
    if (item.kind == vz::PersistenceKind::loginItem) {
        // An AppleScript call of up to 10 s, on the pool; the user waits for its answer, not the window.
        auto work = [label = item.label] {
            return vz::PersistenceInspector::removeLoginItem(label);
        };
        return detached(this, std::move(work),
                        [this](bool removed) {
                            core_.flash(removed ? "Removed login item" : "Couldn't remove login item");
                            return loadPersistence();
                        })
            .unwrap();
    }
    auto removal = vz::PersistenceInspector::removalItem(item, core_.paths());
    if (!removal) {
        return loadPersistence();
    }
    removal->category = vz::CleanCategory::securityThreats;
    // Stops the job before its file goes; a job that was not loaded fails here harmlessly. Other kinds
    // have nothing to stop.
    const bool bootOut = item.kind == vz::PersistenceKind::userLaunchAgent;
    auto work = [bootOut, path = item.path] {
        if (bootOut) {
            vz::Shell::run("launchctl", {"bootout", vz::LaunchAgentManager::domain(), path}, bootoutTimeout);
        }
        return true;
    };
    // The clean toasts its own summary and refreshes the quarantine and activity lists; every step's
    // future finishes on the main thread, where the next one starts.
    return detached(this, std::move(work),
                    [this, self, scanItem = *removal](bool) {
                        return removals_.clean({scanItem}, vz::TriggerSource::manual())
                            .then([self](const vz::CleanReport&) {
                                return self ? self->loadPersistence() : QtFuture::makeReadyFuture();
                            })
                            .unwrap();
                    })
        .unwrap();
}

QFuture<void> ProtectionModel::loadPerformance() {
    if (performanceNext_) {
        return *performanceNext_;
    }
    if (!performanceReading_.isValid() || performanceReading_.isFinished()) {
        performanceReading_ = readPerformance();
        return performanceReading_;
    }
    // The running reading may have started before what this call wants to see (a process that just quit);
    // and a tool that floods its output holds its answer in memory once, not once per reading.
    performanceNext_ = andThen(this, performanceReading_, [this] {
        performanceNext_.reset();
        performanceReading_ = readPerformance();
        return performanceReading_;
    });
    return *performanceNext_;
}

QFuture<void> ProtectionModel::readPerformance() {
    // Three samples at once; each result waits on the main thread until those before it are published,
    // so the screens always see processes, then memory, then snapshots.
    struct Samples {
        std::optional<vz::ProcessReading> processes;
        std::optional<std::optional<vz::MemoryStats>> memory;
        std::optional<std::vector<std::string>> snapshots;
        int published = 0;
        QPromise<void> done;
    };
    auto samples = std::make_shared<Samples>();
    samples->done.start();
    QFuture<void> finished = samples->done.future();
    QPointer<ProtectionModel> self(this);
    auto publishReady = [samples](ProtectionModel& model) {
        if (samples->published == 0 && samples->processes) {
            model.processesFailure_ = std::move(samples->processes->failure);
            model.publish(model.processes_, std::move(samples->processes->rows),
                          &ProtectionModel::processesChanged);
            ++samples->published;
        }
        if (samples->published == 1 && samples->memory) {
            model.publish(model.memory_, std::move(*samples->memory), &ProtectionModel::memoryChanged);
            ++samples->published;
        }
        if (samples->published == 2 && samples->snapshots) {
            model.publish(model.snapshots_, std::move(*samples->snapshots),
                          &ProtectionModel::snapshotsChanged);
            ++samples->published;
            samples->done.finish();
        }
    };
    auto sample = [self, samples, publishReady](auto work, auto store) {
        workPool().start([self, samples, publishReady, work, store] {
            auto result = work();
            onMainThread(self, [samples, publishReady, store,
                                result = std::move(result)](ProtectionModel& model) mutable {
                store(*samples, std::move(result));
                publishReady(model);
            });
        });
    };
    sample([] { return vz::PerformanceMonitor::readProcesses(processLimit); },
           [](Samples& into, vz::ProcessReading reading) { into.processes = std::move(reading); });
    sample([] { return vz::PerformanceMonitor::memory(); },
           [](Samples& into, std::optional<vz::MemoryStats> memory) { into.memory = std::move(memory); });
    sample([] { return vz::MaintenanceTask::localSnapshots(); },
           [](Samples& into, std::vector<std::string> names) { into.snapshots = std::move(names); });
    return finished;
}

QFuture<void> ProtectionModel::quit(const vz::ProcessInfoRow& process, bool force) {
    const OperationKey key = OperationKey::quit(process.pid);
    if (core_.running(key)) {
        return QtFuture::makeReadyFuture();
    }
    // A process is named after its program file, which its author chose.
    const std::string name = vz::Text::nameForDisplay(process.name);
    core_.addOperation(key, "Quitting " + name);
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();

    QPointer<ProtectionModel> self(this);
    Finish finish = [self, key, promise](const std::string& text) {
        if (!self) {
            promise->finish();
            return;
        }
        self->core_.removeOperation(key);
        self->core_.flash(text);
        self->loadPerformance().then([promise] { promise->finish(); }).onCanceled([promise] {
            promise->finish();
        });
    };
    // Processes here have no desktop application object to ask politely: the signal path always runs.
    QFuture<void> asked = process.belongsTo(vz::PerformanceMonitor::currentLogin())
                              ? quitOwn(process, force, name, finish)
                              : quitAsAdministrator(process, force ? 9 : 15, name, finish);
    asked.onCanceled([promise] { promise->finish(); });
    return done;
}

QFuture<void> ProtectionModel::quitOwn(const vz::ProcessInfoRow& row, bool force, const std::string& name,
                                       Finish finish) {
    return detached(
        this,
        [row, force] {
            if (const Identity identity = identify(row); identity != Identity::same) {
                return undelivered(identity);
            }
            vz::PerformanceMonitor::quit(row.pid, force);
            return Delivery::sent;
        },
        [this, row, name, finish](Delivery delivery) {
            if (delivery == Delivery::notSent) {
                finish(name + " quit");
                return;
            }
            if (delivery == Delivery::unknown) {
                finish(uncheckedToast(name));
                return;
            }
            core_.after(signalGrace, [row, name, finish] {
                finish(vz::PerformanceMonitor::isGone(row.pid) ? name + " quit"
                                                               : name + " refused to quit — try Force quit");
            });
        });
}

QFuture<void> ProtectionModel::quitAsAdministrator(const vz::ProcessInfoRow& row, int signal,
                                                   const std::string& name, Finish finish) {
    // The session's answer goes with the delivery: a refusal is told in its own words.
    using Answer = std::pair<Delivery, vz::Shell::Result>;
    return detached(
        this,
        [row, signal]() -> Answer {
            if (const Identity identity = identify(row); identity != Identity::same) {
                return {undelivered(identity), {}};
            }
            if (row.pid < 2) {
                // Never a process group or every process, even as root.
                return {Delivery::refused, {1, "", "That process may not be signalled"}};
            }
            auto result =
                vz::PrivilegedSession::shared().run(vz::PrivilegedSession::Operation::kill(row.pid, signal));
            if (result.status == 0) {
                return {Delivery::sent, {}}; // the session says so only once the process is gone
            }
            if (result.err == vz::PrivilegedSession::stillRunningReason) {
                return {Delivery::stillRunning, {}};
            }
            return {vz::Shell::isCancelledPrompt(result) ? Delivery::cancelled : Delivery::refused,
                    std::move(result)};
        },
        [row, name, finish, home = core_.paths().home](const Answer& answer) {
            const Delivery delivery = answer.first;
            if (delivery == Delivery::stillRunning) {
                finish(name + " refused to quit \u2014 try Force quit");
            } else if (delivery == Delivery::cancelled) {
                finish(name + " belongs to " + row.user + "; quitting it needs your password");
            } else if (delivery == Delivery::refused) {
                finish("Couldn't quit " + name + ": " + vz::Shell::failureReason(answer.second, home));
            } else if (delivery == Delivery::unknown) {
                finish(uncheckedToast(name));
            } else {
                finish(name + " quit");
            }
        });
}

QFuture<bool> ProtectionModel::runMaintenance(const vz::MaintenanceTask& task) {
    // One task at a time, whichever screen asked: two runs of one administrator script would race.
    if (runningMaintenanceTask_) {
        return QtFuture::makeReadyFuture(false);
    }
    publish(runningMaintenanceTask_, task.id, &ProtectionModel::runningMaintenanceTaskChanged);
    return detached(
        this, [task] { return task.run(); },
        [this, title = task.title, home = core_.paths().home](vz::Shell::Result result) {
            publish(runningMaintenanceTask_, std::nullopt, &ProtectionModel::runningMaintenanceTaskChanged);
            if (result.ok()) {
                core_.flash(title + ": done");
                return true;
            }
            // The reason in words (a missing tool, a refusal, a cancelled prompt or what the tool said),
            // with the home folder as ~: the toast wraps a long one.
            core_.flash(title + " failed: " + vz::Shell::failureReason(result, home));
            return false;
        });
}

} // namespace kelvara
