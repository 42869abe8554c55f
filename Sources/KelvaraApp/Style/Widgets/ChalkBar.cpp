/*
 * Draws a progress bar and slides it between values. fraction_ holds the target and shown_ the
 * value currently painted; the animation moves shown_ towards fraction_ over 400 ms. The static
 * paint and fillWidth serve both this widget and other painted widgets.
 */
#include "KelvaraApp/Style/Widgets/ChalkBar.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Sketch.hpp"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kelvara {

ChalkBar::ChalkBar(double fraction, QColor color, double height, QWidget* parent)
    : QWidget(parent), fraction_(fraction), shown_(fraction), color_(color), height_(height),
      slide_(new QVariantAnimation(this)) {
    setFixedHeight(static_cast<int>(std::ceil(height_)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    slide_->setDuration(400);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        update();
    });
}

double ChalkBar::fillWidth(double fraction, double width) {
    // Non-finite fractions count as empty and others are clamped. Of a width of 120, 0.25 gives 30
    // and 1.5 gives 120, while 0 or NaN still gives 2.
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return std::max(width * f, 2.0);
}

void ChalkBar::setFraction(double fraction) {
    // An unchanged target does not restart a slide that is already under way.
    if (fraction == fraction_) {
        return;
    }
    fraction_ = fraction;
    // Stopped first so a new slide starts from wherever the last one had reached.
    slide_->stop();
    // Hidden bars, and all bars with motion off, jump straight to the value.
    if (!Motion::enabled() || !isVisible()) {
        shown_ = fraction;
        update();
        return;
    }
    slide_->setStartValue(shown_);
    slide_->setEndValue(fraction);
    slide_->start();
}

void ChalkBar::setColor(QColor color) {
    color_ = color;
    update();
}

QSize ChalkBar::sizeHint() const {
    return QSize(120, static_cast<int>(std::ceil(height_)));
}

void ChalkBar::paint(QPainter& painter, const QRectF& bounds, double fraction, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    ChalkPaint::stroke(painter, Sketch::capsule(track), Chalk::withOpacity(Chalk::dust(), 0.35), 1, {3, 3});
    const QRectF fill(bounds.left(), bounds.top(), fillWidth(fraction, bounds.width()), bounds.height());
    painter.fillPath(Sketch::capsule(fill), Chalk::withOpacity(color, 0.85));
    painter.restore();
}

void ChalkBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Painted at height_ rather than the widget's rounded-up height, so a 6.5-point bar sits in a
    // 7-point widget.
    paint(painter, QRectF(0, 0, width(), height_), shown_, color_);
}

} // namespace kelvara
