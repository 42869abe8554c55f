/*
 * Paints a card either through ChalkPaint::panel when a panel style is set, or as a plain rounded
 * rectangle with a fill and an optional edge. A set style takes precedence at paint time, so
 * setEdge and radius have no effect on a chalk card.
 */
#include "KelvaraApp/Style/Widgets/Card.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace kelvara {

Card::Card(ChalkPaint::Panel style, QWidget* parent) : QFrame(parent), style_(std::move(style)) {}

// A radius-only card uses the ink colour at 7% as its fill.
Card::Card(double radius, QWidget* parent) : Card(radius, Chalk::withOpacity(Chalk::ink(), 0.07), parent) {}

Card::Card(double radius, QColor fill, QWidget* parent) : QFrame(parent), radius_(radius), fill_(fill) {}

QVBoxLayout* Card::fill(QWidget* host, const ChalkPaint::Panel& style, int margin, int spacing) {
    // The QVBoxLayout(host) constructor installs itself as host's layout, so host must not already
    // have one.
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

void Card::setEdge(QColor edge) {
    edge_ = edge;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (style_) {
        ChalkPaint::panel(painter, rect(), *style_);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // With an edge, the face shrinks by half a point so the one-point pen stays inside the widget.
    const QRectF face = edge_.isValid() ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    painter.setPen(edge_.isValid() ? QPen(edge_, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill_);
    painter.drawRoundedRect(face, radius_, radius_);
}

} // namespace kelvara
