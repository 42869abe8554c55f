#pragma once

#include "KelvaraApp/Model/Publish.hpp"

#include <QObject>

#include <type_traits>

namespace kelvara {

class AppModel;

// Setup: onboarding and what the first run asks. It reads and writes the settings of the shared core.
class SetupModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY showOnboardingChanged)

public:
    // Asks for onboarding while the settings say it was never completed.
    explicit SetupModel(AppModel& core, QObject* parent = nullptr);
    ~SetupModel() override;

    bool showOnboarding() const noexcept { return showOnboarding_; }
    void setShowOnboarding(bool show);

    // The first-run sheet's last step: the settings remember it (and are saved), and the sheet is no
    // longer asked for.
    void completeOnboarding();

Q_SIGNALS:
    void showOnboardingChanged();

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (SetupModel::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    AppModel& core_;
    bool showOnboarding_ = false;
};

} // namespace kelvara
