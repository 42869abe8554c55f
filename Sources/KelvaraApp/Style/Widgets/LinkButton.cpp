#include "KelvaraApp/Style/Widgets/LinkButton.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kelvara {

namespace {

QString sheet(LinkButton::Look look) {
    if (look == LinkButton::Look::flush) {
        return QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }"
                              "QPushButton:hover { color: %2; text-decoration: underline; }")
            .arg(Chalk::sky().name(), Chalk::ink().name());
    }
    return QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }"
                          "QPushButton:hover { text-decoration: underline; }")
        .arg(Chalk::sky().name());
}

} // namespace

LinkButton::LinkButton(const QString& text, double points, Look look, QWidget* parent)
    : QPushButton(text, parent), look_(look) {
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::rounded(points));
    if (look == Look::chalk) {
        setAccessibleName(text);
        setAttribute(Qt::WA_Hover); // repaint as the pointer comes and goes, for the underline
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        setFlat(true);
        setStyleSheet(sheet(look));
    }
}

QSize LinkButton::sizeHint() const {
    if (look_ != Look::chalk) {
        return QPushButton::sizeHint();
    }
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())) + 2};
}

void LinkButton::paintEvent(QPaintEvent* event) {
    if (look_ != Look::chalk) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    if (!isEnabled()) {
        painter.setOpacity(0.35);
    }
    QFont underlined = font();
    underlined.setUnderline(underMouse() || hasFocus());
    painter.setFont(underlined);
    painter.setPen(isDown() ? Chalk::ink() : Chalk::sky());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace kelvara
