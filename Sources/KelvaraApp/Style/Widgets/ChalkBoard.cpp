#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"

#include "KelvaraApp/Style/ChalkPaint.hpp"

#include <QPaintEvent>
#include <QPainter>

namespace kelvara {

ChalkBoard::ChalkBoard(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChalkBoard::paintEvent(QPaintEvent* event) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio) {
        drawn_ = QPixmap(pixels);
        drawn_.setDevicePixelRatio(ratio);
        QPainter board(&drawn_);
        ChalkPaint::board(board, rect());
    }
    QPainter painter(this);
    const QRect area = event->rect();
    painter.drawPixmap(area, drawn_, QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
}

} // namespace kelvara
