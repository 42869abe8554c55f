// The chalk style's arithmetic: accents, the seeded generator, the sketch shapes, dust and the symbols.

#include "KelvaraApp/Shell/SectionStyle.hpp"
#include "KelvaraApp/Shell/Wordmark.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Sketch.hpp"
#include "KelvaraApp/Style/SketchRandom.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

using namespace kelvara;

namespace {

// Compares colours by their #AARRGGBB text, so a failed expectation prints readable hex and a
// difference in alpha alone still fails.
QString name(const QColor& color) {
    return color.name(QColor::HexArgb);
}

} // namespace

// The empty name lands on coral, index 5 of the table below, and "abc" on lemon, index 3, so the
// order of sticks() decides which colour each hashed name gets.
TEST(Chalk, StickFollowsTheDjb2HashOfTheName) {
    EXPECT_EQ(name(Chalk::stick("")), name(Chalk::coral()));
    EXPECT_EQ(name(Chalk::stick("abc")), name(Chalk::lemon()));
    EXPECT_EQ(Chalk::stickIndex("abc"), 3U);
    // Asking twice with one name must give one colour: the choice rests on the text alone, with no
    // counter or randomness between calls.
    EXPECT_EQ(name(Chalk::stick("Scanning 6 categories")), name(Chalk::stick("Scanning 6 categories")));
    // Reordering sticks() would shift the colour of every hashed name, so the whole sequence is
    // pinned here, not just its members.
    const std::array expected{Chalk::pink(),  Chalk::mint(),  Chalk::sky(),   Chalk::lemon(),
                              Chalk::lilac(), Chalk::coral(), Chalk::apple(), Chalk::sand()};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(name(Chalk::sticks()[i]), name(expected[i])) << i;
    }
}

TEST(Chalk, EveryCategoryHasItsFixedColour) {
    using enum vz::CleanCategory;
    struct Case {
        vz::CleanCategory category;
        QColor color;
    };
    // Colours repeat across categories on purpose; the table checks each assignment, not that
    // colours are distinct.
    const Case cases[] = {
        {userCaches, Chalk::sky()},          {logs, Chalk::lilac()},
        {crashReports, Chalk::coral()},      {trash, Chalk::sand()},
        {savedAppState, Chalk::mint()},      {mailDownloads, Chalk::lemon()},
        {iosBackups, Chalk::pink()},         {iosUpdates, Chalk::sky()},
        {oldDownloads, Chalk::lemon()},      {installers, Chalk::coral()},
        {largeOldFiles, Chalk::lilac()},     {xcode, Chalk::mint()},
        {simulators, Chalk::sky()},          {projectArtifacts, Chalk::apple()},
        {packageCaches, Chalk::lemon()},     {docker, Chalk::sky()},
        {duplicates, Chalk::pink()},         {similarPhotos, Chalk::lilac()},
        {cloudLocalCopies, Chalk::mint()},   {securityThreats, Chalk::coral()},
        {appBundle, Chalk::sand()},          {appLeftovers, Chalk::pink()},
        {orphanedLeftovers, Chalk::lilac()},
    };
    // The count check fails as soon as a category joins allCleanCategories without a row here, so
    // none goes unchecked; it does not catch a category listed twice in place of another.
    ASSERT_EQ(std::size(cases), vz::allCleanCategories().size());
    for (const Case& c : cases) {
        EXPECT_EQ(name(Chalk::color(c.category)), name(c.color)) << vz::rawValue(c.category);
    }
}

TEST(SketchRandom, KnownSeedsDrawKnownUnits) {
    struct Case {
        const char* seed;
        double units[3];
    };
    // EXPECT_DOUBLE_EQ against 0.213 means unit() must return values that land on thousandths, for
    // the empty seed as well as a real one.
    const Case cases[] = {{"abc", {0.213, 0.715, 0.682}}, {"", {0.947, 0.679, 0.73}}};
    for (const Case& c : cases) {
        SketchRandom random(c.seed);
        for (double expected : c.units) {
            EXPECT_DOUBLE_EQ(random.unit(), expected) << c.seed;
        }
    }
    // Two generators built from one seed agree on next(), so every drawing keyed by a name is
    // reproducible.
    SketchRandom a("abc"), b("abc");
    EXPECT_EQ(a.next(), b.next());
    SketchRandom j("abc");
    // Consistent with jitter(a) = (2·unit − 1)·a: the first unit for "abc" is 0.213, and (0.426 −
    // 1)·1.6 = −0.9184.
    EXPECT_NEAR(j.jitter(1.6), -0.9184, 1e-12);
}

