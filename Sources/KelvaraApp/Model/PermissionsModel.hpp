#pragma once

#include <QObject>

namespace kelvara {

class AppModel;

// Permissions: Full Disk Access and the other grants, their watch, and the administrator queue.
class PermissionsModel : public QObject {
    Q_OBJECT

public:
    explicit PermissionsModel(AppModel& core, QObject* parent = nullptr);
    ~PermissionsModel() override;

private:
    AppModel& core_;
};

} // namespace kelvara
