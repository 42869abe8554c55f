#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"

#include "KelvaraApp/Style/ChalkPaint.hpp"

#include <QPaintEvent>
#include <QPainter>

namespace kelvara {

ChalkBoard::ChalkBoard(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChalkBoard::paintEvent(QPaintEvent* event) {
    // Drawn where asked each time, not kept: a kept picture of the board was fresh memory to fill on the
    // window's first frame (3 MB, 10 ms of it), and drawing the part a child uncovers costs little more than
    // copying it.
    QPainter painter(this);
    ChalkPaint::board(painter, rect(), event->rect());
}

} // namespace kelvara
