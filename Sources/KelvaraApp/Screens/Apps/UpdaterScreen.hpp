#pragma once

#include "KelvaraApp/Model/AppsModel.hpp"

#include <QWidget>

#include <set>
#include <string>

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kelvara {

class Workspace;
struct ScreenContext;

// The Updater: what newer versions the update feeds, Homebrew, the App Store and the system offer, one
// row each with its Update (a command installs it) or Open button.
class UpdaterScreen : public QWidget {
    Q_OBJECT
public:
    UpdaterScreen(const ScreenContext& context, AppsModel& apps, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QPushButton* checkButton() const { return check_; }
    // The row widget of the update with this identity ("Homebrew:wget"); null when it is not listed.
    QWidget* row(const std::string& id) const;

private:
    void showBody();
    void rebuildRows();
    void followBusy();
    void start(const vz::UpdateInfo& update);

    AppsModel& model_;
    Workspace& workspace_;
    // Rows whose Open or Update started here and has not finished.
    std::set<std::string> updating_;
    QPushButton* check_;
    QStackedWidget* body_;
    QListWidget* list_;
};

} // namespace kelvara
