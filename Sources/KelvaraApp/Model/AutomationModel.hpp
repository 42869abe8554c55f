#pragma once

#include <QObject>

namespace kelvara {

class AppModel;

// The automation area: the background agent, the schedule rules and the growth insights.
class AutomationModel : public QObject {
    Q_OBJECT

public:
    explicit AutomationModel(AppModel& core, QObject* parent = nullptr);
    ~AutomationModel() override;

private:
    AppModel& core_;
};

} // namespace kelvara
