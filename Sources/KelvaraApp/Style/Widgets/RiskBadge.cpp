#include "KelvaraApp/Style/Widgets/RiskBadge.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Sketch.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kelvara {

namespace {
QFont badgeFont() {
    return Fonts::tracked(Fonts::rounded(8.5, QFont::Bold), 0.7);
}
} // namespace

QString RiskBadge::word(vz::Risk risk) {
    return QString::fromStdString(vz::label(risk)).toUpper();
}

QColor RiskBadge::color(vz::Risk risk) {
    switch (risk) {
    case vz::Risk::safe:
        return Chalk::mint();
    case vz::Risk::review:
        return Chalk::lemon();
    case vz::Risk::caution:
        return Chalk::coral();
    }
    return Chalk::ink();
}

RiskBadge::RiskBadge(vz::Risk risk, QWidget* parent) : QWidget(parent), risk_(risk) {
    setAccessibleName(word(risk));
    const QSizeF s = size(risk);
    setFixedSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
}

QSizeF RiskBadge::size(vz::Risk risk) {
    const QFontMetricsF metrics(badgeFont());
    return QSizeF(metrics.horizontalAdvance(word(risk)) + 14, metrics.height() + 5);
}

QSize RiskBadge::sizeHint() const {
    return QWidget::size();
}

void RiskBadge::paint(QPainter& painter, const QRectF& bounds, vz::Risk risk) {
    const QColor tint = color(risk);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(Sketch::capsule(bounds), Chalk::withOpacity(tint, 0.16));
    painter.setPen(QPen(Chalk::withOpacity(tint, 0.55), 1));
    painter.drawPath(Sketch::capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
    painter.setFont(badgeFont());
    painter.setPen(tint);
    painter.drawText(bounds, Qt::AlignCenter, word(risk));
    painter.restore();
}

void RiskBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), risk_);
}

} // namespace kelvara
