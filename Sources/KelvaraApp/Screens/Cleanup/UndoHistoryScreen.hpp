#pragma once

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "VoradezEdad/Base/Dates.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <set>
#include <string>

class QButtonGroup;
class QStackedWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelvara {

class AppModel;
class AuditTableModel;

// "<created> · <count> items · deleted for good <expiry>": when the session was made, what is still in
// it, and when it goes for good, relative to `now`.
QString sessionCaption(const vz::QuarantineSession& session, vz::Date now);

// Undo & History: every quarantine session with one-click restore of an item or the whole session and
// deletion for good, and the activity log. Nothing asks for confirmation: restoring is the undo.
class UndoHistoryScreen : public QWidget {
    Q_OBJECT
public:
    UndoHistoryScreen(AppModel* model, CleanupModel* cleanup, QWidget* parent = nullptr);

    // 0 the quarantine, 1 the activity log.
    int tab() const;
    void setTab(int tab);

    QTreeWidget* sessionsList() const { return sessions_; }
    QTableView* logTable() const { return log_; }

    // The moment expiries are measured from (tests fix it).
    void setClock(std::function<vz::Date()> clock) { clock_ = std::move(clock); }

private:
    void rebuildSessions();
    void fillEntries(QTreeWidgetItem* group, const vz::QuarantineSession& session);

    QPointer<AppModel> model_;
    QPointer<CleanupModel> cleanup_;
    std::function<vz::Date()> clock_;
    QButtonGroup* tabs_;
    QStackedWidget* pages_;
    QStackedWidget* quarantinePages_;
    QWidget* emptyPage_ = nullptr;
    QTreeWidget* sessions_;
    QTableView* log_;
    AuditTableModel* audit_;
    std::set<std::string> open_; // sessions the user opened, kept open across refreshes
};

} // namespace kelvara
