#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace kelvara {

// A plain text in a chalk face and colour; tests and screen readers find it by its text.
QLabel* chalkLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

} // namespace kelvara
