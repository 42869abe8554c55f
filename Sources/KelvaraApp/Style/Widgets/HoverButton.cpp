/*
 * Keeps `hovering_` in step with the pointer, repainting on each change before the event passes on
 * to the base button.
 */
#include "KelvaraApp/Style/Widgets/HoverButton.hpp"

namespace kelvara {

void HoverButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace kelvara
