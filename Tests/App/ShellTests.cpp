// The main window as a user meets it: sidebar, scans that spin their row, pills, toast, the Shredder keys,
// the disk gauge's colours, and pictures that stay the same on every redraw.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/HeldScanners.hpp"
#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Shell/ActivityStrip.hpp"
#include "KelvaraApp/Shell/DiskGauge.hpp"
#include "KelvaraApp/Shell/MenuBarView.hpp"
#include "KelvaraApp/Shell/MoreBelowHint.hpp"
#include "KelvaraApp/Shell/ShredderShortcut.hpp"
#include "KelvaraApp/Shell/Sidebar.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <QAbstractButton>
#include <QListView>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;

namespace {

// Sums the absolute red, green and blue differences and ignores alpha, so equal colours give 0 and
// the largest possible value is 765. For example, pixel (255, 0, 0) against colour (250, 10, 0)
// gives 5 + 10 + 0 = 15.
int colourDistance(QRgb pixel, const QColor& color) {
    return std::abs(qRed(pixel) - color.red()) + std::abs(qGreen(pixel) - color.green()) +
           std::abs(qBlue(pixel) - color.blue());
}

// The chalk colour among `choices` nearest to the pixel.
QColor nearest(QRgb pixel, const std::vector<QColor>& choices) {
    // std::min_element returns the first of several equally near choices. Dereferencing its result
    // needs `choices` to be non-empty.
    return *std::min_element(choices.begin(), choices.end(), [&](const QColor& a, const QColor& b) {
        return colourDistance(pixel, a) < colourDistance(pixel, b);
    });
}

// Adds nothing of its own. Every TEST_F below relies on what GuiTest provides, such as window(),
// model(), drainEvents() and the fake tools, timers and workspace.
class ShellTest : public GuiTest {};

TEST_F(ShellTest, TheLastSidebarRowIsReachableAndClearOfTheHintAtEveryHeight) {
    // 680 is the smallest height the window accepts, as the minimum-size check further down shows.
    // The first case is therefore the tightest layout the sidebar ever gets.
    const int heights[] = {680, 800, 1000};
    for (int height : heights) {
        window().resize(1040, height);
        // The resize only takes effect through queued layout events. Geometry read before draining
        // would still be from the previous height.
        drainEvents();
        Sidebar* sidebar = window().sidebar();
        QListView* list = sidebar->list();
        // The row of the last entry in allSidebarItems, which sits at the bottom of the list.
        const QModelIndex last = sidebar->rows()->indexOf(allSidebarItems.back());
        QScrollBar* scroll = list->verticalScrollBar();
        // At the top, the hint shows exactly when more rows lie below.
        scroll->setValue(scroll->minimum());
        drainEvents();
        // A scroll maximum above 0 means the rows are taller than the viewport. The hint must show
        // exactly in that case and stay hidden when every row already fits.
        EXPECT_EQ(sidebar->moreBelowHint()->isVisibleTo(sidebar), scroll->maximum() > 0) << height;
        // Scrolled to the end, the last row lies whole inside the list and nothing lies over it.
        scroll->setValue(scroll->maximum());
        drainEvents();
        const QRect row = list->visualRect(last);
        EXPECT_GE(row.top(), 0) << height;
        // visualRect is in viewport coordinates. A top at or below 0 and a bottom within the
        // viewport's height mean the whole row is on screen.
        EXPECT_LE(row.bottom(), list->viewport()->height()) << height;
        EXPECT_FALSE(sidebar->moreBelowHint()->isVisibleTo(sidebar)) << height;
        // The gauge shares the sidebar's height with the list. Even at 680 px the list must keep
        // at least 200 px.
        EXPECT_GE(list->viewport()->height(), 200) << height << ": the gauge leaves the list room";
    }
}

TEST_F(ShellTest, TheMoreBelowChevronNeverLiesOverAVisibleRowWithTheBannerShown) {
    auto config = model().config();
    tools.add("tccutil", "");             // a system that has Full Disk Access
    config.hasCompletedOnboarding = true; // without Full Disk Access the banner then asks
    model().setConfig(config);
    // The window is only touched after the config has been set.
    window();
    drainEvents();
    QWidget* banner = window().findChild<QWidget*>(QStringLiteral("fullDiskAccessBanner"));
    ASSERT_NE(banner, nullptr);
    // The banner may only appear after later events, so the test polls for it instead of checking
    // at once.
    ASSERT_TRUE(processUntil([&] { return banner->isVisibleTo(&window()); }));
    Sidebar* sidebar = window().sidebar();
    QListView* list = sidebar->list();
    QScrollBar* scroll = list->verticalScrollBar();
    const SidebarListModel* rows = sidebar->rows();
    for (int height : {680, 720, 800}) {
        window().resize(1040, height);
        drainEvents();
        // The banner takes its room from inside the window. If it pushed the window taller, the
        // sizes asked for here would not hold.
        EXPECT_EQ(window().height(), height) << "the banner must not push the window past its minimum";
        for (bool middle : {false, true}) {
            // The test samples the top and the midpoint only. At the scroll maximum the hint
            // hides, as the previous test shows, so there would be nothing to check.
            scroll->setValue(middle ? scroll->maximum() / 2 : scroll->minimum());
            drainEvents();
            MoreBelowHint* hint = sidebar->moreBelowHint();
            // A hidden hint cannot cover any row, so that position is skipped.
            if (!hint->isVisibleTo(sidebar)) {
                continue;
            }
            // The hint and the rows belong to different parents. Mapping both to global
            // coordinates lets their rectangles be compared in one frame.
            const QRect chevron(hint->mapToGlobal(QPoint(0, 0)), hint->size());
            const QRect shown(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
            int seen = 0;
            for (int row = 0; row < rows->rowCount(); ++row) {
                const QRect at = list->visualRect(rows->index(row));
                // The part of the row actually inside the viewport. Rows scrolled out of sight
                // give an empty rectangle and are skipped.
                const QRect part =
                    QRect(list->viewport()->mapToGlobal(at.topLeft()), at.size()).intersected(shown);
                if (part.isEmpty()) {
                    continue;
                }
                ++seen;
                EXPECT_FALSE(part.intersects(chevron))
                    << height << " row " << row << (middle ? " middle" : "");
                // The list rests on whole rows: none is cut in half above the chevron.
                EXPECT_EQ(part.height(), at.height())
                    << height << " row " << row << (middle ? " middle" : "");
            }
            // Requiring more than ten visible rows keeps the loop from passing with nothing
            // checked.
            EXPECT_GT(seen, 10) << height;
        }
    }
}

} // namespace

TEST_F(ShellTest, SidebarShowsItsHeadersAndSeventeenSelectableRows) {
    Sidebar* sidebar = window().sidebar();
    const SidebarListModel* rows = sidebar->rows();
    QStringList headers;
    int selectable = 0;
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row);
        if (rows->kind(index) == SidebarListModel::Kind::header) {
            headers << index.data().toString();
        }
        // Only rows whose flags include Qt::ItemIsSelectable are counted, so header rows must lack
        // that flag for the total to be 17.
        selectable += (rows->flags(index) & Qt::ItemIsSelectable) ? 1 : 0;
    }
    EXPECT_EQ(headers, (QStringList{"CLEANUP", "PROTECTION & SPEED", "APPLICATIONS", "NEXT LEVEL", "SETUP"}));
    EXPECT_EQ(selectable, 17);
    // Smart Care sits right under the wordmark: the first group has no header.
    QWidget* wordmark = findByText(sidebar, "ztv Kelvara");
    ASSERT_NE(wordmark, nullptr);
    // QRect::bottom() is top + height − 1, so bottom + 1 equal to the list's top means the
    // wordmark and list touch with no gap.
    EXPECT_EQ(wordmark->geometry().bottom() + 1, sidebar->list()->geometry().top());
    EXPECT_EQ(rows->section(rows->index(0)), SidebarItem::smartCare);
    // 240 is the sidebar's width at start.
    EXPECT_EQ(sidebar->width(), 240);
    window().splitter()->setSizes({100, 1180});
    // Asking the splitter for 100 px leaves the sidebar at 214. QSplitter does not shrink a widget
    // below its minimum, so 214 is the narrowest the sidebar goes.
    EXPECT_EQ(sidebar->width(), 214);
    EXPECT_EQ(window().windowTitle(), "ztv Kelvara");
    EXPECT_EQ(window().minimumSize(), QSize(1040, 680));
    // Saves a grab of the window under this name.
    saveGrab(&window(), "shell-main-window");
}

