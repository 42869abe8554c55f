/*
 * Draws a tinted capsule with an optional outline and centred text. size and paint are static, so
 * the widget's sizeHint and paintEvent and any row delegate share one measurement and one drawing.
 */
#include "KelvaraApp/Style/Widgets/CapsuleBadge.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Sketch.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kelvara {

CapsuleBadge::CapsuleBadge(QString text, Look look, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), look_(std::move(look)) {
    // An empty text leaves the accessible name unset, since the badge is then only a backdrop.
    if (!text_.isEmpty()) {
        setAccessibleName(text_);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF CapsuleBadge::size(const QString& text, const Look& look) {
    const QFontMetricsF metrics(look.font);
    // A fixed width wins over the measured text. Height is always the font's line height plus the
    // vertical padding, for example 15 + 2 + 3 = 20 with the default padding.
    const double width = look.width > 0
                             ? look.width
                             : metrics.horizontalAdvance(text) + look.padding.left() + look.padding.right();
    return {width, metrics.height() + look.padding.top() + look.padding.bottom()};
}

QSize CapsuleBadge::sizeHint() const {
    if (text_.isEmpty()) {
        return QWidget::sizeHint(); // the size of what the layout holds
    }
    const QSizeF s = size(text_, look_);
    // Rounded up so the widget never clips the fractional capsule.
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void CapsuleBadge::paint(QPainter& painter, const QRectF& bounds, const QString& text, const Look& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(Sketch::capsule(bounds), Chalk::withOpacity(look.tint, look.fill));
    if (look.outline > 0) {
        painter.setPen(QPen(Chalk::withOpacity(look.tint, look.outline), 1));
        // Inset by half a point so the one-point outline lies wholly inside bounds.
        painter.drawPath(Sketch::capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    if (!text.isEmpty()) {
        painter.setFont(look.font);
        painter.setPen(look.tint);
        // Only half of each horizontal padding is kept as margin for the text. With the default 7,
        // the text may use all but 3.5 points on each side and is elided at the right beyond that.
        const QRectF room = bounds.adjusted(look.padding.left() / 2.0, 0, -look.padding.right() / 2.0, 0);
        painter.drawText(room, Qt::AlignCenter,
                         QFontMetricsF(look.font).elidedText(text, Qt::ElideRight, room.width()));
    }
    painter.restore();
}

void CapsuleBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), text_, look_);
}

} // namespace kelvara
