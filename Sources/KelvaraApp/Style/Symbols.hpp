#pragma once

#include <QColor>
#include <QRectF>

#include <string>
#include <vector>

class QPainter;
class QPixmap;

namespace kelvara::Symbols {

// Symbol names ("trash.circle", as the screens name them) mapped to line drawings made for this app.
bool has(const std::string& name);
std::vector<std::string> names();

// Draws the symbol tinted with `color`, fitted into `bounds`; an unknown name draws a dashed box with a
// question mark, so a missing drawing is noticed rather than silently blank.
void paint(QPainter& painter, const QRectF& bounds, const std::string& name, const QColor& color);

// The same as a pixmap `side` points square, for Qt's own widgets (buttons, menus, list items).
QPixmap pixmap(const std::string& name, int side, const QColor& color, double devicePixelRatio = 1);

} // namespace kelvara::Symbols