TEST_F(ShellTest, TheDiskGaugeNamesTheHomesVolumeAsThisSystemKnowsIt) {
    DiskGauge* gauge = window().sidebar()->gauge();
    // The volume reading arrives later than the window, so the test waits for model().space()
    // before reading the gauge's accessible name.
    ASSERT_TRUE(processUntil([&] { return model().space().has_value(); }));
    drainEvents();
    const QString name = gauge->accessibleName();
#ifdef __APPLE__
    // On Apple systems the gauge names the startup volume.
    EXPECT_TRUE(name.startsWith("Macintosh HD, ")) << name.toStdString();
#else
    // A Mac's startup disk is not here: the gauge reads the home's volume and says so.
    EXPECT_TRUE(name.startsWith("Home volume, ")) << name.toStdString();
    EXPECT_FALSE(name.contains("Macintosh")) << name.toStdString();
#endif
}

TEST_F(ShellTest, ClickOnSystemJunkStartsItsScanSpinsItsRowAndShowsThePill) {
    // `gate` keeps scans from finishing until release() near the end. The scanning state therefore
    // lasts long enough to inspect.
    HeldScanners gate;
    QListView* list = window().sidebar()->list();
    clickRow(list, findRow(list, "System Junk"));
    // The click starts the scan through later events. The test waits for at least one category to
    // be scanning before checking spinners and pills.
    ASSERT_TRUE(processUntil([&] { return !model().cleanupModel().scanningCategories().empty(); }));

    EXPECT_EQ(model().section(), SidebarItem::systemJunk);
    EXPECT_TRUE(Sidebar::spins(model(), SidebarItem::systemJunk));
    EXPECT_FALSE(Sidebar::spins(model(), SidebarItem::developer));
    auto* pill = findByText<Pill>(&window(), "Scanning 6 categories");
    ASSERT_NE(pill, nullptr);
    // The pill's colour is whatever Chalk::stick gives for its label text.
    EXPECT_EQ(pill->color(), Chalk::stick("Scanning 6 categories"));
    saveGrab(&window(), "shell-scanning");

    // A second scan adds its pill; the pills follow `busyLabels`.
    model().cleanupModel().scan(categories(SidebarItem::developer), false);
    QStringList labels;
    for (const std::string& label : model().busyLabels()) {
        labels << QString::fromStdString(label);
    }
    // The strip shows the labels in the same order as model().busyLabels(), one pill per busy job.
    // Here there are two: the System Junk scan and the developer scan.
    EXPECT_EQ(window().activityStrip()->labels(), labels);
    EXPECT_EQ(labels.size(), 2);
    EXPECT_TRUE(Sidebar::spins(model(), SidebarItem::developer));

    gate.release();
    // After release, waitUntilIdle lets both scans finish. The spinner, the pill and the strip
    // must then all be gone.
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_FALSE(Sidebar::spins(model(), SidebarItem::systemJunk));
    EXPECT_EQ(findByText(&window(), "Scanning 6 categories"), nullptr);
    EXPECT_FALSE(window().activityStrip()->isVisibleTo(&window()));
}

