#pragma once

#include <QWidget>

#include <set>
#include <string>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace vz {
struct MaintenanceTask;
}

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
    // One task's row: what follows the runs.
    struct TaskRow {
        std::string id;
        QWidget* spinner;
        QWidget* check;
        QPushButton* run;
    };
    QWidget* makeTaskRow(const vz::MaintenanceTask& task, QWidget* parent);
    void follow();
    void followSnapshots();

    ProtectionModel& model_;
    std::set<std::string> done_;
    QVBoxLayout* list_;
    std::vector<TaskRow> tasks_;
    QWidget* snapshots_ = nullptr;
    std::vector<std::string> shownSnapshots_;
};

} // namespace kelvara
