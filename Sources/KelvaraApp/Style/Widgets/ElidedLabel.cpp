#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"

#include "KelvaraApp/Style/Widgets/PlainText.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvara {

namespace {

// The widest a wrapping label asks to be, in average characters, as a wrapping QLabel asks.
constexpr int kWrappedHintCharacters = 80;

// `text` laid out in `font` at `width`, wrapped between words or, for a word longer than a line, anywhere;
// stops once it holds more than `most` lines.
void layOut(QTextLayout& layout, int width, int most) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal spacing = QFontMetricsF(layout.font()).lineSpacing();
    layout.beginLayout();
    for (int n = 0; n <= most; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, n * spacing));
    }
    layout.endLayout();
}

QString laidOutText(QString text) {
    // A line break of the text is a line break of the layout.
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// Where each character as a reader sees it (a letter with its marks, an emoji) begins, and the end.
std::vector<qsizetype> graphemeStarts(const QString& text) {
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        starts.push_back(at);
    }
    return starts;
}

// `text` keeping `kept` of its characters, cut where `mode` says.
QString keeping(const QString& text, const std::vector<qsizetype>& starts, std::size_t kept,
                Qt::TextElideMode mode) {
    const QChar ellipsis(0x2026);
    const std::size_t all = starts.size() - 1;
    switch (mode) {
    case Qt::ElideLeft:
        return ellipsis + text.mid(starts[all - kept]);
    case Qt::ElideMiddle:
        return text.left(starts[(kept + 1) / 2]) + ellipsis + text.mid(starts[all - kept / 2]);
    default:
        return text.left(starts[kept]) + ellipsis;
    }
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(text, parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // The line takes the width its row gives it, and never asks for the width of its whole text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(40);
}

void ElidedLabel::setMaximumLines(int lines) {
    lines_ = std::max(1, lines);
    cutWidth_ = -1;
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    const int width = contentsRect().width();
    if (lines_ == 1) {
        return fontMetrics().elidedText(text(), mode_, width);
    }
    if (width != cutWidth_ || font() != cutFont_ || text() != cutFrom_) {
        cut_ = shownOnLines(width);
        cutFrom_ = text();
        cutWidth_ = width;
        cutFont_ = font();
    }
    return cut_;
}

int ElidedLabel::linesFor(const QString& text, int width) const {
    QTextLayout layout(laidOutText(text), font());
    layOut(layout, width, lines_);
    return layout.lineCount();
}

QString ElidedLabel::shownOnLines(int width) const {
    const QString whole = text();
    if (mode_ == Qt::ElideNone || linesFor(whole, width) <= lines_) {
        return whole;
    }
    // The most characters that still fit, found by halving: each try lays out at most the lines allowed.
    const std::vector<qsizetype> starts = graphemeStarts(whole);
    std::size_t fits = 0;
    std::size_t tooMany = starts.size() - 1;
    while (tooMany - fits > 1) {
        const std::size_t middle = fits + (tooMany - fits) / 2;
        if (linesFor(keeping(whole, starts, middle, mode_), width) <= lines_) {
            fits = middle;
        } else {
            tooMany = middle;
        }
    }
    return keeping(whole, starts, fits, mode_);
}

QSize ElidedLabel::sizeHint() const {
    if (lines_ == 1) {
        return QLabel::sizeHint();
    }
    const QMargins margins = contentsMargins();
    const int natural = fontMetrics().horizontalAdvance(laidOutText(text()));
    const int width = std::max(minimumWidth(),
                               std::min(natural, fontMetrics().averageCharWidth() * kWrappedHintCharacters)) +
                      margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {minimumWidth(), QLabel::minimumSizeHint().height()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    if (lines_ == 1) {
        return QLabel::heightForWidth(width);
    }
    const int lines = std::clamp(linesFor(text(), width - margins.left() - margins.right()), 1, lines_);
    return static_cast<int>(std::ceil(lines * QFontMetricsF(font()).lineSpacing())) + margins.top() +
           margins.bottom();
}

bool ElidedLabel::event(QEvent* event) {
    // A cut text shows whole on hover; a whole one needs no tooltip.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (isElided()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(text()), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    if (lines_ == 1) {
        // Drawn through the style, as QLabel draws its own text, so a style sheet's colour still applies.
        style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                              isEnabled(), shownText(), foregroundRole());
        return;
    }
    // Several lines from the top, wrapped as they were measured.
    QTextLayout layout(laidOutText(shownText()), font());
    layOut(layout, contentsRect().width(), lines_);
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, foregroundRole()));
    painter.setClipRect(contentsRect());
    layout.draw(&painter, contentsRect().topLeft());
}

} // namespace kelvara
