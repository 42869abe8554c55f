/*
 * Paints a headline and, below it, a chalk underline whose drawn share (`drawn_`) an animation
 * raises from 0 to 1 over 550 ms, easing out. The first show starts that animation after 100 ms,
 * or sets the share to 1 at once when motion is off. Each animation frame repaints only the
 * underline's area, and the paint pass skips the words when the area being repainted starts at or
 * below that area.
 */
#include "KelvaraApp/Style/Widgets/ChalkTitle.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Motion.hpp"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace kelvara {

namespace {
constexpr double gap = 3, underlineHeight = 6;
}

ChalkTitle::ChalkTitle(QString text, QColor color, double size, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color), size_(size),
      draw_(new QVariantAnimation(this)) {
    setFont(Fonts::rounded(size_, QFont::Bold));
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    draw_->setStartValue(0.0);
    draw_->setEndValue(1.0);
    draw_->setDuration(550);
    draw_->setEasingCurve(QEasingCurve::OutCubic);
    connect(draw_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update(underlineArea()); // only the stroke moves; the words stay as they are
    });
}

double ChalkTitle::underlineWidth(double available) const {
    // The line's width is estimated at 0.52 of the font size per character, and capped at the room
    // given: 10 characters at size 20 give 104, or the widget's width if that is less.
    return std::min(available, text_.size() * size_ * 0.52);
}

QRect ChalkTitle::underlineArea() const {
    // Below the words: the stroke wanders less than the gap above its line, its width included.
    const int top = static_cast<int>(std::ceil(QFontMetricsF(font()).height()));
    return QRect(0, top, width(), height() - top);
}

QSize ChalkTitle::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The wider of the words and the estimated underline, so neither is cut at the hinted size.
    const double width = std::max(metrics.horizontalAdvance(text_), text_.size() * size_ * 0.52);
    return QSize(static_cast<int>(std::ceil(width)) + 2,
                 static_cast<int>(std::ceil(metrics.height() + gap + underlineHeight)));
}

QSize ChalkTitle::minimumSizeHint() const {
    // No minimum width: a squeezed title elides its words instead of widening the row.
    return QSize(0, sizeHint().height());
}

void ChalkTitle::showEvent(QShowEvent*) {
    // A later show after a hide leaves the underline as it is, so it draws only once.
    if (started_) {
        return;
    }
    started_ = true;
    if (!Motion::enabled()) {
        drawn_ = 1;
        return;
    }
    // Timed against `draw_`, so the call is dropped if the widget and its animation are gone
    // before the 100 ms pass.
    QTimer::singleShot(100, draw_, [this] { draw_->start(); });
}

void ChalkTitle::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QFontMetricsF metrics(font());
    // The frames of the underline's stroke leave the words alone, which would be laid out again each time.
    if (event->rect().top() < underlineArea().top()) {
        painter.setFont(font());
        painter.setPen(Chalk::ink());
        painter.drawText(QRectF(0, 0, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(text_, Qt::ElideRight, width()));
    }
    const double lineWidth = underlineWidth(width());
    if (lineWidth <= 0) {
        return; // an empty title has no underline
    }
    const QRectF line(0, metrics.height() + gap, lineWidth, underlineHeight);
    ChalkPaint::underline(painter, line, text_.toStdString(), color_, drawn_);
}

} // namespace kelvara
