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
    // Not a Tab stop of its own, where it would show no focus and have no name: Tab goes to the controls
    // in it, and the area scrolls to show each one the focus reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content); // which makes `content` fill itself with the window's ground
    if (ground == ScrollGround::Board) {
        showBoardThrough(scroll);
        content->setAutoFillBackground(false);
    }
    return scroll;
}

} // namespace kelvara
