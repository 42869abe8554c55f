#pragma once

#include <QPointer>
#include <QString>

class QAbstractItemView;
class QWidget;

namespace kelvara {

// Lists whose rows are widgets (`setIndexWidget`: a row's name and its buttons). A screen reader meets the
// rows' widgets, each button by its name, in the order the rows are shown, as it meets any other control:
// Qt's own cells leave a cell's widgets out, so a button the focus lands on would have no place in the tree.
// Each row widget is marked with its row's key (a process's pid, an update's id).
void readRowWidgets(QAbstractItemView* view);
void setRowKey(QWidget* rowWidget, const QString& key);

// The focus in such a list across a rebuild of its rows: which row's which control held it, by the row's
// key and the control's object name, so the rebuilt row's same control takes it back. Where that row is
// gone, the row now in its place (the next one, or the last) does: the nearest control that still acts.
class RowFocus {
public:
    // Before the rebuild.
    explicit RowFocus(QAbstractItemView* view);
    // After it; nothing when the focus was elsewhere.
    void restore() const;
    // Whether one of the list's controls had the focus.
    bool held() const { return !control_.isEmpty(); }

private:
    QPointer<QAbstractItemView> view_;
    QString key_;
    QString control_;
    int row_ = -1;
};

} // namespace kelvara
