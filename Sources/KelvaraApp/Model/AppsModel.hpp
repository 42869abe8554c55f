#pragma once

#include <QObject>

namespace kelvara {

class AppModel;

// The applications area: the installed applications, the uninstaller's plans and runs, and the updates.
class AppsModel : public QObject {
    Q_OBJECT

public:
    explicit AppsModel(AppModel& core, QObject* parent = nullptr);
    ~AppsModel() override;

private:
    AppModel& core_;
};

} // namespace kelvara
