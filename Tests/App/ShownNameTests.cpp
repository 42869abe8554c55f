// How a window draws a file name: the engine's display form carried into Qt, and what Qt's text layout
// then makes of it.

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

#include <QFontMetricsF>
#include <QTextLayout>

#include <gtest/gtest.h>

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
        {"a right-to-left name", "\u05E9\u05DC\u05D5\u05DD.txt", isolated(u"\u05E9\u05DC\u05D5\u05DD.txt")},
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

TEST(ShownName, TheIsolateMarksTakeNoRoom) {
    const QFontMetricsF metrics(Fonts::rounded(13));
    const QString letters = QStringLiteral("r\u00E9sum\u00E9.pdf");
    EXPECT_EQ(shownName(letters), isolated(letters));
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(shownName(letters)), metrics.horizontalAdvance(letters));
}

} // namespace
} // namespace kelvara
