#pragma once

#include <QObject>

namespace kelvara {

class AppModel;

// Setup: onboarding and what the first run asks.
class SetupModel : public QObject {
    Q_OBJECT

public:
    explicit SetupModel(AppModel& core, QObject* parent = nullptr);
    ~SetupModel() override;

private:
    AppModel& core_;
};

} // namespace kelvara
