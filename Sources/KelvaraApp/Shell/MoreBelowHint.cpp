#include "KelvaraApp/Shell/MoreBelowHint.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>

#include <cmath>

namespace kelvara {

MoreBelowHint::MoreBelowHint(QWidget* parent) : QWidget(parent), bob_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(minimumStrip);
    // 1.1 s down, 1.1 s back up, for as long as it is shown.
    bob_->setKeyValueAt(0, 0.0);
    bob_->setKeyValueAt(0.5, 4.0);
    bob_->setKeyValueAt(1, 0.0);
    bob_->setDuration(2200);
    bob_->setEasingCurve(QEasingCurve::InOutSine);
    bob_->setLoopCount(-1);
    connect(bob_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double step = std::round(value.toDouble() * 2) / 2;
        if (step != drop_) {
            drop_ = step;
            update(chevronArea());
        }
    });
}

namespace {

constexpr double glyph = 15;

} // namespace

QRect MoreBelowHint::chevronArea() const {
    // The chevron's box at its highest and lowest, whole pixels.
    const int left = static_cast<int>(std::floor((width() - glyph * 1.4) / 2)) - 1;
    const int top = static_cast<int>(std::floor(height() - glyph - 2 - 4)) - 1;
    return {left, top, static_cast<int>(std::ceil(glyph * 1.4)) + 2, static_cast<int>(glyph) + 4 + 2};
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
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0, Chalk::withOpacity(Chalk::boardDeep(), 0));
    fade.setColorAt(1, Chalk::withOpacity(Chalk::boardDeep(), 0.92));
    painter.fillRect(rect(), fade);
    const double ratio = devicePixelRatioF();
    if (chevron_.isNull() || chevron_.devicePixelRatio() != ratio) {
        chevron_ =
            QPixmap(QSize(static_cast<int>(std::ceil(glyph * 1.4 * ratio)), static_cast<int>(glyph * ratio)));
        chevron_.setDevicePixelRatio(ratio);
        chevron_.fill(Qt::transparent);
        QPainter drawing(&chevron_);
        drawing.setRenderHint(QPainter::Antialiasing, true);
        Symbols::paint(drawing, QRectF(0, 0, glyph * 1.4, glyph), "chevron.compact.down",
                       Chalk::withOpacity(Chalk::dust(), 0.75));
    }
    painter.drawPixmap(QPointF((width() - glyph * 1.4) / 2, height() - glyph - 2 + drop_ - 4), chevron_);
}

} // namespace kelvara
