#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vz {
class ShredStatsTally;
} // namespace vz

namespace kelvara {

class AppModel;

// The Shredder's area: its settings, history, statistics and review queue, whether its watcher runs, and
// every action of its screen. It reads the paths, settings and agent of the shared core and reports there
// (toast, operations in flight, the quarantine list, free space). Every file it reads or writes and every
// `launchctl` call runs on the thread pool; each action's future finishes once its outcome is published.
class ShredderModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(vz::ShredderSettings shredder READ shredder WRITE setShredder NOTIFY shredderChanged)
    Q_PROPERTY(std::vector<vz::ShredEvent> shredEvents READ shredEvents NOTIFY shredEventsChanged)
    Q_PROPERTY(vz::ShredStats shredStats READ shredStats NOTIFY shredStatsChanged)
    Q_PROPERTY(bool shredderRunning READ shredderRunning NOTIFY shredderRunningChanged)
    Q_PROPERTY(std::vector<vz::ShredCandidate> shredReview READ shredReview NOTIFY shredReviewChanged)

public:
    // Starts loading the settings, history, statistics and review queue, and probes the watcher (which
    // runs launchctl only when its definition exists).
    explicit ShredderModel(AppModel& core, QObject* parent = nullptr);

    const vz::ShredderSettings& shredder() const noexcept { return shredder_; }
    // Publishes only; `saveShredder()` writes the settings.
    void setShredder(vz::ShredderSettings settings);
    const std::vector<vz::ShredEvent>& shredEvents() const noexcept { return shredEvents_; }
    const vz::ShredStats& shredStats() const noexcept { return shredStats_; }
    bool shredderRunning() const noexcept { return shredderRunning_; }
    const std::vector<vz::ShredCandidate>& shredReview() const noexcept { return shredReview_; }

    // A visit of the screen: the settings, history, statistics and review queue, and whether the watcher is
    // loaded (a `launchctl` probe of up to 8 s, only when its definition exists), all read on the thread
    // pool. The future finishes once both are published.
    QFuture<void> refreshShredder();
    // Writes `shredder` and restarts the watcher while the Shredder is approved and enabled. Writes run one
    // at a time in the order asked for; one overtaken by a later write is left out.
    QFuture<void> saveShredder();
    QFuture<void> armShredder();
    QFuture<void> setShredderEnabled(bool enabled);
    QFuture<void> keepBoth(const vz::ShredCandidate& candidate);
    QFuture<void> skipExtension(const std::string& text);
    QFuture<void> unskipExtension(const std::string& extension);
    // Watches the folder the user chose (the shell's folder chooser picks it).
    QFuture<void> addShredderFolder(const std::string& chosenFolder);
    QFuture<void> approve(const vz::ShredCandidate& candidate);
    QFuture<void> shredNow();
    // Puts back what one Shredder removal quarantined; the future finishes when the lists show it.
    QFuture<void> restore(const vz::ShredEvent& event);

Q_SIGNALS:
    void shredderChanged();
    void shredEventsChanged();
    void shredStatsChanged();
    void shredderRunningChanged();
    void shredReviewChanged();

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (ShredderModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // The settings, history, statistics and review queue, read on the thread pool. A read never replaces
    // what a later one published, nor settings edited after it began.
    QFuture<void> reloadShredder();
    // Whether the watcher is loaded; an answer is dropped when the watcher was started or stopped since.
    QFuture<void> probeWatcher();
    // Saves and reinstalls the watcher's definition; on success `started` runs and, when `probe`, the
    // probe that follows tells whether the watcher runs. A failed start switches the Shredder back off.
    QFuture<void> saveAndStart(bool probe, std::function<void()> started);
    // After a failed start the Shredder is off, as its switch and watcher tile then say: the reason is
    // toasted, the setting stored off and the definition that did not load taken away, so no watcher
    // starts later behind a switch that says "Disarmed".
    QFuture<void> startFailed(const std::string& failure);
    void publishRunning(bool running);

    // What a settings write does to the watcher's launch definition after saving.
    enum class WatcherStep { none, reinstall, remove };
    // Saves the settings as they are now and then takes `step` on the thread pool; `done` receives the
    // toast of a failed reinstall (absent on success) unless a later write overtook this one.
    QFuture<void> writeSettings(WatcherStep step,
                                std::function<void(const std::optional<std::string>& failure)> done);
    // Saves and restarts the watcher while armed and on: a failure toasts and switches it off.
    QFuture<void> saveAndRestart();

    AppModel& core_;
    vz::ShredderSettings shredder_;
    std::vector<vz::ShredEvent> shredEvents_;
    vz::ShredStats shredStats_;
    bool shredderRunning_ = false;
    std::vector<vz::ShredCandidate> shredReview_;

    std::uint64_t reloadsRequested_ = 0;
    std::uint64_t reloadShown_ = 0;
    std::uint64_t settingsEdits_ = 0;
    std::uint64_t runningChanges_ = 0;
    std::uint64_t writesRequested_ = 0;
    // The settings writes' turn: one at a time, and the number of the latest one done.
    struct Writes;
    std::shared_ptr<Writes> writes_;
    // The 30-day figures, caught up with the history on each reload.
    std::shared_ptr<vz::ShredStatsTally> tally_;
};

} // namespace kelvara
