#pragma once

#include <QWidget>

#include <set>
#include <string>

class QVBoxLayout;

namespace kelvara {

class ProtectionModel;
struct ScreenContext;

// One-click fixes, each with "Run", under the local snapshots when there are any. The model runs one task
// at a time: while it runs every "Run" is disabled, also after leaving the screen and coming back. The
// check marks of tasks whose last run succeeded belong to this screen and start empty each time it is shown.
class MaintenanceScreen : public QWidget {
    Q_OBJECT
public:
    MaintenanceScreen(const ScreenContext& context, ProtectionModel& protection, QWidget* parent = nullptr);

private:
    void follow();

    ProtectionModel& model_;
    std::set<std::string> done_;
    QVBoxLayout* list_;
    QWidget* content_ = nullptr;
};

} // namespace kelvara
