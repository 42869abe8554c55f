#pragma once

#include <QAbstractButton>

namespace kelvara {

// A painted button that knows whether the pointer is over it and repaints when that changes; the chalk
// buttons brighten and tilt while hovered.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    bool isHovering() const { return hovering_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

} // namespace kelvara
