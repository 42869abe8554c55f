#pragma once

#include "KelvaraApp/Model/AppsModel.hpp"

#include <QString>
#include <QWidget>

#include <set>
#include <string>

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kelvara {

class ContentUnavailable;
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
    // What the screen says of a source the last check could not read: "Couldn't check Homebrew: " and why.
    static QString uncheckedLine(vz::UpdateInfo::Source source, const std::string& reason);

private:
    void showBody();
    // What the up-to-date page says under its title: not checked yet, the mas tip, or that all answered.
    QString emptyMessage() const;
    void rebuildRows();
    // What a package's row says under its name.
    QString shownLine(const vz::UpdateInfo& update) const;
    // All a package's row shows beyond its name: its line, its icon's file and its button.
    QString rowShows(const vz::UpdateInfo& update) const;
    void insertRow(int at, const vz::UpdateInfo& update);
    // Shows `update` in the row at `at`: its line, icon and button, and what a reader is told of them.
    void showUpdate(int at, const vz::UpdateInfo& update);
    void rebuildUnchecked();
    void followBusy();
    void start(const vz::UpdateInfo& update);

    AppsModel& model_;
    Workspace& workspace_;
    // Rows whose Open or Update started here and has not finished.
    std::set<std::string> updating_;
    QPushButton* check_;
    QStackedWidget* body_;
    QListWidget* list_;
    ContentUnavailable* upToDate_;
    // Above the list or the empty state: the sources the last check could not read, and those not
    // installed. Made with the rows.
    QWidget* unchecked_ = nullptr;
};

} // namespace kelvara
