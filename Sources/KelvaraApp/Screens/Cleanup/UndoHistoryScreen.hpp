#pragma once

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "VoradezEdad/Base/Dates.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

class QStackedWidget;
class QTableView;
class QTreeView;

class QLabel;

namespace kelvara {

class AppModel;
class AuditTableModel;
class SegmentedControl;
class SessionListDelegate;

// Undo & History: every quarantine session with one-click restore of an item or the whole session and
// deletion for good, and the activity log. Restoring asks nothing (it is the undo); deleting a session for
// good asks first, with Cancel as the default answer.
class UndoHistoryScreen : public QWidget {
    Q_OBJECT
public:
    UndoHistoryScreen(AppModel* model, CleanupModel* cleanup, QWidget* parent = nullptr);

    // 0 the quarantine, 1 the activity log.
    int tab() const;
    void setTab(int tab);

    // The sessions and their entries: one view over one model, painted by one delegate.
    QTreeView* sessionsList() const { return sessions_; }
    SessionListModel* sessionModel() const { return sessionModel_; }
    SessionListDelegate* sessionDelegate() const { return delegate_; }
    QTableView* logTable() const { return log_; }
    // The line under the log that says when its oldest lines could not be read.
    QLabel* logCutShortNote() const { return logCutShort_; }

    // The open question before a session is deleted for good, if any.
    ChalkConfirmation* purgeConfirmation() const { return purgeConfirmation_; }

    // The moment expiries are measured from (tests fix it).
    void setClock(std::function<vz::Date()> clock);

private:
    // The screen's parts: the sessions' tree, the activity log's table, and what the tree's buttons do.
    QTreeView* makeSessionList();
    // The activity log's page: the table, and the line saying when the log was read only in part.
    QWidget* makeLog();
    // Widens the Source column to its longest text, within bounds.
    void fitSourceColumn();
    void connectSessionActions();
    // Asks before the session with this id is deleted for good; only the dialog's action deletes it.
    void confirmPurge(const QString& id);
    // The empty state or the list, with the retention days of the current settings.
    void showSessionsOrEmpty();
    // After the sessions were reloaded: the sessions the user had open are open again.
    void reopen();
    // The session with this id as the cleanup model holds it now; null when it is gone.
    const vz::QuarantineSession* sessionWithID(const QString& id) const;

    QPointer<AppModel> model_;
    QPointer<CleanupModel> cleanup_;
    SegmentedControl* tabs_;
    QStackedWidget* pages_;
    QStackedWidget* quarantinePages_;
    QWidget* emptyPage_ = nullptr;
    std::int64_t emptyPageDays_ = 0; // the retention days the empty page says
    QTreeView* sessions_;
    SessionListModel* sessionModel_;
    SessionListDelegate* delegate_;
    QTableView* log_;
    QLabel* logCutShort_;
    QPointer<ChalkConfirmation> purgeConfirmation_;
    AuditTableModel* audit_;
    std::set<std::string> open_; // sessions the user opened, kept open across refreshes
    int scrolledTo_ = 0;         // where the list was before a reload
};

} // namespace kelvara
