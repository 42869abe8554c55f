#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"

#include <QScrollArea>

namespace kelvara {

void showBoardThrough(QAbstractScrollArea* view) {
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
}

QScrollArea* chalkScrollArea(QWidget* content, QWidget* parent, ScrollGround ground) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content); // which makes `content` fill itself with the window's ground
    if (ground == ScrollGround::Board) {
        showBoardThrough(scroll);
        content->setAutoFillBackground(false);
    }
    return scroll;
}

} // namespace kelvara
