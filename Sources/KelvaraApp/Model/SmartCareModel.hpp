#pragma once

#include <QObject>

namespace kelvara {

class AppModel;

// Smart Care and Quick Boost: the one-click run over the cleanup, protection and performance areas, and the
// memory actions.
class SmartCareModel : public QObject {
    Q_OBJECT

public:
    explicit SmartCareModel(AppModel& core, QObject* parent = nullptr);
    ~SmartCareModel() override;

private:
    AppModel& core_;
};

} // namespace kelvara
