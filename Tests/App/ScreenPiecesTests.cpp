// The pieces every screen is built from: header, badge, button, scan ticker and empty states.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Widgets/ChalkAppear.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBar.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkTitle.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/RiskBadge.hpp"

#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kelvara;
using namespace kelvara::test;

// Each case pairs a raw status line with the text the ticker shows for the home passed as the
// second argument. A path under that home starts with "~"; where more than three pieces follow,
// "…" stands in for all but the last three, so the deep cache path becomes
// "~/…/Caches/com.example.app/Cache.db" and the Logs path, with only three pieces, shows whole. A
// folder whose name merely begins with the home's text is not the home. Empty status gives empty
// text.
TEST(ScanTicker, ShortensTheHomeAndKeepsTheLastThreePieces) {
    struct Case {
        const char* status;
        const char* shown;
    };
    const Case cases[] = {
        {"/Users/ann/Library/Caches/com.example.app/Cache.db", "~/…/Caches/com.example.app/Cache.db"},
        {"/Users/ann/Library/Logs", "~/Library/Logs"},
        {"/private/var/folders/xy/T/tmp", "/…/xy/T/tmp"},
        {"Reading /Users/ann/Library/Mail/V10/a/b", "/…/V10/a/b"},
        {"/Users/ann/a/b/c", "~/a/b/c"},
        {"/Users/ann/a/b/c/d", "~/…/b/c/d"},
        {"/Users/anna/Library/Caches/x", "/…/Library/Caches/x"},
        {"/srv/Users/ann/x", "/srv/Users/ann/x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The status goes in as a C string; it is streamed on failure so the trace names the case.
        EXPECT_EQ(ScanTicker::shortened(c.status, "/Users/ann"), QString::fromUtf8(c.shown)) << c.status;
    }
}

// Checks, for each of the three risks, the word a reader hears, the colour it is painted in, and
// the badge's width.
TEST(RiskBadge, ShowsOneOfThreeCapitalWordsInItsColour) {
    struct Case {
        vz::Risk risk;
        const char* word;
        QColor color;
    };
    const Case cases[] = {{vz::Risk::safe, "SAFE", Chalk::mint()},
                          {vz::Risk::review, "REVIEW", Chalk::lemon()},
                          {vz::Risk::caution, "CAUTION", Chalk::coral()}};
    for (const Case& c : cases) {
        RiskBadge badge(c.risk);
        EXPECT_EQ(badge.accessibleName(), c.word);
        EXPECT_EQ(RiskBadge::color(c.risk), c.color);
        // The width is rebuilt from the badge's own font: the rounded face at 8.5 pt bold, tracked
        // by 0.7, measured over the capital word; the badge adds 14 to that advance.
        const double word =
            QFontMetricsF(Fonts::tracked(Fonts::rounded(8.5, QFont::Bold), 0.7)).horizontalAdvance(c.word);
        // The 0.01 tolerance absorbs floating-point rounding in the font metrics, so any other
        // padding fails.
        EXPECT_NEAR(RiskBadge::size(c.risk).width(), word + 14, 0.01) << c.word;
    }
}

// The button is sized and shown so the mouse click lands inside it and reaches the clicked signal.
TEST(ChalkButton, BusyIgnoresClicksAndRecoversWithoutBeingMadeAgain) {
    ChalkButton button("Clean", "trash", Chalk::pink(), true);
    button.resize(button.sizeHint());
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    // While busy, a click emits nothing and the title stays "Clean" rather than giving way to
    // other text.
    button.setBusy(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(button.text(), "Clean");
    // Clearing busy on the same button restores clicks, so a button is never rebuilt to recover.
    button.setBusy(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    // An unavailable button drops clicks too, leaving the count at one.
    button.setAvailable(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);

    struct Case {
        bool prominent, hovering;
        double opacity;
    };
    // Fill opacity by prominence and hover: a prominent fill goes from 0.92 to 1.0 under the
    // pointer, a plain one from 0.1 to 0.2.
    const Case cases[] = {{true, false, 0.92}, {true, true, 1.0}, {false, false, 0.1}, {false, true, 0.2}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ChalkButton::fillOpacity(c.prominent, c.hovering), c.opacity);
    }
    // Same title, same wobble: two buttons draw the same picture.
    ChalkButton twin("Clean", "trash", Chalk::pink(), true);
    twin.resize(button.size());
    ChalkButton again("Clean", "trash", Chalk::pink(), true);
    again.resize(button.size());
    EXPECT_EQ(twin.grab().toImage(), again.grab().toImage());
}

TEST(PageHeader, SubtitleStopsAtTwoLines) {
    // Twelve repeats of the sentence run well past two lines at 240 px; the height must still be
    // two line spacings rounded up, within a pixel.
    ClampedText text(QString("A long sentence that explains the screen. ").repeated(12), 2);
    const double line = QFontMetricsF(text.font()).lineSpacing();
    EXPECT_NEAR(text.heightForWidth(240), std::ceil(line * 2), 1);
    // Text that fits one line takes one line's height, not the two-line cap.
    ClampedText shortText("One line.", 2);
    EXPECT_NEAR(shortText.heightForWidth(240), std::ceil(line), 1);
    // The header carries its title and subtitle as findable text.
    PageHeader header("Schedules", "When cleaning runs by itself.", "calendar.badge.clock");
    EXPECT_NE(findByText(&header, "Schedules"), nullptr);
    EXPECT_NE(findByText(&header, "When cleaning runs by itself."), nullptr);
}

namespace {
// A fixture only for the model() and event helpers GuiTest gives.
class ScanStatesTest : public GuiTest {};
} // namespace

TEST_F(ScanStatesTest, EmptyScanStateInvitesTheFirstScanAndTheIdleTickerKeepsItsHeight) {
    int scans = 0;
    ChalkBoard board;
    // The callback counts presses of the state's "Scan now" button; the state is owned by the
    // board's layout once added.
    auto* state = new EmptyScanState(SidebarItem::cloud, [&] { ++scans; });
    (new QVBoxLayout(&board))->addWidget(state);
    board.resize(600, 400);
    board.show();
    // The invitation names the screen by its sidebar item's display name.
    EXPECT_NE(findByText(&board, "Ready to scan Cloud Offload"), nullptr);
    saveGrab(&board, "empty-scan-state");
    click(findByText(&board, "Scan now"));
    EXPECT_EQ(scans, 1);

    // The last argument is false; idle and without text, the ticker still keeps its 18 px height,
    // so the screen does not jump when a scan starts.
    ScanTicker ticker(model(), model().cleanupModel(), false);
    EXPECT_EQ(ticker.height(), 18);
    EXPECT_TRUE(ticker.shownText().isEmpty());
    EXPECT_FALSE(ticker.showsCategory());
}

TEST(ChalkIcon, TiltsWhileThePointerIsOverIt) {
    // Motion is a global switch, turned back on at the end so later tests get their animations.
    Motion::setEnabled(false); // the settled angle, without the spring's run
    ChalkIcon icon("trash", Chalk::sky(), 40, "seed");
    icon.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&icon, &enter);
    // With motion off, entering sets the settled tilt at once and leaving returns it to 0.
    EXPECT_DOUBLE_EQ(icon.tilt(), -2.2);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&icon, &leave);
    EXPECT_DOUBLE_EQ(icon.tilt(), 0);
    Motion::setEnabled(true);
}

