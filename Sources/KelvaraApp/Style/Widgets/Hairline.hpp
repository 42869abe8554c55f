#pragma once

#include <QColor>

class QWidget;

namespace kelvara {

// A thin rule one pixel high in `color`, across a card or a pane.
QWidget* hairline(const QColor& color, QWidget* parent = nullptr);

} // namespace kelvara
