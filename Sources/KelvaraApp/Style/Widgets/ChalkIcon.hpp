#pragma once

#include <QColor>
#include <QWidget>

#include <string>

class QVariantAnimation;

namespace kelvara {

// A symbol in a hand-drawn tinted tile that tilts 2.2° counter-clockwise while the pointer is over it.
class ChalkIcon : public QWidget {
    Q_OBJECT
public:
    ChalkIcon(std::string symbol, QColor color, double side, std::string seed, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    double tilt() const { return tilt_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void tiltTo(double degrees);

    std::string symbol_;
    QColor color_;
    double side_;
    std::string seed_;
    double tilt_ = 0;
    QVariantAnimation* spring_;
};

} // namespace kelvara
