#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"

#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Motion.hpp"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace kelvara {

ChalkIcon::ChalkIcon(std::string symbol, QColor color, double side, std::string seed, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(color), side_(side), seed_(std::move(seed)),
      spring_(new QVariantAnimation(this)) {
    // A little room around the tile so its tilt is not clipped.
    const int pixels = static_cast<int>(std::ceil(side_)) + 4;
    setFixedSize(pixels, pixels);
    // A picture beside words that already say it: a screen reader passes over it rather than read out
    // the symbol's identifier.
    spring_->setDuration(800);
    QEasingCurve spring;
    spring.setCustomType(&Motion::springEasing);
    spring_->setEasingCurve(spring);
    connect(spring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        tilt_ = value.toDouble();
        update();
    });
}

QSize ChalkIcon::sizeHint() const {
    return size();
}

void ChalkIcon::tiltTo(double degrees) {
    spring_->stop();
    if (!Motion::enabled()) {
        tilt_ = degrees;
        update();
        return;
    }
    spring_->setStartValue(tilt_);
    spring_->setEndValue(degrees);
    spring_->start();
}

void ChalkIcon::enterEvent(QEnterEvent*) {
    tiltTo(-2.2);
}
void ChalkIcon::leaveEvent(QEvent*) {
    tiltTo(0);
}

void ChalkIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre);
    painter.rotate(tilt_);
    painter.translate(-centre);
    ChalkPaint::iconTile(painter, QPointF((width() - side_) / 2, (height() - side_) / 2), side_, symbol_,
                         color_, seed_);
}

} // namespace kelvara