TEST(SketchRect, StartsOnTheFirstJitteredPointWithSevenCurvesAndAStraightClose) {
    // With radius 12 and jitter 1.6, the start is (12 − 0.9184, 0 + 0.688) = (11.0816, 0.688): the
    // first two units of "abc" (0.213, then 0.715 giving 0.43·1.6) offset the top-left curve's
    // end.
    const QPainterPath path = Sketch::rect(QRectF(0, 0, 100, 50), 12, 1.6, "abc");
    ASSERT_GT(path.elementCount(), 0);
    const QPainterPath::Element start = path.elementAt(0);
    EXPECT_TRUE(start.isMoveTo());
    EXPECT_NEAR(start.x, 11.0816, 1e-9);
    EXPECT_NEAR(start.y, 0.688, 1e-9);
    int curves = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        curves += path.elementAt(i).isCurveTo() ? 1 : 0;
    }
    EXPECT_EQ(curves, 7);
    // The top-left corner is the straight closing line back to the start.
    const QPainterPath::Element last = path.elementAt(path.elementCount() - 1);
    EXPECT_TRUE(last.isLineTo());
    EXPECT_DOUBLE_EQ(last.x, start.x);
    EXPECT_DOUBLE_EQ(last.y, start.y);
    // The same seed rebuilds an identical path, and one changed letter in the seed changes it, so
    // shapes are stable per name yet differ between names.
    EXPECT_EQ(path, Sketch::rect(QRectF(0, 0, 100, 50), 12, 1.6, "abc"));
    EXPECT_NE(path, Sketch::rect(QRectF(0, 0, 100, 50), 12, 1.6, "abd"));
}

TEST(SketchRect, RadiusStopsAtHalfTheShorterSideAndInsetMovesEverySide) {
    // Radius 80 is clamped to half the shorter side, 50 / 2 = 25; with no jitter the path starts
    // exactly at (25, 0).
    const QPainterPath exact = Sketch::rect(QRectF(0, 0, 100, 50), 80, 0, "x");
    EXPECT_DOUBLE_EQ(exact.elementAt(0).x, 25);
    EXPECT_DOUBLE_EQ(exact.elementAt(0).y, 0);
    // Inset 2 turns the rect into (2, 2, 96, 46), so the start moves to (2 + 12, 2) and, without
    // jitter, the bounds match the inset rect exactly.
    const QPainterPath inset = Sketch::rect(QRectF(0, 0, 100, 50), 12, 0, "x", 2);
    EXPECT_DOUBLE_EQ(inset.elementAt(0).x, 14);
    EXPECT_DOUBLE_EQ(inset.elementAt(0).y, 2);
    EXPECT_EQ(inset.boundingRect(), QRectF(2, 2, 96, 46));
}

TEST(SketchUnderline, SevenSegmentsAcrossTheWidth) {
    // Seven curves span the 70-point width; the path starts on the left edge and ends exactly on
    // the right one.
    const QPainterPath path = Sketch::underline(QRectF(0, 0, 70, 6), "Title");
    int curves = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        curves += path.elementAt(i).isCurveTo() ? 1 : 0;
    }
    EXPECT_EQ(curves, 7);
    EXPECT_DOUBLE_EQ(path.currentPosition().x(), 70);
    EXPECT_DOUBLE_EQ(path.elementAt(0).x, 0);
}

TEST(ChalkUnderline, DrawsFromTheLeftEndUpToItsShareOfTheLength) {
    struct Case {
        double progress;
        int inkedTo; // the rightmost column with chalk in it, about
    };
    // −1 marks a progress of 0, which must leave no column inked at all; the other rows expect the
    // ink to end near 200·progress past the left end at x 10.
    const Case cases[] = {{0, -1}, {0.25, 50}, {0.5, 100}, {0.8, 160}, {1, 200}};
    for (const auto& c : cases) {
        QImage image(220, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            ChalkPaint::underline(painter, QRectF(10, 7, 200, 6), "Undo & History", Chalk::pink(),
                                  c.progress);
        }
        // Columns are scanned left to right and each stops at its first pixel above alpha 64, so
        // faint antialiasing does not count; first keeps the earliest inked column and last the
        // latest.
        int first = -1;
        int last = -1;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (qAlpha(image.pixel(x, y)) > 64) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        if (c.inkedTo < 0) {
            EXPECT_EQ(last, -1) << "progress " << c.progress;
            continue;
        }
        // Every nonzero progress starts drawing from the left end, within 2 pixels of x 10.
        EXPECT_NEAR(first, 10, 2) << "progress " << c.progress;
        // The curve is longer than its width by little, and the stroke's round cap reaches past its end.
        EXPECT_NEAR(last, 10 + c.inkedTo, 5) << "progress " << c.progress;
    }
}

