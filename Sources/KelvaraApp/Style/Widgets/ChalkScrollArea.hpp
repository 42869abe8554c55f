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

} // namespace kelvara
