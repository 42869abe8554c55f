#pragma once

#include <QObject>

namespace kelvara {

class AppModel;

// The protection area: background items, the performance view (processes and memory) and maintenance tasks.
class ProtectionModel : public QObject {
    Q_OBJECT

public:
    explicit ProtectionModel(AppModel& core, QObject* parent = nullptr);
    ~ProtectionModel() override;

private:
    AppModel& core_;
};

} // namespace kelvara