TEST(Sketch, RingLeavesItsGapCentredOnTheGivenAngle) {
    // A 90° gap centred at 0° (3 o'clock) starts at 45°, below the centre on screen.
    const QPainterPath ring = Sketch::ringWithGap(QRectF(0, 0, 100, 100), 90, 0);
    const QPointF start = ring.elementAt(0);
    EXPECT_NEAR(start.x(), 50 + 50 * std::cos(M_PI / 4), 1e-6);
    EXPECT_NEAR(start.y(), 50 + 50 * std::sin(M_PI / 4), 1e-6);
    EXPECT_NEAR(ring.currentPosition().x(), 50 + 50 * std::cos(M_PI / 4), 1e-6);
    EXPECT_NEAR(ring.currentPosition().y(), 50 - 50 * std::sin(M_PI / 4), 1e-6);
}

TEST(Sketch, GrainDrawsOneDotPer900SquarePointsWithinItsBounds) {
    struct Case {
        double width, height;
        int count;
    };
    // The rows fit area / 900 clamped to 24..320: 300·300 / 900 = 100 exactly, 100·100 gives 11
    // and rises to 24, 1000·1000 gives 1111 and falls to 320, a zero area yields the floor, and an
    // infinite width yields the cap.
    const Case cases[] = {{100, 100, 24},
                          {1000, 1000, 320},
                          {300, 300, 100},
                          {0, 0, 24},
                          {std::numeric_limits<double>::infinity(), 10, 320}};
    for (const Case& c : cases) {
        EXPECT_EQ(Sketch::grainCount(c.width, c.height), c.count) << c.width << " x " << c.height;
    }
}

TEST(Symbols, EveryNameTheStyleUsesResolvesAndUnknownOnesDrawAFallback) {
    // Besides the fixed names, each category's systemImage joins the list, so a new category with
    // an unknown symbol fails here.
    std::vector<std::string> used{"sparkles", "scissors", "magnifyingglass", "chevron.compact.down"};
    for (vz::CleanCategory category : vz::allCleanCategories()) {
        used.push_back(vz::systemImage(category));
    }
    for (const std::string& symbol : used) {
        EXPECT_TRUE(Symbols::has(symbol)) << symbol;
    }
    EXPECT_FALSE(Symbols::has("no.such.symbol"));
    // An unknown name still paints more than 20 visible pixels of a 24×24 image, so a missing
    // symbol shows a fallback mark rather than nothing.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        Symbols::paint(painter, QRectF(0, 0, 24, 24), "no.such.symbol", Qt::white);
    }
    int painted = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(painted, 20);
}

TEST(Symbols, EachPaintShowsItsOwnColourAndSizeThoughDrawingsAreKept) {
    // Paints one symbol in turn at two colours and two sizes, and again: every paint must show the colour
    // and the extent it was asked for, whatever was drawn before it.
    struct Extent {
        QColor color;
        int right = -1;
        int bottom = -1;
    };
    // Each paint gets a fresh transparent image, so nothing from an earlier paint can leak into
    // the measured extent; the colour comes from the most opaque pixel, as faint antialiased edges
    // carry little colour.
    const auto paintAt = [](int side, const QColor& color) {
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            Symbols::paint(painter, QRectF(0, 0, side, side), "trash", color);
        }
        Extent extent;
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0) {
                    continue;
                }
                extent.right = std::max(extent.right, x);
                extent.bottom = std::max(extent.bottom, y);
                if (qAlpha(pixel) > strongest) {
                    strongest = qAlpha(pixel);
                    extent.color = QColor::fromRgba(pixel);
                }
            }
        }
        return extent;
    };
    ASSERT_TRUE(Symbols::has("trash"));
    struct Case {
        int side;
        QColor color;
    };
    // The pairs revisit 40 in red after blue and after 16, so a kept drawing served with a stale
    // colour or size fails on a later row.
    const Case cases[] = {{40, Qt::red}, {40, Qt::blue}, {16, Qt::red}, {40, Qt::red}, {16, Qt::green}};
    for (const Case& c : cases) {
        const Extent extent = paintAt(c.side, c.color);
        EXPECT_EQ(extent.color.rgb(), c.color.rgb()) << c.side << " " << name(c.color).toStdString();
        // The ink must stay inside the requested square yet reach past its middle, so the symbol
        // scales to the rect it is given.
        EXPECT_LT(extent.right, c.side) << c.side << " " << name(c.color).toStdString();
        EXPECT_LT(extent.bottom, c.side) << c.side << " " << name(c.color).toStdString();
        EXPECT_GT(extent.right, c.side / 2) << c.side << " " << name(c.color).toStdString();
    }
}

