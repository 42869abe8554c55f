#pragma once

#include "KelvaraApp/Model/AppModel.hpp"
#include "VoradezEdad/Base/Dates.hpp"

#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>

#include <string>
#include <vector>

namespace kelvara {

class AppModel;

// The activity log as a table: When, Action, Item, Size, Source. Follows the core's `audit` and shows the
// items under its home folder.
class AuditTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { when, action, item, size, source, columnCount_ };
    // On every cell of a row: what became of a failed action, "Failed: <reason>" or "Left in place:
    // <reason>" (a skip); empty for one that succeeded.
    static constexpr int OutcomeRole = Qt::UserRole + 1;
    // The design's column widths; Item takes the rest.
    static int columnWidth(Column column);

    explicit AuditTableModel(AppModel* model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The row as one line of text for the clipboard, its columns separated by tabs and its outcome last,
    // every part whole and its names as recorded (the full path, not "~/…", and no display marks).
    std::string rowText(int row) const;

private:
    QPointer<AppModel> model_;
    std::vector<vz::AuditEntry> entries_;
};

// "Failed: <reason>", "Left in place: <reason>" for a skip, or empty when the entry succeeded.
QString auditOutcome(const vz::AuditEntry& entry);

// The red of failed actions in the log.
QColor failureRed();

// "quarantine" → "Quarantine", "empty trash" → "Empty Trash": each word's first letter up, the rest down.
QString capitalizedWords(const QString& text);

} // namespace kelvara
