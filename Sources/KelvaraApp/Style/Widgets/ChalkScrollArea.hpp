#pragma once

class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace kelvara {

// What a scroll area stands on: the board's grid showing through, or the window's plain ground.
enum class ScrollGround { Board, Window };

// A frameless scroll area over `content`, with the style's thin scroll bar where the content is taller than
// the area, standing on `ground`. The area takes no focus; the controls in it do, and it scrolls to them.
QScrollArea* chalkScrollArea(QWidget* content, QWidget* parent = nullptr,
                             ScrollGround ground = ScrollGround::Board);

// The same for any scrolling view (a list, a tree, a table, a chart): no frame, and a viewport that is not
// filled, so the board shows through between its rows.
void showBoardThrough(QAbstractScrollArea* view);

// Whatever takes the focus by the keyboard is first scrolled into sight, in every scroll area that holds
// it: a list or table to the row that holds it, any other area to the widget itself. A click leaves the
// areas where they are: what it pressed is in sight already, and does not move under the pointer; so does
// `focusInPlace`. Installed on the whole application by `ChalkStyle::apply`.
void keepFocusInSight();

// Gives `widget` the focus where it stands, scrolling no area that holds it: the focus a refresh puts back
// on the same control, or hands on from one that greyed out or went. Only the keys scroll a view. A control
// greyed out takes it too and keeps it, dimmed, where the window keeps a dimmed control's focus (its focus
// rule): a row's control made anew while what it started works.
void focusInPlace(QWidget* widget);

// Scrolls every area that holds `widget` until it is in sight, the innermost first.
void bringIntoSight(QWidget* widget);

} // namespace kelvara
