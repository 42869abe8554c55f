// The main window as a demanding user looks at it: the toast lies over no control, nothing is cut or
// scrolled sideways at the minimum size, the wordmark stays whole, every header's subtitle reads whole,
// and the header buttons are the one chalk button that answers the keyboard with its ring.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/SmartCareFixture.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"
#include "KelvaraApp/Shell/ShredderShortcut.hpp"
#include "KelvaraApp/Shell/Sidebar.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "Support/TestBundles.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <string>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// GUI layout tests that drive the main window through the GuiTest fixture's model and window: each
// test seeds the test home (quarantine sessions, shredder settings, schedule rules, a launch
// agent, an app bundle), opens sections through the model, resizes the window and then measures
// widgets in window coordinates. The WindowLayoutTest helpers give each step a settled layout:
// open and resize wait for the model or the window and then drain events before any geometry is
// read. shownRect turns a widget into what is actually visible once its ancestors clip it, and
// isControl picks the widgets that count as interactive. skyPixels counts focus-ring colour in a
// grabbed image.
const QSize fullSize(1280, 800);
// The smaller of the two sizes most checks run at; the wordmark test adds a third size, 1280 by
// 700, which is full width but shorter.
const QSize minimumSize(1040, 680);

// The part of `widget` a user sees, in the window's coordinates: its rectangle cut by every widget it
// lies in (a scroll area's viewport hides what is scrolled away).
QRect shownRect(QWidget* widget, QWidget* window) {
    // Starts from the widget's own rectangle and intersects it with each ancestor's, stopping
    // below the window. For example, a 100x30 button at y 590 inside a viewport that spans y 0 to
    // 600 comes out 100x10.
    QRect shown(widget->mapTo(window, QPoint()), widget->size());
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
        // Once two rectangles don't overlap, the intersection is empty and stays empty, which
        // callers read as "scrolled out of sight".
        shown &= QRect(up->mapTo(window, QPoint()), up->size());
    }
    return shown;
}

// Whatever a user clicks, types into or steps: buttons, fields, steppers, pickers, sliders and lists.
bool isControl(QWidget* widget) {
    // qobject_cast returns null on a mismatch, so a match on any one base counts; labels and plain
    // containers are never controls, and QAbstractItemView covers lists and trees alike.
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
           qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget) ||
           qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QAbstractItemView*>(widget);
}

class WindowLayoutTest : public GuiTest {
protected:
    // Runs before any test body, so every test in this fixture starts with a launchctl entry in
    // the tools fixture.
    WindowLayoutTest() { tools.add("launchctl", ""); }

    // window() comes first so that the window exists before the model switches section. The drain
    // after the model goes idle lets the new screen's layout settle. A failed ASSERT here ends
    // only this helper, not the calling test.
    void open(SidebarItem section) {
        window();
        ASSERT_TRUE(await(model().open(section)));
        ASSERT_TRUE(waitUntilIdle(model()));
        drainEvents();
    }
    void resize(QSize size) {
        // resize is only a request. The loop waits until the window reports exactly that size; a
        // size below the window's own minimum would never match and fails the assertion.
        window().resize(size);
        ASSERT_TRUE(processUntil([&] { return window().size() == size; }));
        drainEvents();
    }
    // Every scrolling view of the screen at its top, or as far down as it goes.
    void scrollAll(bool toEnd) {
        // Only scroll areas inside the current screen are moved, and only vertically; horizontal
        // positions are left where they are.
        for (auto* area : window().screen()->findChildren<QAbstractScrollArea*>()) {
            QScrollBar* bar = area->verticalScrollBar();
            bar->setValue(toEnd ? bar->maximum() : bar->minimum());
        }
        drainEvents();
    }
};

