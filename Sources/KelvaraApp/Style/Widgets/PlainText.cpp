#include "KelvaraApp/Style/Widgets/PlainText.hpp"

#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace kelvara {

namespace {

// The description this file gave a widget for its tooltip, so a later tooltip replaces it while a
// description of the widget's own is never touched.
constexpr const char* describedByTip = "kelvaraPlainToolTip";

// Qt wraps a tooltip wider than the screen where a line may break, and never elsewhere: a run of more than
// this many characters with no such place (a long file or process name) would run off the screen.
constexpr int kLongestUnbrokenRun = 60;

// `text` with a zero-width space, a place to break, after every kLongestUnbrokenRun characters of a run with
// no place of its own to break. Each goes between two whole characters, never inside a pair of surrogates
// or before an accent. `added` says whether any went in.
QString breakable(const QString& text, bool& added) {
    std::vector<qsizetype> breaks; // where a line may break, in order
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    for (qsizetype at; (at = lines.toNextBoundary()) >= 0;) {
        breaks.push_back(at);
    }
    QString out;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    auto nextBreak = breaks.begin();
    int run = 0;
    added = false;
    qsizetype from = 0;
    for (qsizetype to; (to = characters.toNextBoundary()) >= 0; from = to) {
        while (nextBreak != breaks.end() && *nextBreak < from) {
            ++nextBreak;
        }
        if ((nextBreak != breaks.end() && *nextBreak == from) || text[from].isSpace()) {
            run = 0; // a space or a line's end wraps too
        }
        if (++run > kLongestUnbrokenRun) {
            out += QChar(0x200B);
            added = true;
            run = 1;
        }
        out += QStringView(text).mid(from, to - from);
    }
    return out;
}

} // namespace

QString plainToolTip(const QString& text) {
    bool broken = false;
    const QString shown = breakable(text, broken);
    if (!broken && !Qt::mightBeRichText(text)) {
        return text;
    }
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
