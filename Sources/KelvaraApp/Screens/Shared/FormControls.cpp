/*
 * Wraps content in a borderless, resizable scroll area and turns off background filling on both
 * its viewport and the content, so whatever lies behind shows through.
 */
#include "KelvaraApp/Screens/Shared/FormControls.hpp"

#include <QScrollArea>

namespace kelvara {

QScrollArea* boardScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace kelvara