// Each screen is checked at both sizes and at both scroll ends, because a control can slide under
// the toast only when it is scrolled to the bottom or only when the window is short.
TEST_F(WindowLayoutTest, AToastLiesOverNoControlOfTheScreensThatEndInOne) {
    // Smart Care's result cards, a session in Undo & History and the armed Shredder's rules card.
    makeThreeSafeCaches(home);
    {
        // The block closes the quarantine store before the window is created, so the window reads
        // the finished session.
        vz::Quarantine store(home.paths());
        auto session = store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            store.add(home.fileWithText(std::string("Documents/") + name, "text"), 4,
                      vz::CleanCategory::oldDownloads, session);
        }
        // Three items were just added, so the session is not empty and remains for the Undo &
        // History screen.
        store.dropIfEmpty(session);
    }
    vz::ShredderSettings shredder;
    shredder.approved = true;
    shredder.enabled = true;
    vz::ShredderStore(home.paths()).save(shredder);
    NoBoostPauses noPauses;
    window();
    // Smart Care runs once, up front, so its screen shows result cards for every later case that
    // opens it.
    ASSERT_TRUE(await(model().smartCareModel().runSmartCare()));
    ASSERT_TRUE(waitUntilIdle(model()));

    struct Case {
        SidebarItem section;
        const char* toast;
    };
    const char* const longToast =
        "Update failed: the tool wrote a very long reason that goes on and on about "
        "what it could not do, far wider than any reading line on the board";
    // Each section is tried twice: once with a realistic message and once with a long one that may
    // make the toast wider or taller.
    const Case cases[] = {
        {SidebarItem::smartCare, "Removed 3 items, 240 KB freed"},
        {SidebarItem::smartCare, longToast},
        {SidebarItem::quarantine, "Restored"},
        {SidebarItem::quarantine, longToast},
        {SidebarItem::shredder, "Shredder armed — duplicates now disappear on arrival"},
        {SidebarItem::shredder, longToast},
    };
    for (const Case& c : cases) {
        open(c.section);
        if (c.section == SidebarItem::quarantine) {
            // The session open, its rows' Restore buttons showing.
            auto* sessions = window().screen()->findChild<QAbstractItemView*>();
            ASSERT_NE(sessions, nullptr);
            if (auto* tree = qobject_cast<QTreeView*>(sessions)) {
                tree->expand(tree->model()->index(0, 0));
            }
        }
        model().flash(c.toast);
        for (const QSize& size : {fullSize, minimumSize}) {
            resize(size);
            Toast* toast = window().toast();
            ASSERT_TRUE(toast->isVisible());
            // The lane is taken once per size, before scrolling, because the toast sits over the
            // window and does not move with the content beneath it.
            const QRect lane(toast->mapTo(&window(), QPoint()), toast->size());
            for (bool toEnd : {false, true}) {
                scrollAll(toEnd);
                int controls = 0;
                // The whole detail pane is searched, not just the screen, so controls beside the
                // screen are checked too.
                for (QWidget* widget : window().detail()->findChildren<QWidget*>()) {
                    if (!isControl(widget) || !widget->isVisibleTo(&window())) {
                        continue;
                    }
                    const QRect shown = shownRect(widget, &window());
                    // An empty shown rectangle means the control is scrolled away from the
                    // viewport, so it cannot lie under the toast.
                    if (shown.isEmpty()) {
                        continue;
                    }
                    ++controls;
                    // Buttons are named in the message by their text and other controls by their
                    // accessible name, so a failure points at one widget.
                    EXPECT_FALSE(shown.intersects(lane))
                        << rawValue(c.section) << " at " << size.width()
                        << (toEnd ? ", scrolled to the end" : "") << ": " << widget->metaObject()->className()
                        << " \""
                        << (qobject_cast<QAbstractButton*>(widget)
                                ? qobject_cast<QAbstractButton*>(widget)->text().toStdString()
                                : widget->accessibleName().toStdString())
                        << "\" under \"" << c.toast << "\"";
                }
                // Requiring at least three counted controls keeps the check from passing on a
                // screen that showed nothing.
                EXPECT_GT(controls, 2) << rawValue(c.section);
            }
        }
        saveGrab(&window(), QString::fromStdString("layout-toast-" + rawValue(c.section)));
        // The toast is cleared before the next case, so the next flash starts from none.
        model().setToast(std::nullopt);
        drainEvents();
    }
}

