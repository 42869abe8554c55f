#include "KelvaraApp/Shell/MoreBelowHint.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

namespace kelvara {

MoreBelowHint::MoreBelowHint(QWidget* parent) : QWidget(parent), bob_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(height);
    // 1.1 s down, 1.1 s back up, for as long as it is shown.
    bob_->setKeyValueAt(0, 0.0);
    bob_->setKeyValueAt(0.5, 4.0);
    bob_->setKeyValueAt(1, 0.0);
    bob_->setDuration(2200);
    bob_->setEasingCurve(QEasingCurve::InOutSine);
    bob_->setLoopCount(-1);
    connect(bob_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drop_ = value.toDouble();
        update();
    });
}

void MoreBelowHint::showEvent(QShowEvent*) {
    if (Motion::enabled()) {
        bob_->start();
    }
}

void MoreBelowHint::hideEvent(QHideEvent*) {
    bob_->stop();
}

void MoreBelowHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient fade(0, 0, 0, height);
    fade.setColorAt(0, Chalk::withOpacity(Chalk::boardDeep(), 0));
    fade.setColorAt(1, Chalk::withOpacity(Chalk::boardDeep(), 0.92));
    painter.fillRect(rect(), fade);
    constexpr double glyph = 15;
    Symbols::paint(painter,
                   QRectF((width() - glyph * 1.4) / 2, height - glyph - 2 + drop_ - 4, glyph * 1.4, glyph),
                   "chevron.compact.down", Chalk::withOpacity(Chalk::dust(), 0.75));
}

} // namespace kelvara
