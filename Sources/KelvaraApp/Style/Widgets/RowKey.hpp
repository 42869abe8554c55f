#pragma once

#include <QString>

class QWidget;

namespace kelvara {

// What a row shows, as the focus rules know its controls: a rule, a process, a package, a path. Rows call
// their controls alike (every rule's "Run now", every package's "Update"), so a control is known by its row's
// key as well as by its own name, and the focus goes back only to the same item's control.
void setRowKey(QWidget* row, const QString& key);
// Whether `widget` is a row that carries a key.
bool isKeyedRow(const QWidget* widget);
// The keyed row `widget` lies in (itself where it is one); null outside every row.
QWidget* keyedRowOf(const QWidget* widget);
// The key of that row; empty outside every row.
QString rowKeyOf(const QWidget* widget);

} // namespace kelvara