TEST_F(ShellTest, TheSidebarScrollsNoFurtherThanShowsTheCurrentRowSoTheWordmarkStaysWhole) {
    struct Case {
        QSize size;
        SidebarItem section;
    };
    // The cases move from a roomy window to the minimum size, down to a late row (legal) and back
    // to smartCare. The return case checks that the list scrolls back to its top once the current
    // row fits there again.
    const Case cases[] = {
        {{1280, 800}, SidebarItem::smartCare},  {{1040, 680}, SidebarItem::smartCare},
        {{1040, 680}, SidebarItem::systemJunk}, {{1040, 680}, SidebarItem::legal},
        {{1040, 680}, SidebarItem::smartCare},  {{1280, 800}, SidebarItem::quarantine},
    };
    window();
    drainEvents();
    QListView* list = window().sidebar()->list();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "at start";
    for (const Case& c : cases) {
        // Labels any failure with the section and the window width of that case.
        SCOPED_TRACE(rawValue(c.section) + " at " + std::to_string(c.size.width()));
        window().resize(c.size);
        // The resize is applied through events, so the test waits until the window really has the
        // new size before selecting the section.
        ASSERT_TRUE(processUntil([&] { return window().size() == c.size; }));
        model().setSection(c.section);
        drainEvents();
        const QModelIndex row = window().sidebar()->rows()->indexOf(c.section);
        const QRect shown = list->visualRect(row);
        // The row's bottom in content coordinates, exclusive. Example: a visual bottom of 99 with
        // the scroll at 40 gives 99 + 1 + 40 = 140. If the viewport is at least 140 px tall, the
        // row fits without scrolling, so the scroll must be 0.
        const int whole = shown.bottom() + 1 + list->verticalScrollBar()->value();
        // The current row is in sight, whole; and the list stands at its top whenever that shows the row.
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom() + 1, list->viewport()->height());
        if (whole <= list->viewport()->height()) {
            EXPECT_EQ(list->verticalScrollBar()->value(), 0);
        }
    }
}

