#include "KelvaraApp/Style/Widgets/PlainText.hpp"

#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>

namespace kelvara {

namespace {

// The description this file gave a widget for its tooltip, so a later tooltip replaces it while a
// description of the widget's own is never touched.
constexpr const char* describedByTip = "kelvaraPlainToolTip";

// Qt draws a plain tooltip on one line however long, and wraps a rich one about this many characters wide.
constexpr qsizetype kLongestTipLine = 80;
// Within a run of this many characters with no space, a rich tooltip gets a place to break.
constexpr int kLongestUnbrokenRun = 40;

bool hasLongLine(const QString& text) {
    qsizetype start = 0;
    for (qsizetype end; (end = text.indexOf(QLatin1Char('\n'), start)) >= 0; start = end + 1) {
        if (end - start > kLongestTipLine) {
            return true;
        }
    }
    return text.size() - start > kLongestTipLine;
}

// `text` with a zero-width space after every kLongestUnbrokenRun characters of a run without spaces, each
// placed between two whole characters (never inside a pair of surrogates or before an accent): a name with
// no space of its own then wraps at the tip's width instead of running off the screen.
QString breakable(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / kLongestUnbrokenRun);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    int run = 0;
    qsizetype from = 0;
    for (qsizetype to; (to = characters.toNextBoundary()) >= 0; from = to) {
        const QStringView character = QStringView(text).mid(from, to - from);
        if (character.front().isSpace()) {
            run = 0;
        } else if (++run > kLongestUnbrokenRun) {
            out += QChar(0x200B);
            run = 1;
        }
        out += character;
    }
    return out;
}

} // namespace

QString plainToolTip(const QString& text) {
    const bool wraps = hasLongLine(text);
    if (!Qt::mightBeRichText(text) && !wraps) {
        return text;
    }
    const QString shown = wraps ? breakable(text) : text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    const QString tip = plainToolTip(text);
    widget->setToolTip(tip);
    const QVariant ours = widget->property(describedByTip);
    const QString description = widget->accessibleDescription();
    if (!description.isEmpty() && !(ours.isValid() && ours.toString() == description)) {
        return;
    }
    const QString said = tip == text ? QString() : text;
    widget->setAccessibleDescription(said);
    widget->setProperty(describedByTip, said.isEmpty() ? QVariant() : QVariant(said));
}

} // namespace kelvara
