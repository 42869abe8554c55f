#include "KelvaraApp/Style/Widgets/LinkButton.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kelvara {

namespace {

// The room around the text: the desktop's link has a little, the flush and chalk ones none.
QMargins padding(LinkButton::Look look) {
    return look == LinkButton::Look::standard ? QMargins(4, 2, 4, 2) : QMargins(1, 1, 1, 1);
}

} // namespace

LinkButton::LinkButton(const QString& text, double points, Look look, QWidget* parent)
    : QPushButton(text, parent), look_(look) {
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::rounded(points));
    setFlat(true);
    setAttribute(Qt::WA_Hover); // repaint as the pointer comes and goes, for the underline
    if (look == Look::chalk) {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QMargins room = padding(look_);
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + room.left() + room.right(),
            int(std::ceil(metrics.height())) + room.top() + room.bottom()};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) {
        painter.setOpacity(0.35);
    }
    const bool hovered = underMouse() && isEnabled();
    QFont underlined = font();
    // The keyboard's place: the desktop's link wears the focus ring in its room around the text; the
    // others, flush with the words around them, underline themselves.
    const bool ringed = look_ == Look::standard && hasFocus();
    underlined.setUnderline(hovered || (!ringed && hasFocus()));
    painter.setFont(underlined);
    QColor color = Chalk::sky();
    if ((look_ == Look::chalk && isDown()) || (look_ == Look::flush && hovered)) {
        color = Chalk::ink();
    }
    painter.setPen(color);
    const Qt::Alignment where = look_ == Look::standard ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
    painter.drawText(rect().marginsRemoved(padding(look_)), where, text());
    if (ringed) {
        ChalkPaint::focusRing(painter, QRectF(rect()), 4);
    }
}

} // namespace kelvara
