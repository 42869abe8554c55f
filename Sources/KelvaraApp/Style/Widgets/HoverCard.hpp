#pragma once

#include "KelvaraApp/Style/ChalkPaint.hpp"

#include <QMargins>
#include <QWidget>

#include <functional>

namespace kelvara {

// A chalk card that answers the pointer and opens what it stands for on a click outside its own buttons:
// under the pointer its outline thickens and, for a card that lifts, the panel is drawn a little larger and
// turned over one soft shadow of its tint. Widgets cannot turn their children, so only the panel moves;
// what the layout holds stays upright in place. `bleed` is the room kept around the panel for the lift.
class HoverCard : public QWidget {
    Q_OBJECT
public:
    struct Look {
        ChalkPaint::Panel panel;
        double hoverLineWidth = 1.8;
        bool lifts = false;
        QMargins bleed{1, 1, 1, 1};
    };

    HoverCard(Look look, std::function<void()> open, QWidget* parent = nullptr);

    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);
    const Look& look() const { return look_; }

Q_SIGNALS:
    void hoveringChanged(bool hovering);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintShadow(QPainter& painter, const QRectF& panel) const;

    Look look_;
    std::function<void()> open_;
    bool hovering_ = false;
};

} // namespace kelvara
