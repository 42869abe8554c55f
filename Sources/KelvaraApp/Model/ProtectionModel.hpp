#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "VoradezEdad/Scanning/MaintenanceTask.hpp"
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"

#include <QFuture>
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelvara {

class AppModel;

// The protection area: background items, the performance view (processes and memory) and maintenance tasks.
// It reads the paths and settings of the shared core and reports there (toast, operations in flight); a
// background item's file goes by a clean of its own lists, as every clean goes. Its header also carries the
// records the protection screens show (background items, processes, memory).
class ProtectionModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(std::vector<vz::PersistenceItem> persistence READ persistence NOTIFY persistenceChanged)
    Q_PROPERTY(bool persistenceLoading READ persistenceLoading NOTIFY persistenceLoadingChanged)
    Q_PROPERTY(std::vector<vz::ProcessInfoRow> processes READ processes NOTIFY processesChanged)
    Q_PROPERTY(std::optional<vz::MemoryStats> memory READ memory NOTIFY memoryChanged)
    Q_PROPERTY(std::vector<std::string> snapshots READ snapshots NOTIFY snapshotsChanged)
    Q_PROPERTY(std::optional<std::string> runningMaintenanceTask READ runningMaintenanceTask NOTIFY
                   runningMaintenanceTaskChanged)

public:
    explicit ProtectionModel(AppModel& core, QObject* parent = nullptr);
    ~ProtectionModel() override;

    const std::vector<vz::PersistenceItem>& persistence() const noexcept { return persistence_; }
    bool persistenceLoading() const noexcept { return persistenceLoading_; }
    // Why System Events' list of login items could not be read at the last inspection (then none are
    // listed, which is not "none"); absent when it was read. Announced with `persistenceChanged`.
    const std::optional<std::string>& loginItemsFailure() const noexcept { return loginItemsFailure_; }
    const std::vector<vz::ProcessInfoRow>& processes() const noexcept { return processes_; }
    // Why the last sample of the process list could not be read (then `processes` is empty, which is not
    // "nothing runs"); absent when it was read. Announced with `processesChanged`.
    const std::optional<std::string>& processesFailure() const noexcept { return processesFailure_; }
    const std::optional<vz::MemoryStats>& memory() const noexcept { return memory_; }
    const std::vector<std::string>& snapshots() const noexcept { return snapshots_; }
    // The id of the maintenance task now running, if any.
    const std::optional<std::string>& runningMaintenanceTask() const noexcept {
        return runningMaintenanceTask_;
    }
    // The login this app runs as: the processes of that user are the user's own to quit.
    std::string login() const;

    QFuture<void> loadPersistence();
    QFuture<void> remove(const vz::PersistenceItem& item);
    // Reads the process list, memory and snapshots and publishes them. Never two readings side by side: a
    // call while one runs gets the one that starts when it ends (one, shared by every call made
    // meanwhile), so what it publishes is read after the call.
    QFuture<void> loadPerformance();
    QFuture<void> quit(const vz::ProcessInfoRow& process, bool force);
    // True when the task's command ended with status 0.
    QFuture<bool> runMaintenance(const vz::MaintenanceTask& task);

Q_SIGNALS:
    void persistenceChanged();
    void persistenceLoadingChanged();
    void processesChanged();
    void memoryChanged();
    void snapshotsChanged();
    void runningMaintenanceTaskChanged();

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (ProtectionModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // The quit's two roads: a signal to one of the user's own processes, or to another user's through the
    // administrator session. Each ends by calling `finish` with the toast; the future ends cancelled when the
    // model goes first.
    using Finish = std::function<void(const std::string& toast)>;
    QFuture<void> quitOwn(const vz::ProcessInfoRow& row, bool force, const std::string& name, Finish finish);
    QFuture<void> quitAsAdministrator(const vz::ProcessInfoRow& row, int signal, const std::string& name,
                                      Finish finish);

    AppModel& core_;
    std::vector<vz::PersistenceItem> persistence_;
    bool persistenceLoading_ = false;
    std::optional<std::string> loginItemsFailure_;
    std::vector<vz::ProcessInfoRow> processes_;
    std::optional<std::string> processesFailure_;
    std::optional<vz::MemoryStats> memory_;
    std::vector<std::string> snapshots_;
    std::optional<std::string> runningMaintenanceTask_;
    // The files of the background items removed: each removal is a clean of one item.
    ScanResults removals_;
    // The performance reading now running, and the one that follows it for the calls made meanwhile.
    QFuture<void> performanceReading_;
    std::optional<QFuture<void>> performanceNext_;
    QFuture<void> readPerformance();
};

} // namespace kelvara
