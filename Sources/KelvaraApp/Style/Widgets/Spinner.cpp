/*
 * Animates twelve spokes with a timer that runs only while the widget is shown. Every 80 ms the
 * timer advances step_ modulo 12 and repaints. The static paint draws one frame, so delegates can
 * reuse it with a step of their own.
 */
#include "KelvaraApp/Style/Widgets/Spinner.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace kelvara {

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
    setFixedSize(side_, side_);
    setAccessibleName(QStringLiteral("In progress"));
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

QSize Spinner::sizeHint() const {
    return QSize(side_, side_);
}

void Spinner::showEvent(QShowEvent*) {
    timer_->start();
}
void Spinner::hideEvent(QHideEvent*) {
    timer_->stop();
}

void Spinner::paint(QPainter& painter, const QRectF& bounds, int step, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(bounds.center());
    const double radius = std::min(bounds.width(), bounds.height()) / 2;
    const double width = std::max(1.2, radius * 0.22);
    for (int i = 0; i < 12; ++i) {
        // The spoke at `step` is brightest; the ones behind it fade out.
        const int age = (step - i + 12) % 12;
        QColor c = color;
        c.setAlphaF(static_cast<float>(color.alphaF() * (1.0 - age / 13.0)));
        painter.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
        // Each spoke runs from half the radius out to the radius less half the stroke, so the
        // round cap stays inside the bounds; the 30° rotation after it places the next spoke.
        painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius + width / 2));
        painter.rotate(30);
    }
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), step_, Chalk::dust());
}

} // namespace kelvara