TEST_F(WindowLayoutTest, AtTheMinimumSizeNoScreenScrollsSidewaysOrCutsAButton) {
    window();
    resize(minimumSize);
    for (SidebarItem section : allSidebarItems) {
        SCOPED_TRACE(rawValue(section));
        open(section);
        QWidget* screen = window().screen();
        // A horizontal bar that is visible relative to the window fails the check, even if its
        // screen would not otherwise scroll.
        for (QScrollBar* bar : screen->findChildren<QScrollBar*>()) {
            if (bar->orientation() == Qt::Horizontal) {
                EXPECT_FALSE(bar->isVisibleTo(&window())) << "a horizontal scroll bar";
            }
        }
        for (QAbstractButton* button : visibleWidgets<QAbstractButton>(screen)) {
            const QRect shown = shownRect(button, &window());
            // Buttons without text (icon buttons) and buttons scrolled fully away are skipped.
            if (button->text().isEmpty() || shown.isEmpty()) {
                continue;
            }
            // Whole across, and as wide as its text and padding ask.
            EXPECT_EQ(shown.width(), button->width()) << "\"" << button->text().toStdString() << "\" is cut";
            // Even uncut, a button narrower than its sizeHint has been squeezed by its layout.
            EXPECT_GE(button->width(), button->sizeHint().width())
                << "\"" << button->text().toStdString() << "\" is squeezed";
        }
        if (section == SidebarItem::schedules) {
            saveGrab(&window(), "layout-schedules-min");
        }
    }
}

TEST_F(WindowLayoutTest, ALongNameKeepsTheButtonsOfItsRowInSightAtTheMinimumSize) {
    // Six characters for "Sweep ", 297 w's and seven for " weekly" give 310 characters, which the
    // next line checks.
    const std::string longName = "Sweep " + std::string(297, 'w') + " weekly";
    ASSERT_EQ(longName.size(), 310u);
    // The long rule is saved first, beside a short one, so its row shares the list with a normal
    // row.
    vz::RuleStore(home.paths())
        .save({vz::ScheduleRule(longName, vz::ScheduleTrigger::weekly(1, 3, 0),
                                {vz::CleanCategory::userCaches}),
               vz::ScheduleRule("Nightly", vz::ScheduleTrigger::weekly(2, 3, 0), {vz::CleanCategory::logs})});
    // Points the persistence inspector at a folder inside the test home for this test, and clears
    // it when the scope ends, even if an assertion leaves early.
    struct SystemLibrary {
        explicit SystemLibrary(const std::string& folder) {
            vz::PersistenceInspector::setSystemLibraryForTesting(folder);
        }
        ~SystemLibrary() { vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt); }
    } systemLibrary(home.folder("system-library"));
    tools.add("codesign", "", 1, "code object is not signed at all");
    // A launch agent whose Label is the long name, so the Protection screen has a finding to show
    // with it.
    vz::test::writePlist(home.path("Library/LaunchAgents/long.plist"),
                         {{"Label", longName}, {"Program", home.fileWithText("bin/agent", "#!/bin/sh\n")}},
                         vz::test::PlistFormat::xml);
    // An app bundle whose CFBundleName is the long name, so the Uninstaller lists it.
    vz::test::makeBundle(
        home.path("Applications/Long.app"),
        {{"CFBundleIdentifier", std::string("com.example.long")}, {"CFBundleName", longName}});
    window();
    resize(minimumSize);
    const QString name = QString::fromStdString(longName);
    // Every button of the screen within the window's width, none behind a sideways scroll bar, and the
    // name cut in its middle on its line.
    const auto inSight = [&](const char* section, const QString& shown) {
        SCOPED_TRACE(section);
        QWidget* screen = window().screen();
        for (QScrollBar* bar : screen->findChildren<QScrollBar*>()) {
            if (bar->orientation() == Qt::Horizontal) {
                EXPECT_FALSE(bar->isVisibleTo(&window())) << "a horizontal scroll bar";
            }
        }
        int buttons = 0;
        for (QAbstractButton* button : visibleWidgets<QAbstractButton>(screen)) {
            // Maps the button's right edge, at x equal to its width, into window coordinates; that
            // edge must not pass the window's width.
            const int right = button->mapTo(&window(), QPoint(button->width(), 0)).x();
            EXPECT_LE(right, window().width()) << button->accessibleName().toStdString() << " at x " << right;
            ++buttons;
        }
        EXPECT_GT(buttons, 2);
        ElidedLabel* label = nullptr;
        for (ElidedLabel* candidate : visibleWidgets<ElidedLabel>(screen)) {
            // Keeps the last visible ElidedLabel whose full text equals the name; no match leaves
            // label null.
            label = candidate->text() == shown ? candidate : label;
        }
        // This ASSERT returns from the lambda only, so the caller carries on to the next section.
        ASSERT_NE(label, nullptr) << "the name is not on a line that cuts it";
        EXPECT_LE(label->mapTo(&window(), QPoint(label->width(), 0)).x(), window().width());
        const QString cut = label->shownText();
        // Both ends survive and U+2026 (the ellipsis) appears between them, which means the name
        // was cut in its middle rather than at its end.
        EXPECT_TRUE(cut.startsWith(QStringLiteral("Sweep ")) && cut.endsWith(QStringLiteral(" weekly")) &&
                    cut.contains(QChar(0x2026)))
            << cut.toStdString();
    };

    open(SidebarItem::schedules);
    inSight("schedules", name);
    // Besides the label, the schedules screen must hold a widget whose text is "Run now: "
    // followed by the full name.
    ASSERT_NE(findByText(window().screen(), QStringLiteral("Run now: ") + name), nullptr);
    saveGrab(&window(), "layout-long-rule-min");

    open(SidebarItem::security);
    // Persistence findings arrive after the section opens, so the check waits for at least one
    // before measuring.
    ASSERT_TRUE(processUntil([&] { return !model().protectionModel().persistence().empty(); }));
    drainEvents();
    inSight("protection", name);
    saveGrab(&window(), "layout-long-finding-min");

    open(SidebarItem::uninstaller);
    auto* uninstaller = qobject_cast<UninstallerScreen*>(window().screen());
    ASSERT_NE(uninstaller, nullptr);
    // The app list fills in later; once the row exists it is clicked, and the check waits until
    // the removal plan has loaded, so the detail with its buttons is on screen.
    ASSERT_TRUE(processUntil([&] { return findRow(uninstaller->appList(), name).isValid(); }));
    clickRow(uninstaller->appList(), findRow(uninstaller->appList(), name));
    ASSERT_TRUE(processUntil([&] { return !uninstaller->loadingPlan(); }));
    drainEvents();
    inSight("uninstaller", name);
    saveGrab(&window(), "layout-long-app-min");
}