TEST(Chalk, EverySectionHasItsFixedColour) {
    using enum SidebarItem;
    struct Case {
        SidebarItem section;
        QColor color;
    };
    const Case cases[] = {
        {smartCare, Chalk::pink()},    {systemJunk, Chalk::sky()},   {developer, Chalk::apple()},
        {personal, Chalk::lilac()},    {clutter, Chalk::coral()},    {cloud, Chalk::mint()},
        {security, Chalk::lemon()},    {performance, Chalk::pink()}, {maintenance, Chalk::sand()},
        {uninstaller, Chalk::coral()}, {updater, Chalk::sky()},      {shredder, Chalk::pink()},
        {insights, Chalk::mint()},     {schedules, Chalk::lilac()},  {quarantine, Chalk::lemon()},
        {permissions, Chalk::apple()}, {legal, Chalk::dust()},
    };
    // As with categories, the count ties this table to allSidebarItems; legal is the one section
    // that takes dust.
    ASSERT_EQ(std::size(cases), allSidebarItems.size());
    for (const Case& c : cases) {
        EXPECT_EQ(name(Chalk::color(c.section)), name(c.color)) << rawValue(c.section);
    }
}

TEST(Symbols, EverySectionSymbolResolves) {
    for (SidebarItem section : allSidebarItems) {
        EXPECT_TRUE(Symbols::has(icon(section))) << icon(section);
    }
}

TEST(ChalkPaint, BrandMarkAndWordmarkFallBackToTheirDrawnForms) {
    // A pixel counts when the summed red, green and blue distance to the colour is under 40,
    // ignoring alpha, so only near matches against the black fill are counted.
    const auto countNear = [](const QImage& image, const QColor& color) {
        int near = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                near += std::abs(qRed(p) - color.red()) + std::abs(qGreen(p) - color.green()) +
                                    std::abs(qBlue(p) - color.blue()) <
                                40
                            ? 1
                            : 0;
            }
        }
        return near;
    };
    QImage mark(40, 40, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::black);
    {
        QPainter painter(&mark);
        ChalkPaint::brandMark(painter, QRectF(0, 0, 40, 40));
    }
    // Over 20 pink pixels in a 40×40 mark shows the drawn brand mark appeared.
    EXPECT_GT(countNear(mark, Chalk::pink()), 20);

    QImage word(200, 34, QImage::Format_ARGB32_Premultiplied);
    word.fill(Qt::black);
    {
        QPainter painter(&word);
        Wordmark::paint(painter, QRectF(0, 0, 200, 34), 34);
    }
    // The wordmark must show both pink and ink, so both of its colours are drawn.
    EXPECT_GT(countNear(word, Chalk::pink()), 10);
    EXPECT_GT(countNear(word, Chalk::ink()), 10);
    EXPECT_EQ(Wordmark::accessibleText(), "ztv Kelvara");

    QImage none(60, 60, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    // QImage copies share their pixels until one is written, so painting on none detaches it and
    // blank keeps the untouched transparent image.
    const QImage blank = none;
    {
        QPainter painter(&none);
        ChalkPaint::curvedText(painter, QPointF(30, 30), "", 20, Fonts::rounded(10), Chalk::ink(), 90, 10);
    }
    // Curved text with an empty string must change no pixel at all, not even with a stray mark.
    EXPECT_EQ(none, blank);
}
