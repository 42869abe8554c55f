/*
 * Paints a chalk card over the whole widget from its stored panel style on each paint;
 * setPanelStyle swaps the style and schedules a repaint so it shows.
 */
#include "KelvaraApp/Style/Widgets/ChalkPanel.hpp"

#include <QPainter>

namespace kelvara {

ChalkPanel::ChalkPanel(ChalkPaint::Panel style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)) {}

void ChalkPanel::setPanelStyle(ChalkPaint::Panel style) {
    style_ = std::move(style);
    update();
}

void ChalkPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ChalkPaint::panel(painter, rect(), style_);
}

} // namespace kelvara
