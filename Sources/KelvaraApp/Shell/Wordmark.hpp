#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace kelvara::Wordmark {

// The product name at the top of the sidebar: the "Wordmark" image when the app carries one, else "ztv" in
// pink and "Kelvara" in ink, 13 points bold, shrinking to 0.65 of that when space is short.
void paint(QPainter& painter, const QRectF& bounds, double height);
QString accessibleText();

} // namespace kelvara::Wordmark

namespace kelvara {

// The wordmark's strip at the top of the sidebar, above the list of sections rather than its first row, so
// it stays whole however far the list scrolls. Two list rows tall; screen readers hear "ztv Kelvara".
class WordmarkBar : public QWidget {
    Q_OBJECT
public:
    explicit WordmarkBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvara
