#include "KelvaraApp/Style/Widgets/Card.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace kelvara {

Card::Card(ChalkPaint::Panel style, QWidget* parent) : QFrame(parent), style_(std::move(style)) {}

Card::Card(double radius, QWidget* parent) : QFrame(parent), radius_(radius) {}

QVBoxLayout* Card::fill(QWidget* host, const ChalkPaint::Panel& style, int margin, int spacing) {
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(style, host);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    return column;
}

void Card::setPanelStyle(ChalkPaint::Panel style) {
    style_ = std::move(style);
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (style_) {
        ChalkPaint::panel(painter, rect(), *style_);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Chalk::withOpacity(Chalk::ink(), 0.07));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

} // namespace kelvara
