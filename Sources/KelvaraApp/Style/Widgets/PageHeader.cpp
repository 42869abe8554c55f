/*
 * Builds a page's header row: an icon and a title in one colour drawn from the title, a subtitle
 * below the title, and an optional trailing widget on the right. ClampedText shows its text in at
 * most a set number of lines and elides the end of the last one. It tells layouts its height for a
 * given width, so the row grows as the subtitle wraps. Both that height and the painting come from
 * clampedLines, so they always agree. isCut tells whether the limit hides any text, and
 * makeSizeText turns a byte count into a label.
 */
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkTitle.hpp"
#include "VoradezEdad/Core/Models.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace kelvara {

PageHeader::PageHeader(const QString& title, const QString& subtitle, const std::string& icon,
                       QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    // The title string seeds both the colour and the icon, so each header's colour follows its
    // title.
    const std::string seed = title.toStdString();
    const QColor color = Chalk::stick(seed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 28, 24, 16);
    row->setSpacing(14);
    row->addWidget(new ChalkIcon(icon, color, 50, seed), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    column->addWidget(new ChalkTitle(title, color, 22));
    // Four lines before any is cut: beside wide controls (the Uninstaller's) at the window's minimum width,
    // three lines cut the sentence.
    auto* sub = new ClampedText(subtitle, 4);
    sub->setObjectName(QStringLiteral("subtitle"));
    column->addWidget(sub);
    // Stretch 1 gives the text column all spare width, so the icon and the trailing widget keep
    // their hinted sizes.
    row->addLayout(column, 1);
    if (trailing != nullptr) {
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    setAccessibleName(title);
}

ClampedText::ClampedText(QString text, int lines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), lines_(lines), color_(Chalk::dust()) {
    setFont(Fonts::rounded(12));
    setAccessibleName(text_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the layout ask heightForWidth once it knows the width, so the wrapped
    // lines get their room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(QString text) {
    text_ = std::move(text);
    setAccessibleName(text_);
    // The new text may take a different number of lines, so the layout is asked to measure again.
    updateGeometry();
    update();
}

void ClampedText::setColor(QColor color) {
    color_ = color;
    update();
}

namespace {

// Lays `text` out in at most `maxLines` lines of `width`; the last line that does not hold the rest is
// elided at its end.
QStringList clampedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList out;
    if (text.isEmpty() || width <= 0) {
        return out;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // With maxLines 4, the fourth line takes all of the remaining text, simplified and elided
        // to the width, so at most four entries come out. A maxLines of zero or less never matches
        // here, and then no limit applies.
        if (out.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            out << QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

} // namespace

bool ClampedText::isCut() const {
    if (text_.isEmpty()) {
        return false;
    }
    // Before the widget has a width, the text counts as cut.
    if (width() <= 0) {
        return true;
    }
    // Laid out without a limit, the text takes more lines than it may show.
    QTextLayout layout(text_, font());
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width());
        ++lines;
    }
    layout.endLayout();
    return lines > lines_;
}

int ClampedText::heightForWidth(int width) const {
    // At least one line's height even for empty text, so the widget never collapses; for example,
    // three lines at a line spacing of 15.6 give ceil(46.8) = 47.
    const int lines = std::max<qsizetype>(1, clampedLines(text_, font(), width, lines_).size());
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * lines));
}

QSize ClampedText::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Prefers the width of the whole text on one line, capped at 560, with the height it would
    // need at 560.
    return QSize(static_cast<int>(std::ceil(std::min(metrics.horizontalAdvance(text_), 560.0))),
                 heightForWidth(560));
}

QSize ClampedText::minimumSizeHint() const {
    // The minimum width of 40 lets it shrink beside wide trailing controls; the height follows the
    // current width, or 560 before it has one.
    return QSize(40, heightForWidth(width() > 0 ? width() : 560));
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_);
    const QFontMetricsF metrics(font());
    double y = 0;
    for (const QString& line : clampedLines(text_, font(), width(), lines_)) {
        // Each line is centred vertically in a band one line spacing tall, stacked from the top.
        painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += metrics.lineSpacing();
    }
}

QLabel* makeSizeText(std::int64_t bytes, QWidget* parent) {
    return chalkLabel(QString::fromStdString(vz::ByteFormat::string(bytes)), Fonts::digits(12, QFont::Medium),
                      Chalk::ink(), parent);
}

} // namespace kelvara