TEST_F(ShellTest, TheActivityStripComesAndGoesWithoutMovingTheScreen) {
    window();
    model().setSection(SidebarItem::systemJunk);
    drainEvents();
    QWidget* screen = window().screen();
    // The screen's rectangle in window coordinates before any strip is shown.
    const QRect before(screen->mapTo(&window(), QPoint()), screen->size());
    HeldScanners gate;
    model().cleanupModel().scan(categories(SidebarItem::developer), false);
    // The strip appears through events after the scan starts, so the test polls for it.
    ASSERT_TRUE(processUntil([&] { return window().activityStrip()->isVisibleTo(&window()); }));
    drainEvents();
    // The same rectangle as before shows the strip lies over the layout instead of pushing the
    // screen down.
    EXPECT_EQ(QRect(screen->mapTo(&window(), QPoint()), screen->size()), before);
    // The strip lies in the room above the screen's header, over none of its controls.
    const QRect strip(window().activityStrip()->mapTo(&window(), QPoint()), window().activityStrip()->size());
    // Every visible button on the screen is checked against the strip's rectangle.
    for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window())) {
            EXPECT_FALSE(strip.intersects(QRect(button->mapTo(&window(), QPoint()), button->size())))
                << button->text().toStdString();
        }
    }
    gate.release();
    ASSERT_TRUE(waitUntilIdle(model()));
    // After the scans end and the strip hides, the screen must still not have moved.
    EXPECT_EQ(QRect(screen->mapTo(&window(), QPoint()), screen->size()), before);
}

TEST_F(ShellTest, FlashShowsACentredToastTwentyPointsAboveTheBottomUntilThreeAndAHalfSecondsPass) {
    window();
    model().flash("Hello");
    Toast* toast = window().toast();
    ASSERT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->text(), "Hello");
    const QWidget* detail = window().detail();
    // The toast's x is measured in its parent's frame and compared with half the detail's width.
    // Its centre must be within 1 px of the detail's centre.
    EXPECT_NEAR(toast->x() + toast->width() / 2.0, detail->width() / 2.0, 1.0);
    // detail height − (bottom + 1) is the empty space under the toast, which must be exactly 20.
    EXPECT_EQ(detail->height() - toast->geometry().bottom() - 1, 20);
    saveGrab(&window(), "shell-toast");

    // Centring and the 20 px gap are checked again after a resize, so the toast must follow size
    // changes.
    window().resize(1100, 700);
    ASSERT_TRUE(processUntil([&] { return window().size() == QSize(1100, 700); }));
    drainEvents();
    EXPECT_NEAR(toast->x() + toast->width() / 2.0, detail->width() / 2.0, 1.0);
    EXPECT_EQ(detail->height() - toast->geometry().bottom() - 1, 20);

    // `timers` is the fake clock. At 3499 ms the toast is still shown and one more millisecond
    // hides it, so it hides at exactly 3500 ms.
    timers.advance(3499ms);
    EXPECT_TRUE(toast->isVisible());
    timers.advance(1ms);
    EXPECT_FALSE(toast->isVisible());
}

