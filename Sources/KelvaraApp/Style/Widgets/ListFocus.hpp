#pragma once

#include <QItemSelectionModel>
#include <QPointer>
#include <QString>

#include <functional>

class QAbstractItemView;
class QModelIndex;
class QWidget;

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

// A row's control that goes (hides, or is deleted) while it has the focus hands it to the nearest control of
// its own row (the nearer of those before and after it, the one before on a tie), else to the same control
// of the next row (or of the one before), in one focus event and scrolling nothing. Gives `control`'s focus
// so and returns the control that took it; `control` itself while its list's rows are being made anew (it
// keeps the focus, unheard, for the rebuild to place); null when `control` lies in no list or nothing of
// its list acts. The window's focus rule (`ScreenFocus`) asks this first; a row's control that greys out
// under the keys keeps the focus there, dimmed, and the arrows go on from its place.
QWidget* handOnFocus(QWidget* control);

// Makes `index` the current row of `view`, `how` applied to its selection. Told to a reader only where `told`
// and the list has the focus: Qt 6.4's views tell every change of their current row as their own focus, also
// where they do not have it, which is a focus a reader would hear that no one gave.
void moveCurrentRow(QAbstractItemView* view, const QModelIndex& index,
                    QItemSelectionModel::SelectionFlags how = QItemSelectionModel::NoUpdate,
                    bool told = true);

// Keeps the current row of `view` across every reset of its model: the row that shows the same (what
// `identity` gives for it, within the row it lies in), unheard; where that one is gone, the row now in its
// place (or the last one), told once where the list has the focus. The focus ring stays with it.
void keepCurrentRow(QAbstractItemView* view, std::function<QString(const QModelIndex&)> identity);

// While one lives, the rows of `view` are being made anew: a control of theirs that goes keeps the focus,
// unheard, until the rebuild gives it to what took its place (`RowFocus`), rather than handing it on through
// other controls first. One still left with it when the last of these goes hands it on within the list, or
// leaves it to the window's focus rule.
class Rebuilding {
public:
    explicit Rebuilding(QAbstractItemView* view);
    ~Rebuilding();
    Rebuilding(const Rebuilding&) = delete;
    Rebuilding& operator=(const Rebuilding&) = delete;

private:
    QPointer<QAbstractItemView> view_;
    QPointer<QItemSelectionModel> selection_; // its signals held back meanwhile
    bool wasBlocked_ = false;
};

} // namespace ListFocus

} // namespace kelvara
