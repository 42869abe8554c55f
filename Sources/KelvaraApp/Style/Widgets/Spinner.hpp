#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace kelvara {

// The indeterminate spinner: twelve fading spokes turning while it is visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Paints one frame at `bounds`, so delegates share the widget's drawing.
    static void paint(QPainter& painter, const QRectF& bounds, int step, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int side_;
    int step_ = 0;
    QTimer* timer_;
};

} // namespace kelvara