TEST_F(ShellTest, AToastHoldsEveryLineOfItsTextInsideItsOutline) {
    struct Case {
        const char* text;
        int lines;
    };
    // The second case breaks its line with a newline. The third has none and must wrap to two
    // lines on its own.
    const Case cases[] = {
        {"Hello", 1},
        {"Failed — Rebuild Spotlight index\nmdutil: the index is in use by another process", 2},
        {"Update failed: the tool wrote a very long reason that goes on and on and on about what it could "
         "not "
         "do, far wider than any reading line on the board",
         2},
    };
    window();
    Toast* toast = window().toast();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        model().flash(c.text);
        drainEvents();
        ASSERT_TRUE(toast->isVisible());
        // The toast must be at least as tall as its lines in its font, rounded 12.5 pt Medium.
        EXPECT_GE(toast->height(), c.lines * QFontMetrics(Fonts::rounded(12.5, QFont::Medium)).lineSpacing());
        // However long the text, the toast never grows wider than the detail area.
        EXPECT_LE(toast->width(), window().detail()->width());
        EXPECT_EQ(window().detail()->height() - toast->geometry().bottom() - 1, 20);
        if (c.lines > 1) {
            // With two or more lines, 20 px of room beyond the lines is required as well.
            EXPECT_GE(toast->height(),
                      2 * QFontMetrics(Fonts::rounded(12.5, QFont::Medium)).lineSpacing() + 20);
        }
    }
}

