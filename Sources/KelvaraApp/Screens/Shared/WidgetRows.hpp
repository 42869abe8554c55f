#pragma once

#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"

#include <QPointer>
#include <QString>

class QAbstractItemView;
class QListWidget;
class QWidget;

namespace kelvara {

// Lists whose rows are widgets (`setIndexWidget`: a row's name and its buttons). A screen reader meets the
// rows' widgets, each button by its name, in the order the rows are shown, as it meets any other control:
// Qt's own cells leave a cell's widgets out, so a button the focus lands on would have no place in the tree.
// Each row widget is marked with its row's key (a process's pid, an update's id).
void readRowWidgets(QAbstractItemView* view);
void setRowKey(QWidget* rowWidget, const QString& key);

// A list of such rows standing on `ground`, as the schedule rules and the background items: one place in
// the Tab round however many rows it holds (the controls of the row last worked, the arrows reach the
// others: `ListFocus`), read as above, each row as tall as its widget at the list's width however its words
// wrap. Named `name` for a reader.
QListWidget* widgetRowList(const QString& name, ScrollGround ground, QWidget* parent = nullptr);
// Puts `row` into such a list at `at`, marked with its key and named for a reader.
void insertWidgetRow(QListWidget* list, int at, QWidget* row, const QString& key, const QString& name);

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