TEST_F(WindowLayoutTest, TheWordmarkStaysWholeAtEveryStartSizeAndSection) {
    struct Case {
        QSize size;
        SidebarItem section;
        bool atStart; // the window opens on the section, rather than the user going there
    };
    // Only the first case can open the window: it is made once per test.
    const Case cases[] = {
        {fullSize, SidebarItem::permissions, true},     {fullSize, SidebarItem::smartCare, false},
        {minimumSize, SidebarItem::permissions, false}, {minimumSize, SidebarItem::legal, false},
        {fullSize, SidebarItem::legal, false},          {minimumSize, SidebarItem::smartCare, false},
        {{1280, 700}, SidebarItem::permissions, false}, {fullSize, SidebarItem::quarantine, false},
    };
    const auto wordmarkAndRowInSight = [&](SidebarItem section) {
        Sidebar* sidebar = window().sidebar();
        // The wordmark is found by its visible text; a change to that text fails this lookup.
        QWidget* wordmark = findByText(sidebar, "ztv Kelvara");
        ASSERT_NE(wordmark, nullptr);
        // The shown rectangle equals the full one only when no ancestor clips any side of the
        // wordmark.
        EXPECT_EQ(shownRect(wordmark, &window()),
                  QRect(wordmark->mapTo(&window(), QPoint()), wordmark->size()));
        EXPECT_GE(wordmark->height(), 34);
        // The current section's row is in sight too, whole, below the wordmark.
        QListView* list = sidebar->list();
        // visualRect gives the row in the viewport's own coordinates, which is why the next checks
        // compare against the viewport's height.
        const QRect row = list->visualRect(sidebar->rows()->indexOf(section));
        EXPECT_GE(row.top(), 0);
        // QRect::bottom is top plus height minus one, hence the +1. A row at y 560 that is 40 tall
        // has bottom 599, and 600 fits a 600-pixel viewport exactly.
        EXPECT_LE(row.bottom() + 1, list->viewport()->height());
        // The wordmark's lower edge, mapped to window coordinates, must be at or above the row's
        // top edge, so the two never overlap.
        EXPECT_LE(wordmark->mapTo(&window(), QPoint(0, wordmark->height())).y(),
                  list->viewport()->mapTo(&window(), row.topLeft()).y());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.section) + " at " + std::to_string(c.size.height()) +
                     (c.atStart ? " from the start" : ""));
        // setSection runs before resize's call to window() creates the window, so the window opens
        // on that section; this works for the first case only.
        if (c.atStart) {
            model().setSection(c.section);
            resize(c.size);
        } else {
            resize(c.size);
            // Gone to from another section, as a user clicks it.
            model().setSection(c.section == SidebarItem::smartCare ? SidebarItem::legal
                                                                   : SidebarItem::smartCare);
            drainEvents();
            model().setSection(c.section);
            drainEvents();
        }
        wordmarkAndRowInSight(c.section);
    }
    // The window shrinks under an open section: its row stays whole in sight, not under the "more below"
    // strip that the shorter list now shows.
    for (const SidebarItem section :
         {SidebarItem::legal, SidebarItem::permissions, SidebarItem::quarantine}) {
        SCOPED_TRACE(rawValue(section) + " as the window shrinks");
        // Each section is chosen at full size and only then shrunk, which is the path the comment
        // above describes.
        resize(fullSize);
        model().setSection(section);
        drainEvents();
        resize(minimumSize);
        drainEvents();
        wordmarkAndRowInSight(section);
    }
    saveGrab(&window(), "layout-wordmark-setup");
}

