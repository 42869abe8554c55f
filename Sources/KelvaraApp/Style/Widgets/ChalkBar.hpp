#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace kelvara {

// The hand-drawn capsule progress bar: a dashed track and a fill at least 2 points wide.
class ChalkBar : public QWidget {
    Q_OBJECT
public:
    ChalkBar(double fraction, QColor color, double height, QWidget* parent = nullptr);
    void setFraction(double fraction);
    void setColor(QColor color);
    double fraction() const { return fraction_; }
    QColor color() const { return color_; }
    // The fill's width for a bar `width` wide: the clamped share, never below 2.
    static double fillWidth(double fraction, double width);
    // Track and fill into `bounds`, for painted widgets that hold a bar.
    static void paint(QPainter& painter, const QRectF& bounds, double fraction, const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
    double shown_;
    QColor color_;
    double height_;
    QVariantAnimation* slide_;
};

} // namespace kelvara