TEST_F(ShellTest, ControlShiftKOpensTheShredderFromAnySection) {
    const SidebarItem from[] = {SidebarItem::smartCare, SidebarItem::legal, SidebarItem::permissions};
    for (SidebarItem section : from) {
        model().setSection(section);
        // The key goes to the sidebar list with focus on it. Opening the Shredder therefore works
        // from the list, not only from the screen.
        window().sidebar()->list()->setFocus();
        QTest::keyClick(window().sidebar()->list(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(model().section(), SidebarItem::shredder) << rawValue(section);
        // The list's current row moves with the section, so the sidebar highlight matches.
        EXPECT_EQ(window().sidebar()->list()->currentIndex(),
                  window().sidebar()->rows()->indexOf(SidebarItem::shredder));
    }
    // The on-screen chip is a second way in, checked by its accessible name, tooltip and a click.
    ShredderShortcut* chip = window().shredderShortcut();
    EXPECT_EQ(chip->accessibleName(), "Open the Shredder");
    EXPECT_EQ(chip->toolTip(), "The Shredder — erase a file for good (Ctrl+Shift+K)");
    model().setSection(SidebarItem::legal);
    click(chip);
    EXPECT_EQ(model().section(), SidebarItem::shredder);
}

TEST_F(ShellTest, ArrowKeysMoveBetweenSectionsOverTheHeaders) {
    QListView* list = window().sidebar()->list();
    model().setSection(SidebarItem::security);
    list->setFocus();
    // Up from security selects cloud and Down returns to security. The sidebar rows between them
    // don't change the section.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(model().section(), SidebarItem::cloud);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(model().section(), SidebarItem::security);
    model().setSection(SidebarItem::smartCare);
    // Up on smartCare, the first row, leaves the section unchanged.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(model().section(), SidebarItem::smartCare);
    // Waits until the model is idle before the test ends.
    ASSERT_TRUE(waitUntilIdle(model()));
}

TEST_F(ShellTest, EachSectionGetsAFreshScreenAndClearingTheSelectionOpensSmartCare) {
    model().setSection(SidebarItem::legal);
    // QPointer becomes null once the widget it watches is deleted, which shows whether the old
    // screen was destroyed.
    QPointer<QWidget> before = window().screen();
    ASSERT_TRUE(before);
    EXPECT_NE(findByText(before, "Terms of Use"), nullptr);
    model().setSection(SidebarItem::schedules);
    // Flushes deferred deletions now. Without this the old screen would only go away on a later
    // loop turn and the null check would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    EXPECT_NE(findByText(window().screen(), "Schedules"), nullptr);

    // With nothing selected the model falls back to smartCare instead of keeping the old section.
    window().sidebar()->list()->selectionModel()->clearSelection();
    EXPECT_EQ(model().section(), SidebarItem::smartCare);
}

TEST(DiskGauge, ColourFollowsTheFreeShareAndTheForecastTurnsCoralBelowFourteenDays) {
    struct Case {
        std::int64_t freeBytes;
        QColor bar;
    };
    const std::int64_t total = 1000000;
    // With a total of 1,000,000 bytes, 9.9 % free paints coral, exactly 10 % paints lemon and 20 %
    // paints mint. This pins the coral-to-lemon boundary at one tenth free.
    const Case cases[] = {{99000, Chalk::coral()}, {100000, Chalk::lemon()}, {200000, Chalk::mint()}};
    const std::vector<QColor> palette{Chalk::coral(), Chalk::lemon(), Chalk::mint()};
    for (const Case& c : cases) {
        // heightFor(nullopt) is the gauge's height without a forecast line.
        QImage image(220, DiskGauge::heightFor(std::nullopt), QImage::Format_ARGB32_Premultiplied);
        image.fill(Chalk::boardDeep());
        QPainter painter(&image);
        DiskGauge::paint(painter, image.rect(), vz::FS::VolumeSpace{total, c.freeBytes}, std::nullopt);
        painter.end();
        // The bar's fill, a fifth of the way along: every case is more than 79 % used.
        const QRgb probe = image.pixel(10 + 40, image.height() - 10 - 4);
        // Snapping the probe to the nearest of three colours keeps antialiasing or board tint from
        // breaking the comparison.
        EXPECT_EQ(nearest(probe, palette), c.bar) << c.freeBytes;
    }

    struct Line {
        double days;
        QString text;
        bool coral;
    };
    // The day count is cut down, not rounded: 13.9 shows as ~13 and 364.9 as ~364. Coral starts
    // below 14 days, and 365 or more reads "Plenty of runway".
    const Line lines[] = {{13.9, "Full in ~13 days at this pace", true},
                          {14, "Full in ~14 days at this pace", false},
                          {364.9, "Full in ~364 days at this pace", false},
                          {365, "Plenty of runway", false}};
    for (const Line& l : lines) {
        vz::SpaceForecast forecast;
        forecast.daysUntilFull = l.days;
        const auto line = DiskGauge::forecastLine(forecast);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, l.text) << l.days;
        QImage image(220, DiskGauge::heightFor(forecast), QImage::Format_ARGB32_Premultiplied);
        image.fill(Chalk::boardDeep());
        QPainter painter(&image);
        DiskGauge::paint(painter, image.rect(), vz::FS::VolumeSpace{total, 500000}, forecast);
        painter.end();
        int coralPixels = 0;
        // The band from 24 px to 6 px above the bottom, 200 px wide, holds the forecast line. Any
        // pixel within 60 of coral counts.
        for (int y = image.height() - 24; y < image.height() - 6; ++y) {
            for (int x = 10; x < 210; ++x) {
                coralPixels += colourDistance(image.pixel(x, y), Chalk::coral()) < 60 ? 1 : 0;
            }
        }
        EXPECT_EQ(coralPixels > 0, l.coral) << l.days;
    }
    // No forecast and a default-built forecast both give no line.
    EXPECT_FALSE(DiskGauge::forecastLine(std::nullopt));
    EXPECT_FALSE(DiskGauge::forecastLine(vz::SpaceForecast{}));

    QImage empty(220, 60, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    const QImage untouched = empty;
    QPainter painter(&empty);
    // With no volume reading, painting must leave the image exactly as it was, fully transparent.
    DiskGauge::paint(painter, empty.rect(), std::nullopt, std::nullopt);
    painter.end();
    EXPECT_EQ(empty, untouched);
    // A zero total gives mint and a used fraction of 0, so an empty reading never divides by zero
    // or looks full.
    EXPECT_EQ(DiskGauge::reading({0, 0}).color, Chalk::mint());
    EXPECT_EQ(DiskGauge::reading({0, 0}).usedFraction, 0);
}

TEST(MoreBelowHintBob, WakesOnlyWhenTheChevronMovesByADevicePixel) {
    // One bob, wake after wake: each moves the chevron by one device pixel, four pixels down and back.
    struct Case {
        int stepsPerPixel, wakes;
    };
    // One step per pixel gives 4 steps down and 4 back, 8 wakes. Two steps per pixel halve each
    // move, so 16 wakes.
    const Case cases[] = {{1, 8}, {2, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stepsPerPixel);
        // `at` is the time into the bob in milliseconds. Each pass jumps straight to the next wake
        // that untilNextStep reports, and the loop stops once past one period.
        qint64 at = 0;
        double drop = MoreBelowHint::dropAt(at, c.stepsPerPixel);
        double deepest = drop;
        int wakes = 0;
        EXPECT_EQ(drop, 0.0);
        for (;;) {
            const int wait = MoreBelowHint::untilNextStep(at, c.stepsPerPixel);
            // A wait of 0 would wake at the same instant again and spin.
            ASSERT_GE(wait, 1);
            at += wait;
            if (at > MoreBelowHint::period) {
                break;
            }
            ++wakes;
            const double next = MoreBelowHint::dropAt(at, c.stepsPerPixel);
            // Each wake changes the drop by exactly one step. Either every wake moves the chevron,
            // or no wake is wasted.
            EXPECT_EQ(std::abs(next - drop), 1.0 / c.stepsPerPixel) << "at " << at << " ms";
            drop = next;
            deepest = std::max(deepest, drop);
        }
        EXPECT_EQ(wakes, c.wakes);
        // The chevron reaches 4 px at its lowest and is back at 0 when the period ends.
        EXPECT_EQ(deepest, 4.0);
        EXPECT_EQ(drop, 0.0);
    }
}

TEST(MoreBelowHintBob, BobsOnlyWhileShown) {
    // The global motion setting is saved, turned on so the hint may bob, and put back at the end.
    const bool motion = Motion::enabled();
    Motion::setEnabled(true);
    QWidget window;
    auto* hint = new MoreBelowHint(&window);
    window.show();
    // Bobbing depends on the window really being shown, so the test waits until it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(hint->bobbing());
    window.hide();
    EXPECT_FALSE(hint->bobbing()) << "a hidden window's chevron still wakes the event loop";
    window.show();
    EXPECT_TRUE(hint->bobbing());
    // Hiding only the hint also stops the bob.
    hint->hide();
    EXPECT_FALSE(hint->bobbing());
    window.hide();
    window.show();
    // Showing the window again must not restart a chevron that was hidden on its own.
    EXPECT_FALSE(hint->bobbing()) << "a hidden chevron bobs again with its window";
    Motion::setEnabled(motion);
}

TEST(ChalkPictures, TwoGrabsOfTheBoardAndOfAPanelAreIdentical) {
    ChalkBoard board;
    board.resize(420, 300);
    Card panel({Chalk::sky(), "card", 14, true, true, 1.2});
    panel.resize(260, 120);
    Card twin({Chalk::sky(), "card", 14, true, true, 1.2});
    twin.resize(260, 120);
    // Two grabs of the same widget must match to the pixel, so painting must not depend on
    // anything that changes between redraws.
    EXPECT_EQ(board.grab().toImage(), board.grab().toImage());
    EXPECT_EQ(panel.grab().toImage(), panel.grab().toImage());
    // A separate card built with the same arguments paints the same picture.
    EXPECT_EQ(panel.grab().toImage(), twin.grab().toImage());
    Card other({Chalk::sky(), "other", 14, true, true, 1.2});
    other.resize(260, 120);
    // Changing only the second argument changes the picture, so that value reaches the painting.
    EXPECT_NE(panel.grab().toImage(), other.grab().toImage());
}

TEST_F(ShellTest, TheModelAndTheScreensReachTheDesktopThroughTheOneWorkspace) {
    // The model hands out the fixture's one workspace object, so every desktop call can be
    // observed through `workspace`.
    EXPECT_EQ(model().workspace(), &workspace);
    // The fake records each call as text, "reveal" followed by the path.
    model().workspace()->reveal({"/a/b"});
    EXPECT_EQ(workspace.calls, QStringList{"reveal /a/b"});
    // Queued answers are used up one per chooseFolder. The second call finds none left and gets
    // nullopt, as a cancelled dialog would.
    workspace.answers.push_back(QString("/chosen"));
    EXPECT_EQ(model().workspace()->chooseFolder({"Watch a folder", "Watch", ""}), QString("/chosen"));
    EXPECT_EQ(model().workspace()->chooseFolder({"Watch a folder", "Watch", ""}), std::nullopt);
}

namespace {

// Run in a child process, since a quit has no way back: the window hides on close, as it does beside a
// tray, `entry` asks to quit, and the child leaves with 0 once the event loop ends. A guard ends a child
// whose loop runs on with 3, so a dropped quit fails instead of hanging the suite.
[[noreturn]] void quitBesideATray(MainWindow& window, const std::function<void()>& entry) {
    window.setHidesOnClose(true);
    window.show();
    // The watchdog thread sleeps 60 s and then ends the child with 3. A quit that never ends the
    // loop then fails the death test instead of hanging it.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(3);
    }).detach();
    // A zero-delay single shot runs `entry` only once exec() has started the event loop, so the
    // quit goes to a running loop.
    QTimer::singleShot(0, qApp, entry);
    QApplication::exec();
    // std::_Exit ends the child without destructors or atexit handlers, so nothing of the fixture
    // is torn down inside the child.
    std::_Exit(0);
}

} // namespace

