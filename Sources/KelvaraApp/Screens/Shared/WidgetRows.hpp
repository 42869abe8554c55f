#pragma once

#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "KelvaraApp/Style/Widgets/RowKey.hpp"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemView;
class QListWidget;
class QWidget;

namespace kelvara {

// Lists whose rows are widgets (`setIndexWidget`: a row's name and its buttons). A screen reader meets the
// rows' widgets, each button by its name, in the order the rows are shown, as it meets any other control:
// Qt's own cells leave a cell's widgets out, so a button the focus lands on would have no place in the tree.
// Each row widget is marked with its row's key (a process's pid, an update's id: `setRowKey`).
void readRowWidgets(QAbstractItemView* view);

// A list of such rows standing on `ground`, as the schedule rules and the background items: one place in
// the Tab round however many rows it holds (the controls of the row last worked, the arrows reach the
// others: `ListFocus`), read as above, each row as tall as its widget at the list's width however its words
// wrap. Named `name` for a reader.
QListWidget* widgetRowList(const QString& name, ScrollGround ground, QWidget* parent = nullptr);
// Puts `row` into such a list at `at`, marked with its key and named for a reader.
void insertWidgetRow(QListWidget* list, int at, QWidget* row, const QString& key, const QString& name);
// Brings the rows of such a list into the order of `keys`, one row an item, keeping the widget of every
// row whose item is still listed wherever it can: the rows of items no longer listed go, and where an item
// moved up past others, the rows in its way are the ones made anew further down, unless one of them holds
// the focus, which keeps its widget while the moved item's row is made anew. `make(at)` puts a new row for
// `keys[at]` at `at`. So a control that has the focus, or is at work, is never made anew under it while its
// item is listed.
void arrangeWidgetRows(QListWidget* list, const QStringList& keys, const std::function<void(int at)>& make);

// The focus in such a list across a rebuild of its rows: which row's which control held it, by the row's
// key and the control's object name, so the rebuilt row's same control takes it back. Where that row is
// gone, the row now in its place (the next one, or the last) does: the nearest control that still acts.
// Meanwhile a control that goes keeps the focus unheard (`ListFocus::Rebuilding`), so a reader is told of
// the control that takes it and of no other, and no view scrolls for it.
class RowFocus {
public:
    // Before the rebuild; `control` is the one whose focus is kept (the focused one unless told).
    explicit RowFocus(QAbstractItemView* view);
    RowFocus(QAbstractItemView* view, QWidget* control);
    // After it: the focus goes to the same row's control where the rebuild took it away; nothing when it
    // was elsewhere, or still is on a control that acts.
    void restore() const;
    // Whether one of the list's controls had the focus.
    bool held() const { return !control_.isEmpty(); }

private:
    ListFocus::Rebuilding rebuilding_;
    QPointer<QAbstractItemView> view_;
    QString key_;
    QString control_;
    int row_ = -1;
};

} // namespace kelvara
