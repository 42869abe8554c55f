/*
 * Paints the product name and provides the strip that shows it at the top. `paint` uses a bundled
 * image when one exists, scaled to the requested height. Without it, `paint` draws two words in a
 * rounded bold face and shrinks them to fit. `WordmarkBar` fixes its own height, hands `paint` an
 * inset rectangle and the image height, and takes its accessible name from `accessibleText`.
 */
#include "KelvaraApp/Shell/Wordmark.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace kelvara::Wordmark {

namespace {

// The image is looked up on the first call and kept for the life of the process. When the resource
// is absent it is a null image, which sends `paint` to the text fallback.
const QImage& image() {
    static const QImage found = [] {
        const QString path = QStringLiteral(":/images/Wordmark.png");
        return QFile::exists(path) ? QImage(path) : QImage();
    }();
    return found;
}

} // namespace

QString accessibleText() {
    return QStringLiteral("ztv Kelvara");
}

void paint(QPainter& painter, const QRectF& bounds, double height) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (!image().isNull()) {
        // The width keeps the image's aspect ratio, and max(1, …) guards against a zero-height
        // image. For example, at height 34 an image of 200 x 68 is drawn 100 wide. It sits at the
        // left edge, centred vertically, and is not clipped to the width of `bounds`.
        const double width = height * image().width() / std::max(1, image().height());
        painter.drawImage(QRectF(bounds.left(), bounds.center().y() - height / 2, width, height), image());
        // Restoring before the early return keeps save and restore balanced on this path too.
        painter.restore();
        return;
    }
    QFont font = Fonts::rounded(13, QFont::Bold);
    const QString first = QStringLiteral("ztv"), second = QStringLiteral("Kelvara");
    constexpr double gap = 4;
    double width =
        QFontMetricsF(font).horizontalAdvance(first) + gap + QFontMetricsF(font).horizontalAdvance(second);
    // The font shrinks in proportion until both words fit, but never below 0.65 of its size. Text
    // 120 wide in 90 points of room gives 0.75, so 13 becomes 9.75. Narrower room than 0.65 allows
    // lets the text run past `bounds`. The check `width > 0` keeps the division defined.
    if (width > bounds.width() && width > 0) {
        font.setPointSizeF(font.pointSizeF() * std::max(0.65, bounds.width() / width));
    }
    // The metrics are measured on the possibly shrunk font, so the second word starts right after
    // the first word as it is actually drawn.
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(Chalk::pink());
    painter.drawText(bounds, Qt::AlignLeft | Qt::AlignVCenter, first);
    painter.setPen(Chalk::ink());
    painter.drawText(bounds.adjusted(metrics.horizontalAdvance(first) + gap, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, second);
    painter.restore();
}

} // namespace kelvara::Wordmark

namespace kelvara {

namespace {
// A bar 60 tall, inset 13 at top and bottom, leaves 34, which is exactly the image height.
constexpr int barHeight = 60, imageHeight = 34;
} // namespace

WordmarkBar::WordmarkBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(Wordmark::accessibleText());
}

void WordmarkBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Wordmark::paint(painter, QRectF(rect()).adjusted(20, 13, -20, -13), imageHeight);
}

} // namespace kelvara