// Each entrance waits 45 ms longer than the one before it: index n starts after n × 45 ms.
TEST(ChalkAppear, EntrancesStartOneAfterAnother) {
    EXPECT_EQ(ChalkAppear::delayMilliseconds(0), 0);
    EXPECT_EQ(ChalkAppear::delayMilliseconds(1), 45);
    EXPECT_EQ(ChalkAppear::delayMilliseconds(2), 90);
}

TEST(ChalkBar, FillIsClampedAndNeverNarrowerThanTwoPoints) {
    struct Case {
        double fraction, width;
    };
    const Case cases[] = {{1.5, 200}, {-0.3, 2}, {0.5, 100}, {0, 2}, {0.001, 2}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ChalkBar::fillWidth(c.fraction, 200), c.width) << c.fraction;
    }
}

TEST(ChalkTitle, AnEmptyTitleDrawsNoUnderline) {
    // Motion is off while both titles are made, so each paints its settled state rather than a
    // frame of an entrance.
    Motion::setEnabled(false);
    ChalkTitle empty("", Chalk::pink(), 22);
    empty.resize(200, empty.sizeHint().height());
    empty.show();
    const QImage picture = empty.grab().toImage();
    ChalkTitle titled("Schedules", Chalk::pink(), 22);
    titled.resize(200, titled.sizeHint().height());
    titled.show();
    Motion::setEnabled(true);
    // Counts strongly pink pixels: red high, green well under red, blue moderate; only the
    // underline is drawn in that colour here.
    const auto pinkPixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count +=
                    c.red() > 150 && c.green() < 200 && c.blue() > 100 && c.red() > c.green() + 40 ? 1 : 0;
            }
        }
        return count;
    };
    // An empty title paints none of those pixels; a real title paints more than ten.
    EXPECT_EQ(pinkPixels(picture), 0);
    EXPECT_GT(pinkPixels(titled.grab().toImage()), 10);
}
