#pragma once

#include "KelvaraApp/Model/Publish.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "KelvaraApp/Model/SmartCareSummary.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"

#include <QFuture>
#include <QObject>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelvara {

class AppModel;

// Smart Care and Quick Boost: the one-click run over the cleanup, protection and performance areas, and the
// memory actions. It scans and cleans through the cleanup area and reports on the shared core (toast,
// operations in flight).
class SmartCareModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(std::optional<kelvara::SmartCareSummary> smartCare READ smartCare WRITE setSmartCare NOTIFY
                   smartCareChanged)
    Q_PROPERTY(bool smartCareRunning READ smartCareRunning NOTIFY smartCareRunningChanged)
    Q_PROPERTY(std::string smartCareStep READ smartCareStep NOTIFY smartCareStepChanged)
    Q_PROPERTY(std::string boostStep READ boostStep NOTIFY boostStepChanged)
    Q_PROPERTY(std::optional<vz::BoostReport> boostReport READ boostReport NOTIFY boostReportChanged)

public:
    explicit SmartCareModel(AppModel& core, QObject* parent = nullptr);
    ~SmartCareModel() override;

    const std::optional<SmartCareSummary>& smartCare() const noexcept { return smartCare_; }
    void setSmartCare(std::optional<SmartCareSummary> summary);
    bool smartCareRunning() const noexcept { return smartCareRunning_; }
    const std::string& smartCareStep() const noexcept { return smartCareStep_; }
    const std::string& boostStep() const noexcept { return boostStep_; }
    const std::optional<vz::BoostReport>& boostReport() const noexcept { return boostReport_; }
    // How many background items the protection area lists now (a result card counts them); announced by
    // `backgroundItemsChanged`.
    std::size_t backgroundItemCount() const;
    // The scans a run starts (the cleanup area's lists), so a screen can follow their progress.
    ScanResults& scans();

    QFuture<void> runSmartCare();
    // Cleans the summary's junk through the cleanup area; what the clean removed then leaves the summary,
    // also when the screen that asked is gone.
    void cleanJunk(std::vector<vz::ScanItem> items);
    QFuture<void> runBoost();
    QFuture<void> freeMemoryNow();

Q_SIGNALS:
    void smartCareChanged();
    void smartCareRunningChanged();
    void smartCareStepChanged();
    void boostStepChanged();
    void boostReportChanged();
    void backgroundItemsChanged();

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (SmartCareModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    AppModel& core_;
    std::optional<SmartCareSummary> smartCare_;
    bool smartCareRunning_ = false;
    std::string smartCareStep_;
    std::string boostStep_;
    std::optional<vz::BoostReport> boostReport_;
};

} // namespace kelvara
