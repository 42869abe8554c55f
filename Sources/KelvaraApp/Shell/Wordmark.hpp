#pragma once

#include <QRectF>
#include <QString>

class QPainter;

namespace kelvara::Wordmark {

// The product name at the top of the sidebar: the "Wordmark" image when the app carries one, else "ztv" in
// pink and "Kelvara" in ink, 13 points bold, shrinking to 0.65 of that when space is short.
void paint(QPainter& painter, const QRectF& bounds, double height);
QString accessibleText();

} // namespace kelvara::Wordmark
