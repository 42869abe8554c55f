/*
 * Draws a QLabel's text at the largest scale of its font that fits the contents rect, trying
 * scales from 1 down to minScale in steps of 0.01. fits judges one-line text by its advance and
 * multi-line text by counting wrapped lines with lineCount. scaleFor returns the first scale that
 * fits. paintEvent then lays out and draws at most maxLines lines itself at that scale, eliding
 * whatever text is left.
 */
#include "KelvaraApp/Style/Widgets/ShrinkingLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kelvara {
namespace {

constexpr double kScaleStep = 0.01;

// The lines `text` takes in `font` when wrapped at `width`.
int lineCount(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    // The same wrap mode paintEvent uses for several lines, so the count matches the lines drawn.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // Each line takes the full width; createLine stops giving valid lines once the text is
        // used up.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

} // namespace

ShrinkingLabel::ShrinkingLabel(const QString& text, const QFont& font, const QColor& color, double minScale,
                               int maxLines, QWidget* parent)
    : QLabel(text, parent), minScale_(minScale), maxLines_(std::max(1, maxLines)) {
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    // Ignored horizontally: the layout may give the label any width, and the text shrinks to fit
    // instead of widening the label.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QFont ShrinkingLabel::scaled(double scale) const {
    QFont shrunk = font();
    shrunk.setPointSizeF(font().pointSizeF() * scale);
    return shrunk;
}

bool ShrinkingLabel::fits(const QFont& font, const QSize& size) const {
    const QFontMetricsF metrics(font);
    if (maxLines_ == 1) {
        // Half a pixel of slack absorbs rounding in the fractional advance.
        return metrics.horizontalAdvance(text()) <= size.width() + 0.5;
    }
    // Words that do not fit a line are broken, so only the number of lines decides.
    const double width = size.width();
    // A zero or negative width fits nothing, so scaleFor falls back to minScale.
    if (width <= 0) {
        return false;
    }
    return lineCount(text(), font, width) <= maxLines_;
}

double ShrinkingLabel::scaleFor(const QSize& size) const {
    // The tolerance keeps minScale itself in the loop despite floating-point drift: from 1.0 with
    // minScale 0.8, twenty subtractions of 0.01 can land just under 0.8.
    for (double scale = 1.0; scale >= minScale_ - 1e-9; scale -= kScaleStep) {
        if (fits(scaled(scale), size)) {
            return scale;
        }
    }
    // Nothing fits even at minScale, so the text is drawn at minScale and elided.
    return minScale_;
}

QSize ShrinkingLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The full-size width on one line, and the height of maxLines lines at full size.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))),
                 static_cast<int>(std::ceil(metrics.lineSpacing() * maxLines_)));
}

QSize ShrinkingLabel::minimumSizeHint() const {
    const QFontMetricsF metrics(scaled(minScale_));
    // Zero width, since the text shrinks and then elides, and the height of one line at the
    // smallest scale.
    return QSize(0, static_cast<int>(std::ceil(metrics.lineSpacing())));
}

void ShrinkingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRect box = contentsRect();
    const QFont shown = scaled(scaleFor(box.size()));
    painter.setFont(shown);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(shown);
    // Lay out at most `maxLines` lines; the last one is cut with an ellipsis when text is left over.
    QTextLayout layout(text(), shown);
    QTextOption option;
    // A single line is never wrapped; that line is elided to the box instead.
    option.setWrapMode(maxLines_ == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = box.top();
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    for (int index = 0; index < maxLines_; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // A huge width keeps a single-line label on one layout line.
        line.setLineWidth(maxLines_ == 1 ? 1e6 : box.width());
        const bool last = index == maxLines_ - 1;
        // The last line takes all the remaining text, so anything beyond maxLines lines is elided
        // at its end.
        QString piece = text().mid(line.textStart(), last ? -1 : line.textLength());
        if (maxLines_ > 1 && !last) {
            // Earlier lines drop the whitespace at the wrap before they are drawn.
            piece = piece.trimmed();
        }
        const QString drawn = metrics.elidedText(piece, Qt::ElideRight, box.width());
        const double width = metrics.horizontalAdvance(drawn);
        double x = box.left();
        if (horizontal & Qt::AlignHCenter) {
            x = box.left() + (box.width() - width) / 2;
        } else if (horizontal & Qt::AlignRight) {
            x = box.right() - width;
        }
        // The baseline sits at the line's top plus the ascent; each following line moves down by
        // the line spacing.
        painter.drawText(QPointF(x, y + metrics.ascent()), drawn);
        y += metrics.lineSpacing();
    }
    layout.endLayout();
}

} // namespace kelvara
