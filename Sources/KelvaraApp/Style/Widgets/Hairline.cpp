/*
 * Builds a widget fixed one pixel high whose own palette's Window colour fills it with `color`.
 */
#include "KelvaraApp/Style/Widgets/Hairline.hpp"

#include <QWidget>

namespace kelvara {

QWidget* hairline(const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

} // namespace kelvara