TEST_F(WindowLayoutTest, EveryHeadersSubtitleReadsWholeAtFullSize) {
    window();
    resize(fullSize);
    int headers = 0;
    for (SidebarItem section : allSidebarItems) {
        open(section);
        for (ClampedText* subtitle : visibleWidgets<ClampedText>(window().screen())) {
            // Only ClampedText widgets named "subtitle" are header subtitles; other clamped text
            // is ignored.
            if (subtitle->objectName() != QStringLiteral("subtitle")) {
                continue;
            }
            ++headers;
            EXPECT_FALSE(subtitle->isCut()) << rawValue(section) << ": " << subtitle->text().toStdString();
        }
    }
    // At least ten subtitles across all sections keeps the test from passing when headers lose
    // their subtitle name.
    EXPECT_GE(headers, 10);
}

TEST_F(WindowLayoutTest, EveryHeadersSubtitleReadsWholeAtTheMinimumSize) {
    window();
    resize(minimumSize);
    for (SidebarItem section : allSidebarItems) {
        open(section);
        for (ClampedText* subtitle : visibleWidgets<ClampedText>(window().screen())) {
            // Same check as at full size, without the count, at the width where subtitles are most
            // likely to clamp.
            if (subtitle->objectName() == QStringLiteral("subtitle")) {
                EXPECT_FALSE(subtitle->isCut())
                    << rawValue(section) << ": " << subtitle->text().toStdString();
            }
        }
        if (section == SidebarItem::uninstaller) {
            saveGrab(&window(), "layout-uninstaller-min");
        }
    }
}

