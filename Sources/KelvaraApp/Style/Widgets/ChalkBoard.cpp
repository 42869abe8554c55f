#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"

#include "KelvaraApp/Style/ChalkPaint.hpp"

#include <QPainter>

namespace kelvara {

ChalkBoard::ChalkBoard(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChalkBoard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ChalkPaint::board(painter, rect());
}

} // namespace kelvara
