#pragma once

#include "KelvaraApp/Style/Widgets/HoverButton.hpp"

#include <QColor>

#include <string>

class QTimer;

namespace kelvara {

// The hand-drawn action button: tinted (or, prominent, solid) sketch fill, an outline with its own wobble,
// a slight tilt on hover, and a spinner in place of the icon while busy. `compact` is the smaller chip of
// the window's tool bar.
class ChalkButton : public HoverButton {
    Q_OBJECT
public:
    enum class Size { regular, compact };
    ChalkButton(QString title, std::string icon, QColor color, bool prominent, QWidget* parent = nullptr,
                Size size = Size::regular);

    // Busy shows the spinner and ignores clicks; it clears without the button being made again.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // Whether the button takes clicks when not busy.
    void setAvailable(bool available);
    void setColor(QColor color);

    // The fill's opacity for the two styles and hover states.
    static double fillOpacity(bool prominent, bool hovering);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshEnabled();

    std::string icon_;
    QColor color_;
    bool prominent_;
    Size size_;
    bool busy_ = false;
    bool available_ = true;
    int spinStep_ = 0;
    QTimer* spin_;
};

} // namespace kelvara