TEST_F(WindowLayoutTest, TheShredderChipKeepsItsPlaceWhenTheFilterComesAndGoes) {
    const std::string folder = home.folder("Library/Caches/com.example.browser");
    // A 400,000-byte file and its folder, both aged 48 hours, give System Junk something to list.
    vz::test::TestHome::setAge(home.file("Library/Caches/com.example.browser/data.bin", 400'000), 48h);
    vz::test::TestHome::setAge(folder, 48h);
    window();
    resize(fullSize);
    auto* chip = window().findChild<ShredderShortcut*>();
    ASSERT_NE(chip, nullptr);
    open(SidebarItem::smartCare);
    // The chip's place on Smart Care, where no filter is shown, is the reference for both later
    // checks.
    const QRect alone(chip->mapTo(&window(), QPoint()), chip->size());
    open(SidebarItem::systemJunk);
    auto* filter = findByText<QLineEdit>(&window(), "Filter items");
    ASSERT_TRUE(processUntil([&] {
        // The field may be created after the section opens, so the lookup is redone on each poll
        // rather than kept from before.
        filter = findByText<QLineEdit>(&window(), "Filter items");
        return filter != nullptr && filter->isVisible();
    }));
    drainEvents();
    EXPECT_EQ(QRect(chip->mapTo(&window(), QPoint()), chip->size()), alone);
    // The filter stands to the chip's left, clear of it.
    EXPECT_LT(filter->mapTo(&window(), QPoint(filter->width(), 0)).x(), alone.left());
    saveGrab(&window(), "layout-filter-and-shredder");
    open(SidebarItem::smartCare);
    EXPECT_EQ(QRect(chip->mapTo(&window(), QPoint()), chip->size()), alone);
}

// The light blue of the focus ring, as the ring draws it over the board.
int skyPixels(const QImage& image) {
    // A pixel counts as sky when the summed red, green and blue differences are under 60. Off by
    // 20 in each channel sums to 60 and is not counted; 19 in each sums to 57 and is.
    const QColor sky = Chalk::sky();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            count += std::abs(c.red() - sky.red()) + std::abs(c.green() - sky.green()) +
                                 std::abs(c.blue() - sky.blue()) <
                             60
                         ? 1
                         : 0;
        }
    }
    return count;
}

TEST_F(WindowLayoutTest, HeaderButtonsAreTheChalkButtonAndAnswerTheKeyboardWithTheRing) {
    struct Case {
        SidebarItem section;
        const char* text;
    };
    const Case cases[] = {
        {SidebarItem::systemJunk, "Rescan"},          {SidebarItem::security, "Scan"},
        {SidebarItem::performance, "Refresh"},        {SidebarItem::updater, "Check"},
        {SidebarItem::uninstaller, "Refresh"},        {SidebarItem::schedules, "New rule"},
        {SidebarItem::insights, "Take snapshot now"}, {SidebarItem::permissions, "Re-check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.section) + " " + c.text);
        open(c.section);
        // Keeps the last visible HeaderButton whose text matches exactly; a button of another
        // class with that text is not found, and the message says so.
        HeaderButton* button = nullptr;
        for (HeaderButton* shown : visibleWidgets<HeaderButton>(window().screen())) {
            button = shown->text() == c.text ? shown : button;
        }
        ASSERT_NE(button, nullptr) << "not the chalk header button";
        // A disabled widget takes neither focus nor clicks, so the check waits until the button is
        // enabled.
        ASSERT_TRUE(processUntil([&] { return button->isEnabled(); }));
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        window().activateWindow();
        // Clearing focus first gives a resting count of sky pixels, so the ring is measured as a
        // difference rather than against any sky already in the button.
        button->clearFocus();
        drainEvents();
        const int resting = skyPixels(button->grab().toImage());
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processUntil([&] { return button->hasFocus(); }, 5s));
        // Focus must add more than 40 sky pixels over the resting grab.
        EXPECT_GT(skyPixels(button->grab().toImage()), resting + 40) << "no focus ring";
        QSignalSpy pressed(button, &QAbstractButton::clicked);
        // A QAbstractButton clicks on the Space key's release, so one keyClick is expected to emit
        // clicked exactly once.
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_EQ(pressed.count(), 1);
        // The click may start work in the model; waiting for idle keeps it from running into the
        // next case.
        ASSERT_TRUE(waitUntilIdle(model()));
        // "New rule" opens the editor: it goes again, as Escape sends it away.
        for (QDialog* sheet : window().findChildren<QDialog*>()) {
            if (sheet->isVisible()) {
                sheet->reject();
            }
        }
        drainEvents();
    }
}

} // namespace
} // namespace kelvara::test
