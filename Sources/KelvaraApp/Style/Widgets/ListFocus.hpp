#pragma once

class QAbstractItemView;

namespace kelvara {

// Every list and table of the application is one stop of the Tab round, as in the desktop's own apps: Tab
// and Shift-Tab (with Ctrl too) leave it, the arrow keys move within it. A list whose rows hold controls
// (a process's Quit and Force) offers Tab the controls of one row only, the row last worked (the first one
// until then), so a list of many rows, or one that is rebuilt and re-sorted as Tab walks it, is passed in
// a few presses; Up and Down (Home, End, Page Up, Page Down) take the focus to the same control of another
// row, Left and Right to the row's other controls. The row worked is the list's current row: the arrows on
// the list itself choose the row whose controls Tab reaches next. Installed on the whole application by
// `ChalkStyle::apply`.
namespace ListFocus {

void install();

// The row of `view` whose controls Tab reaches: its current row once one was made current.
int tabRow(const QAbstractItemView* view);

} // namespace ListFocus

} // namespace kelvara