TEST_F(ShellTest, QuitEndsTheProgramFromEveryEntryWhenTheWindowHidesToATray) {
    // The "threadsafe" death-test style runs the test again in a fresh process. That suits a
    // process that already runs Qt and helper threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* entry;
        std::function<void(MainWindow&, AppModel&)> quit;
    };
    const Case cases[] = {
        {"File > Quit",
         [](MainWindow& window, AppModel&) {
             QAction* quit = nullptr;
             // Each top-level menu-bar action is searched for an action titled Quit. A later match
             // overwrites an earlier one.
             for (QAction* menu : window.menuBar()->actions()) {
                 for (QAction* action : menu->menu()->actions()) {
                     if (action->text() == QStringLiteral("Quit")) {
                         quit = action;
                     }
                 }
             }
             ASSERT_NE(quit, nullptr);
             quit->trigger();
         }},
        {"the menu-bar panel's Quit",
         [](MainWindow&, AppModel& model) {
             // The panel is never freed, since the child leaves through _Exit.
             auto* panel = new MenuBarView(model, {});
             panel->show();
             auto* quit = findByText<QPushButton>(panel, QStringLiteral("Quit"));
             ASSERT_NE(quit, nullptr);
             click(quit);
         }},
        {"SIGTERM",
         [](MainWindow&, AppModel&) {
             // The termination handlers must be installed before SIGTERM is raised. Otherwise the
             // default action would end the child with a signal, not with code 0.
             quitOnTerminationSignals(*qApp);
             std::raise(SIGTERM);
         }},
    };
    for (const auto& c : cases) {
        // Each entry runs in its own child, which must exit with 0. The empty pattern accepts any
        // stderr output.
        EXPECT_EXIT(quitBesideATray(window(), [&] { c.quit(window(), model()); }),
                    ::testing::ExitedWithCode(0), "")
            << c.entry;
    }
}
