/*
 * Wraps a widget in a temporary graphics effect. Its progress runs from 0 to 1 under a cubic
 * ease-out animation lasting 320 ms, and at paint time it sets the widget's opacity, drop and
 * scale.
 */
#include "KelvaraApp/Style/Widgets/ChalkAppear.hpp"

#include "KelvaraApp/Style/Motion.hpp"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace kelvara {

ChalkAppear::ChalkAppear(QObject* parent) : QGraphicsEffect(parent) {}

void ChalkAppear::apply(QWidget* widget, int index) {
    if (widget == nullptr || !Motion::enabled()) {
        return;
    }
    // The widget takes the effect and the effect owns the animation, so removing the effect also
    // ends the animation.
    auto* effect = new ChalkAppear(widget);
    widget->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(effect);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(320);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) {
        effect->progress_ = value.toDouble();
        effect->update();
    });
    QPointer<QWidget> guarded(widget);
    connect(animation, &QVariantAnimation::finished, widget, [guarded] {
        if (guarded) {
            guarded->setGraphicsEffect(nullptr); // settled: paint directly again
        }
    });
    // The timer is tied to the animation, so it is dropped if the effect goes first. Until the
    // timer fires, progress is 0 and the widget is drawn fully transparent. For example, index 4
    // starts after 180 ms.
    QTimer::singleShot(delayMilliseconds(index), animation, [animation] { animation->start(); });
}

void ChalkAppear::draw(QPainter* painter) {
    // Once the animation has settled, the source is drawn as it is, without the offscreen pixmap.
    if (progress_ >= 1) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap =
        sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    painter->save();
    // At progress 0.5 the widget paints at half opacity, 4 points low and at scale 0.9925.
    painter->setOpacity(painter->opacity() * progress_);
    painter->translate(offset + QPointF(0, 8 * (1 - progress_)));
    const double scale = 0.985 + 0.015 * progress_;
    painter->scale(scale, scale);
    painter->drawPixmap(0, 0, pixmap);
    painter->restore();
}

} // namespace kelvara
