#include "KelvaraApp/Screens/Shared/RowLayout.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace kelvara {

using namespace RowMetrics;

namespace {

QRect centredSquare(int left, const QRect& row, int side) {
    return {left, row.center().y() - side / 2 + (side % 2 == 0 ? 1 : 0), side, side};
}

} // namespace

HeaderLayout headerLayout(const QRect& row, int sizeWidth) {
    HeaderLayout l;
    l.checkbox = centredSquare(row.left() + margin, row, checkboxSide);
    l.icon = centredSquare(l.checkbox.right() + 1 + spacing, row, iconSide);
    l.chevron = centredSquare(row.right() + 1 - margin - chevronSide, row, chevronSide);
    l.size = QRect(l.chevron.left() - spacing - sizeWidth, row.top(), sizeWidth, row.height());
    const int textLeft = l.icon.right() + 1 + spacing;
    const int textWidth = std::max(0, l.size.left() - spacing - textLeft);
    const int mid = row.center().y();
    l.title = QRect(textLeft, mid - 18, textWidth, 18);
    l.caption = QRect(textLeft, mid + 1, textWidth, 15);
    return l;
}

ItemLayout itemLayout(const QRect& row, int titleWidth, int badgeWidth, int dateWidth, bool reveal) {
    ItemLayout l;
    l.checkbox = centredSquare(row.left() + margin + itemIndent, row, checkboxSide);
    int right = row.right() + 1 - margin;
    if (reveal) {
        l.reveal = centredSquare(right - revealSide, row, revealSide);
        right = l.reveal.left() - spacing;
    }
    l.size = QRect(right - sizeColumn, row.top(), sizeColumn, row.height());
    right = l.size.left() - spacing;
    if (dateWidth > 0) {
        l.date = QRect(right - dateWidth, row.top(), dateWidth, row.height());
        right = l.date.left() - spacing;
    }
    const int columnLeft = l.checkbox.right() + 1 + spacing;
    const int columnWidth = std::max(0, right - columnLeft);
    const int top = row.top() + 6;
    const int titleRoom = std::max(0, columnWidth - 6 - badgeWidth);
    l.title = QRect(columnLeft, top, std::min(titleWidth, titleRoom), 18);
    l.badge = QRect(l.title.right() + 1 + 6, top + 2, badgeWidth, 14);
    l.reason = QRect(columnLeft, top + 20, columnWidth, row.bottom() - 4 - (top + 20));
    return l;
}

void beginRow(QPainter& painter, const QStyleOptionViewItem& option) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (option.state & QStyle::State_MouseOver) {
        painter.fillRect(option.rect, Chalk::withOpacity(Chalk::ink(), 0.04));
    }
}

std::optional<QPoint> leftReleaseAt(const QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) {
        return std::nullopt;
    }
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return std::nullopt;
    }
    return mouse->position().toPoint();
}

} // namespace kelvara
