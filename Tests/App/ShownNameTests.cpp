// How a window draws a file name: the engine's display form carried into Qt, and what Qt's text layout
// then makes of it.

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

#include <QFontMetricsF>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <vector>

namespace kelvara {
namespace {

const QChar isolateStart(0x2068);
const QChar isolateEnd(0x2069);

QString isolated(QStringView inside) {
    return isolateStart + inside.toString() + isolateEnd;
}

TEST(ShownName, ControlAndDirectionCharactersAreShownVisiblyInsideOneIsolate) {
    struct Case {
        const char* why;
        std::string name;
        QString shown;
    };
    const Case cases[] = {
        {"plain ASCII stays as it is", "report 2024.pdf", QStringLiteral("report 2024.pdf")},
        {"a line break", "two\nlines.txt", isolated(u"two\u23CElines.txt")},
        {"a carriage return", "two\rlines.txt", isolated(u"two\u23CElines.txt")},
        {"a tab", "a\tb.txt", isolated(u"a\uFFFDb.txt")},
        {"a right-to-left override", "photo\u202Egpj.exe", isolated(u"photo\uFFFDgpj.exe")},
        {"isolates of its own", "\u2066a\u2067b\u2068c\u2069.txt",
         isolated(u"\uFFFDa\uFFFDb\uFFFDc\uFFFD.txt")},
        {"invalid UTF-8", "bad\xFF\xC3name", isolated(u"bad\uFFFD\uFFFDname")},
        {"letters beyond ASCII", "r\u00E9sum\u00E9.pdf", isolated(u"r\u00E9sum\u00E9.pdf")},
        {"a right-to-left name", "\u05E9\u05DC\u05D5\u05DD.txt",
         isolated(u"\u200E\u05E9\u05DC\u05D5\u05DD.txt")},
        {"a zero-width space", "zero\u200Bwidth.txt", isolated(u"zero\uFFFDwidth.txt")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownName(c.name), c.shown) << c.why;
        EXPECT_EQ(shownName(QString::fromStdString(c.name)), c.shown) << c.why << " (from a QString)";
    }
}

TEST(ShownName, APathShortensTheHomeBeforeItIsShown) {
    EXPECT_EQ(shownPath("/home/ann/Downloads/photo\u202Egpj.exe", "/home/ann"),
              isolated(u"~/Downloads/photo\uFFFDgpj.exe"));
    EXPECT_EQ(shownPath("/home/ann/x.txt", "/home/ann"), QStringLiteral("~/x.txt"));
    EXPECT_EQ(shownPath("/home/anna/x.txt", "/home/ann"), QStringLiteral("/home/anna/x.txt"));
}

// Whether Qt lays the characters of `text` out left to right in their stored order: each position's
// cursor sits right of the one before it.
bool drawnInStoredOrder(const QString& text) {
    QTextLayout layout(text, Fonts::rounded(13));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    qreal previous = -1;
    for (int position = 0; position <= text.size(); ++position) {
        const qreal x = line.cursorToX(position);
        if (x < previous) {
            return false;
        }
        previous = x;
    }
    return true;
}

TEST(ShownName, QtDrawsADisguisedNameWithItsRealEndLast) {
    const std::string name = "photo\u202Egpj.exe";
    const QString sentence = QStringLiteral("Moved %1 to quarantine");
    // Drawn raw, the override turns the end around and the name passes for a picture.
    EXPECT_FALSE(drawnInStoredOrder(sentence.arg(QString::fromStdString(name))));
    EXPECT_TRUE(drawnInStoredOrder(sentence.arg(shownName(name))));
    EXPECT_TRUE(drawnInStoredOrder(shownName(name)));
    EXPECT_TRUE(shownName(name).endsWith(QStringLiteral(".exe") + isolateEnd));
}

// Where Qt draws each logical position of `text` on one line.
std::vector<qreal> cursorXs(const QString& text) {
    QTextLayout layout(text, Fonts::rounded(13));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    std::vector<qreal> xs;
    for (int position = 0; position <= text.size(); ++position) {
        xs.push_back(line.cursorToX(position));
    }
    return xs;
}

TEST(ShownName, ANameStartingRightToLeftIsDrawnWithItsExtensionLast) {
    const QString shown = shownName(std::string("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD.txt"));
    const std::vector<qreal> xs = cursorXs(QStringLiteral("Moved %1 to quarantine").arg(shown));
    const int sentenceStart = 6; // "Moved "
    const int dot = sentenceStart + static_cast<int>(shown.indexOf(QLatin1Char('.')));
    // Every letter of the name stands left of the extension, which reads left to right after it.
    for (int position = sentenceStart + 1; position < dot; ++position) {
        EXPECT_LT(xs[static_cast<std::size_t>(position)], xs[static_cast<std::size_t>(dot + 1)]) << position;
    }
    for (int position = dot + 1; position < dot + 4; ++position) {
        EXPECT_LT(xs[static_cast<std::size_t>(position)], xs[static_cast<std::size_t>(position + 1)])
            << position;
    }
}

TEST(ShownName, TheIsolateMarksTakeNoRoom) {
    const QFontMetricsF metrics(Fonts::rounded(13));
    const QString letters = QStringLiteral("r\u00E9sum\u00E9.pdf");
    EXPECT_EQ(shownName(letters), isolated(letters));
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(shownName(letters)), metrics.horizontalAdvance(letters));
}

} // namespace
} // namespace kelvara
