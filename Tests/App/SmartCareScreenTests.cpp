// The Smart Care screen, the Clean menu's Run Smart Care and the menu-bar panel, over the real window on a
// fixture home with fake tools.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/Latch.hpp"
#include "App/Support/SmartCareFixture.hpp"
#include "App/Support/ToolFaultLimits.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Screens/SmartCare/BoostPanel.hpp"
#include "KelvaraApp/Screens/SmartCare/ResultCard.hpp"
#include "KelvaraApp/Screens/SmartCare/SmartCarePillar.hpp"
#include "KelvaraApp/Screens/SmartCare/SmartCareScreen.hpp"
#include "KelvaraApp/Shell/MenuBarExtra.hpp"
#include "KelvaraApp/Shell/MenuBarView.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBar.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/ShrinkingLabel.hpp"
#include "Support/RefusedRemovals.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <nlohmann/json.hpp>

#include <QAccessible>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <unistd.h>

#include <cmath>
#include <set>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using C = vz::CleanCategory;

// Homebrew takes two seconds to answer and offers one formula.
constexpr const char* kSlowBrew = R"(sleep 2
case "$1" in
outdated) echo '{"formulae": [{"name": "wget", "installed_versions": ["1.21"], "current_version": "1.24"}], "casks": []}' ;;
esac
)";

// Fixture shared by every test below. GuiTest supplies the window, model, fixture home and tool
// set; this class adds session options and a boost guard that last for one test. It also adds
// helpers that drive a run or a boost and then wait until the model has nothing left running.
class SmartCareScreenTest : public GuiTest {
protected:
    // Before any test body runs, the shared privileged session is pointed at the fixture home. A
    // single ping attempt keeps a session that cannot answer from stretching the test with
    // retries.
    SmartCareScreenTest() {
        // Without a tray here, the whole panel test world is the fixture home's.
        vz::PrivilegedSession::Options options;
        options.home = home.home();
        options.pingAttempts = 1;
        vz::PrivilegedSession::shared().setOptionsForTesting(options);
    }
    // Clears any scanner gate a test left installed, so the next test's scans are not held by a
    // latch that no longer exists. Also ends the shared session so its state does not reach the
    // next fixture.
    ~SmartCareScreenTest() override {
        vz::ScanEngine::setScannerGateForTesting({});
        vz::PrivilegedSession::shared().end();
    }

    // Casts the window's current screen to the Smart Care screen and records a failure when
    // another section is showing. Tests call it only while Smart Care is on screen.
    SmartCareScreen& screen() {
        auto* shown = qobject_cast<SmartCareScreen*>(window().screen());
        EXPECT_TRUE(shown != nullptr);
        return *shown;
    }
    // True when findByText finds a widget with this text under the current screen only. The toast
    // and the sidebar are outside that search.
    bool shows(const QString& text) { return findByText(window().screen(), text) != nullptr; }
    // Back to Smart Care, once the screen that led away has gone.
    void backToSmartCare() {
        // Draining events lets the section change reach the window before the caller looks for
        // Smart Care widgets.
        model().setSection(SidebarItem::smartCare);
        drainEvents();
    }
    // A whole Smart Care run, as the model starts it, until every operation it left has ended.
    void runSmartCare() {
        // Awaits the run's own result first. waitUntilIdle then waits for whatever work the run
        // handed on to the model, so the summary and the cards are final.
        EXPECT_TRUE(await(model().smartCareModel().runSmartCare()));
        EXPECT_TRUE(waitUntilIdle(model()));
        drainEvents();
    }
    // Clicks a button that starts a Smart Care run, then waits for the run to finish and for the
    // model to go idle.
    void runAndWait(QWidget* button) {
        click(button);
        // The click starts the run at once; without that the wait below would pass on nothing.
        ASSERT_TRUE(model().smartCareModel().smartCareRunning());
        // Polls until the running flag drops. The idle wait then covers operations that outlived
        // the run itself.
        ASSERT_TRUE(processUntil([&] { return !model().smartCareModel().smartCareRunning(); }));
        ASSERT_TRUE(waitUntilIdle(model()));
        drainEvents();
    }

    // Presses Quick Boost and waits until its toast came and the work after it is done.
    void boostAndWait() {
        // The boost toast only arrives once the boost has finished, so waiting for it is the first
        // of two waits. The idle wait covers the work the boost triggered after the toast.
        click(findByText<ChalkButton>(window().screen(), "Quick Boost"));
        ASSERT_TRUE(processUntil([&] { return model().toast().has_value(); }));
        ASSERT_TRUE(waitUntilIdle(model()));
        drainEvents();
    }

    // A member rather than a local, so it is built with the fixture and holds for every boost a
    // test presses.
    NoBoostPauses noPauses;
};

// The outcome marks of a boost panel's steps, in order: as drawn, and as a reader hears them.
std::pair<std::vector<QString>, std::vector<QString>> stepMarks(QWidget* panel) {
    // Both vectors are filled in the same pass, so index i of the drawn marks and index i of the
    // spoken names belong to the same step. The order is the order findChildren returns.
    std::pair<std::vector<QString>, std::vector<QString>> marks;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        // Only labels whose whole text is the check mark or the cross count as step marks. Any
        // other label in the panel is ignored.
        if (label->text() == "\u2713" || label->text() == "\u2715") {
            marks.first.push_back(label->text());
            marks.second.push_back(label->accessibleName());
        }
    }
    return marks;
}

TEST_F(SmartCareScreenTest, FirstUseShowsSixPillarsThatOpenTheirSections) {
    // Retention is set to 30 first so that the quarantine line below can be matched word for word
    // with "30 days".
    auto config = model().config();
    config.quarantineRetentionDays = 30;
    model().setConfig(config);
    ASSERT_TRUE(shows("One scan. Five checks."));
    EXPECT_TRUE(
        shows("Junk \u00B7 Threats \u00B7 Speed \u00B7 Updates \u00B7 Clutter. Nothing is removed until "
              "you say so."));
    EXPECT_TRUE(screen().isResting());
    // Six pillars, although the tagline says five checks: the cases below show the extra pillars
    // are Forecast and Undo.
    EXPECT_EQ(visibleWidgets<Pillar>(window().screen()).size(), 6);
    EXPECT_TRUE(shows("Anything that isn't a cache goes to quarantine first. 30 days to change your mind."));
    EXPECT_TRUE(visibleWidgets<ResultCard>(window().screen()).isEmpty());

    struct Case {
        const char* pillar;
        SidebarItem section;
    };
    const Case cases[] = {{"Cleanup", SidebarItem::systemJunk}, {"Protection", SidebarItem::security},
                          {"Speed", SidebarItem::performance},  {"Updates", SidebarItem::updater},
                          {"Forecast", SidebarItem::insights},  {"Undo", SidebarItem::quarantine}};
    for (const Case& c : cases) {
        // Each round starts from Smart Care again, because the previous click navigated to another
        // section.
        backToSmartCare();
        Pillar* pillar = nullptr;
        for (Pillar* shown : visibleWidgets<Pillar>(window().screen())) {
            // Keeps the last visible pillar whose accessible name matches. If none matches, pillar
            // stays null and the assert below names the missing one.
            pillar = shown->accessibleName() == c.pillar ? shown : pillar;
        }
        ASSERT_TRUE(pillar) << c.pillar;
        click(pillar);
        EXPECT_EQ(model().section(), c.section) << c.pillar;
        // Lets the opened section finish its own work before the next round switches away from it.
        ASSERT_TRUE(waitUntilIdle(model())) << c.pillar;
    }
}

TEST_F(SmartCareScreenTest, ThePillarTextsReadAtOneSizeAndWholeAtEveryWindowSize) {
    const QSize sizes[] = {{1280, 800}, {1040, 680}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.height());
        window().resize(size);
        ASSERT_TRUE(processUntil([&] { return window().size() == size; }));
        drainEvents();
        const auto pillars = visibleWidgets<Pillar>(window().screen());
        ASSERT_EQ(pillars.size(), 6);
        // Example: an 11.5 pt font shown at scale 0.85 gives 11.5 × 0.85 × 100 = 977.5, which
        // lround makes 978. A set of size one then means every pillar text is drawn at the same
        // size.
        std::set<int> drawnAt; // hundredths of a point
        for (Pillar* pillar : pillars) {
            for (QLabel* label : visibleWidgets<QLabel>(pillar)) {
                if (label->text() == pillar->accessibleName()) {
                    // Titles are skipped because they are meant to be larger than the body text.
                    continue; // the title
                }
                // A shrinking text is drawn smaller than its font says.
                const auto* shrinking = qobject_cast<ShrinkingLabel*>(label);
                // A plain label is drawn at its font size. A ShrinkingLabel reports the scale it
                // actually used.
                const double scale = shrinking ? shrinking->shownScale() : 1.0;
                drawnAt.insert(static_cast<int>(std::lround(label->font().pointSizeF() * scale * 100)));
                // For wrapping text, the height needed at the current width must fit the height
                // given; otherwise lines at the end are clipped.
                if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(label->contentsRect().width()),
                              label->contentsRect().height())
                        << label->text().toStdString() << ": its last lines are cut";
                }
            }
        }
        EXPECT_EQ(drawnAt.size(), 1u) << "a pillar's text is drawn smaller than its neighbours'";
    }
    // The grab records the last size in the list, the smallest window.
    saveGrab(&window(), "smartCare-test-pillars-min");
}

TEST_F(SmartCareScreenTest, TheRestingPillarsStayAsTheyAreWhenTheForecastArrives) {
    // The forecast shows only on the summary's cards; rebuilding the resting screen for it just after
    // start-up repainted the whole window a second time.
    window();
    ASSERT_TRUE(shows("One scan. Five checks."));
    const auto before = visibleWidgets<Pillar>(window().screen());
    ASSERT_FALSE(before.isEmpty());
    // QPointer becomes null if the pillar is deleted. That is how the test detects a rebuild of
    // the resting screen.
    QPointer<Pillar> pillar(before.front());
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<vz::SpaceSample> days; // ten days of a disk filling by a gigabyte a day
    for (int day = 10; day > 0; --day) {
        // With day running from 10 down to 1, the second field falls from 100,000,000,000 (ten
        // days ago) to 91,000,000,000 (yesterday). That is a steady drop of 1,000,000,000 per day
        // against a constant 500,000,000,000.
        days.push_back({now - day * 24h, 100'000'000'000 - (10 - day) * 1'000'000'000LL, 500'000'000'000});
    }
    // Written where SpaceHistory looks under the fixture home, so the next refresh reads these
    // samples instead of an empty history.
    vz::JSONStore::saveJson(nlohmann::json(days), vz::SpaceHistory(home.paths()).url());
    const auto forecastBefore = model().forecast();
    ASSERT_TRUE(await(model().refreshBasics()));
    drainEvents();
    // Proves the refresh really produced a different forecast. Without it, a surviving pillar
    // would prove nothing.
    ASSERT_NE(model().forecast(), forecastBefore);
    EXPECT_TRUE(pillar) << "the resting screen was built again";
    EXPECT_EQ(visibleWidgets<Pillar>(window().screen()).size(), 6);
}

TEST_F(SmartCareScreenTest, TheBadgeFollowsTheHeightOfTheArea) {
    struct Case {
        int height;
        int badge;
    };
    // Each pair sits on either side of a break. Below 680 the badge is 116 wide, 680–819 gives
    // 150, 820–959 gives 182, and 960 or more gives 206.
    const Case cases[] = {{679, 116}, {680, 150}, {819, 150}, {820, 182}, {959, 182}, {960, 206}};
    // A bare screen outside the window, so resizing it sets the area's height directly.
    SmartCareScreen alone(model(), model().smartCareModel());
    alone.show();
    for (const Case& c : cases) {
        alone.resize(1000, c.height);
        drainEvents();
        ASSERT_TRUE(alone.badge()) << c.height;
        EXPECT_EQ(alone.badge()->width(), c.badge) << c.height;
        // Tight layout holds exactly below 820. So 819 is tight and 820 is not, matching the
        // badge's second break.
        EXPECT_EQ(alone.metrics().tight, c.height < 820) << c.height;
    }
}

TEST_F(SmartCareScreenTest, ScanShowsTheRunThenSixCards) {
    makeThreeSafeCaches(home);
    // The two-second delay in brew keeps the run going long enough to inspect the running screen.
    tools.addScript("brew", kSlowBrew);
    tools.add("mas", "");
    tools.add("softwareupdate", "");
    window();
    click(findByText(window().screen(), "Scan"));
    drainEvents();
    // Checked straight after the click and one event drain, while the slow brew still holds the
    // run.
    ASSERT_TRUE(model().smartCareModel().smartCareRunning());
    saveGrab(&window(), "smartCare-test-running");
    EXPECT_TRUE(shows("Running five checks at once\u2026"));
    EXPECT_TRUE(visibleWidgets<ResultCard>(window().screen()).isEmpty());
    EXPECT_TRUE(visibleWidgets<Pillar>(window().screen()).isEmpty());
    // The Scan button stays on screen while the checks run; it shows itself busy instead of
    // disappearing.
    auto* scan = findByText<ChalkButton>(window().screen(), "Scan");
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->isBusy());

    ASSERT_TRUE(processUntil([&] { return !model().smartCareModel().smartCareRunning(); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    drainEvents();
    saveGrab(&window(), "smartCare-test-results");
    EXPECT_TRUE(shows("Here's what we found"));
    EXPECT_FALSE(screen().isResting());
    EXPECT_EQ(visibleWidgets<ResultCard>(window().screen()).size(), 6);
    // Three safe items come from makeThreeSafeCaches. "1 available" and "wget" come from the
    // single outdated formula in kSlowBrew.
    EXPECT_TRUE(shows("3 safe items ready to remove"));
    EXPECT_TRUE(shows("1 available"));
    EXPECT_TRUE(shows("wget"));
    EXPECT_TRUE(shows("See updates"));
    EXPECT_TRUE(shows("Scan again"));
    bool finished = false;
    // First checks the shape of the finished line whatever its time wording. The exact "just now"
    // text is checked after.
    for (QLabel* label : visibleWidgets<QLabel>(window().screen())) {
        finished = finished || (label->text().startsWith("Finished ") &&
                                label->text().endsWith(". Click any card to open it."));
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(shows("Finished just now. Click any card to open it."));
}

// The buttons a reader meets under `node`: each by its name.
void buttonNames(QAccessibleInterface* node, QStringList& names, int depth = 0) {
    if (node == nullptr || depth > 60 || node->state().invisible) {
        return;
    }
    if (node->role() == QAccessible::PushButton) {
        names << node->text(QAccessible::Name);
    }
    for (int k = 0; k < node->childCount(); ++k) {
        buttonNames(node->child(k), names, depth + 1);
    }
}

TEST_F(SmartCareScreenTest, EveryButtonOfTheResultsHasANameOfItsOwn) {
    makeThreeSafeCaches(home);
    window();
    runAndWait(findByText(window().screen(), "Scan"));
    ASSERT_EQ(visibleWidgets<ResultCard>(window().screen()).size(), 6);
    QStringList names;
    buttonNames(QAccessible::queryAccessibleInterface(window().screen()), names);
    ASSERT_FALSE(names.isEmpty());
    QStringList faults;
    for (const QString& name : names) {
        // A duplicated name is reported once for each copy. Two buttons both named "Review" put
        // 'Review' into the list twice.
        if (name.trimmed().isEmpty() || names.count(name) > 1) {
            faults << "'" + name + "'";
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(", ").toStdString() << " among "
                                  << names.join(", ").toStdString();
    // The card buttons that say the same word name their cards.
    EXPECT_TRUE(names.contains("Review: Clutter")) << names.join(", ").toStdString();
}

TEST_F(SmartCareScreenTest, TheScanStatusLineHasItsWidthWhileTheChecksRun) {
    makeThreeSafeCaches(home);
    const QSize sizes[] = {{1280, 800}, {1040, 680}};
    for (const QSize& size : sizes) {
        window().resize(size);
        // A new latch for each size, since the previous one was released.
        Latch latch;
        // Every scanner blocks on the latch, which holds the run in its running state until the
        // ticker has been measured.
        vz::ScanEngine::setScannerGateForTesting([&](C) { latch.wait(); });
        // The first round has no summary yet and shows "Scan"; later rounds show "Scan again".
        click(findByText(window().screen(), model().smartCareModel().smartCare() ? "Scan again" : "Scan"));
        drainEvents();
        ASSERT_TRUE(model().smartCareModel().smartCareRunning()) << size.width();
        // The hero is rebuilt for the running state in a later turn; the ticker shows with it.
        ScanTicker* ticker = nullptr;
        ASSERT_TRUE(processUntil([&] {
            ticker = nullptr;
            // Keeps the last ticker visible within the screen. Hidden tickers left from an earlier
            // layout are passed over.
            for (auto* candidate : window().screen()->findChildren<ScanTicker*>()) {
                ticker = candidate->isVisibleTo(window().screen()) ? candidate : ticker;
            }
            return ticker != nullptr;
        })) << size.width();
        EXPECT_GE(ticker->width(), 400) << size.width();
        // Releasing the latch lets the blocked scanners finish, so the run can end before the next
        // size.
        latch.release();
        ASSERT_TRUE(processUntil([&] { return !model().smartCareModel().smartCareRunning(); }))
            << size.width();
        ASSERT_TRUE(waitUntilIdle(model()));
        // The gate captures this round's latch by reference, so it is cleared before that latch
        // goes out of scope at the end of the round.
        vz::ScanEngine::setScannerGateForTesting({});
        drainEvents();
    }
}

TEST_F(SmartCareScreenTest, TheToastNeverLiesOverACardAndTheFiguresAreInTheRoundedFace) {
    makeThreeSafeCaches(home);
    window();
    runAndWait(findByText(window().screen(), "Scan"));
    // Puts a toast up over the results. Its rectangle in global coordinates is the lane every card
    // must keep clear of.
    model().flash("Freed 1.2 GB of memory");
    const QSize sizes[] = {{1280, 800}, {1040, 680}};
    for (const QSize& size : sizes) {
        window().resize(size);
        drainEvents();
        auto* toast = window().findChild<Toast*>();
        ASSERT_TRUE(toast && toast->isVisible()) << size.width();
        const QRect lane(toast->mapToGlobal(QPoint(0, 0)), toast->size());
        const auto cards = visibleWidgets<ResultCard>(window().screen());
        ASSERT_EQ(cards.size(), 6);
        for (bool end : {false, true}) {
            // At the top, and scrolled down as far as it goes.
            for (auto* scroll : window().screen()->findChildren<QScrollArea*>()) {
                // Every scroll area is moved to its top in the first pass and to its maximum in
                // the second. Both ends of the scroll are therefore checked.
                scroll->verticalScrollBar()->setValue(end ? scroll->verticalScrollBar()->maximum() : 0);
            }
            drainEvents();
            for (ResultCard* card : cards) {
                // What of the card shows: the part inside the scroll area's viewport.
                QRect shown(card->mapToGlobal(QPoint(0, 0)), card->size());
                // Clips the card by each ancestor in turn. A card scrolled fully out of the
                // viewport ends up with an empty rectangle, which intersects nothing.
                for (QWidget* up = card->parentWidget(); up != nullptr; up = up->parentWidget()) {
                    shown = shown.intersected(QRect(up->mapToGlobal(QPoint(0, 0)), up->size()));
                }
                EXPECT_FALSE(shown.intersects(lane))
                    << card->accessibleName().toStdString() << " at " << size.width() << (end ? " end" : "");
            }
        }
        for (ResultCard* card : cards) {
            // Each card's figure label is found by its object name "figure". Its family must match
            // the rounded font, whatever size that font was asked for.
            auto* figure = card->findChild<QLabel*>(QStringLiteral("figure"));
            ASSERT_TRUE(figure);
            EXPECT_EQ(figure->font().family(), Fonts::rounded(13).family())
                << card->accessibleName().toStdString();
        }
    }
    saveGrab(&window(), "smartCare-test-toast");
}

TEST_F(SmartCareScreenTest, CleanNowRemovesTheSafeJunkAndKeepsWhatStayed) {
    for (bool protectOne : {false, true}) {
        SCOPED_TRACE(protectOne ? "one protected" : "all removed");
        // Caches are made again each round, because the first round's clean removed them.
        const auto caches = makeThreeSafeCaches(home);
        window();
        backToSmartCare();
        runAndWait(
            findByText(window().screen(), model().smartCareModel().smartCare() ? "Scan again" : "Scan"));
        ASSERT_TRUE(shows("3 safe items ready to remove"));
        if (protectOne) {
            // The user protects one cache between the scan and the clean: it leaves the lists, so the clean
            // and the card leave it alone.
            auto config = model().config();
            // Protects only the first cache. Its file must survive the clean while the other two
            // go.
            config.protectedPaths = {caches[0]};
            model().setConfig(config);
            drainEvents();
        }
        auto* cleanNow = findByText<QPushButton>(window().screen(), "Clean now");
        ASSERT_TRUE(cleanNow);
        ASSERT_TRUE(cleanNow->isEnabled());
        click(cleanNow);
        ASSERT_TRUE(waitUntilIdle(model()));
        drainEvents();
        // A protected cache is no longer ready to remove: the card offers nothing more either way.
        EXPECT_TRUE(shows(QStringLiteral("0 safe items ready to remove")));
        EXPECT_TRUE(model().smartCareModel().smartCare()->junkItems.empty());
        for (std::size_t i = 0; i < caches.size(); ++i) {
            // Only in the protected round, and only for index 0, should the file still exist.
            EXPECT_EQ(vz::FS::exists(caches[i]), protectOne && i == 0) << caches[i];
        }
        // Caches are deleted unless the user's disposal sends them to the quarantine.
        EXPECT_EQ(!model().sessions().empty(),
                  model().config().disposal(C::userCaches) == vz::Disposal::quarantine);
        cleanNow = findByText<QPushButton>(window().screen(), "Clean now");
        ASSERT_TRUE(cleanNow);
        // With nothing left to remove, Clean now stays on screen but disabled.
        EXPECT_FALSE(cleanNow->isEnabled());
        // Clears the protection so the next round, and any later test on this model, starts
        // without protected paths.
        auto config = model().config();
        config.protectedPaths = {};
        model().setConfig(config);
    }
}

TEST_F(SmartCareScreenTest, QuickBoostShowsItsPanelAndFreeRAMAsksForThePassword) {
    addMemoryTools(tools, home.root() + "/vm.count", 1000, 600);
    // osascript exits with status 1 and the cancel message, so the purge step fails the way a
    // refused password prompt does.
    tools.add("osascript", "", 1, "User canceled. (-128)");
    window();
    auto* boost = findByText<ChalkButton>(window().screen(), "Quick Boost");
    ASSERT_TRUE(boost);
    click(boost);
    ASSERT_TRUE(model().running(OperationKey::boost()));
    // A second press while it runs does nothing: the button is busy.
    auto* busy = qobject_cast<ChalkButton*>(
        findByText(window().screen(), QString::fromStdString(model().smartCareModel().boostStep())));
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->isBusy());
    click(busy);
    ASSERT_TRUE(processUntil([&] { return model().toast().has_value(); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    drainEvents();
    // One osascript call in total shows the second click did not start a second boost.
    EXPECT_EQ(tools.calls("osascript").size(), 1u);
    ASSERT_TRUE(model().smartCareModel().boostReport());
    const QString headline = QString::fromStdString(model().smartCareModel().boostReport()->headline());
    EXPECT_EQ(visibleWidgets<BoostPanel>(window().screen()).size(), 1);
    EXPECT_TRUE(shows(headline));
    EXPECT_TRUE(shows("MEMORY IN USE"));
    EXPECT_TRUE(shows("SWAP"));
    // The toast carries exactly the report's outcome string.
    EXPECT_EQ(model().toast(), model().smartCareModel().boostReport()->outcome());
    EXPECT_FALSE(screen().isResting());
    // The boost panel shows alongside the six pillars; it does not replace the resting screen.
    EXPECT_EQ(visibleWidgets<Pillar>(window().screen()).size(), 6);

    click(findByText(window().screen(), "Free RAM"));
    EXPECT_TRUE(model().running(OperationKey::freeMemory()));
    // The failing osascript makes the Free RAM operation end with the password message. The
    // operation has ended by the time that toast appears.
    ASSERT_TRUE(processUntil([&] { return model().toast() == "Memory purge needs your password"; }));
    EXPECT_FALSE(model().running(OperationKey::freeMemory()));
}

TEST_F(SmartCareScreenTest, BoostFiguresStrikeTheOldValueOnlyWhenItFell) {
    struct Case {
        std::int64_t before;
        std::int64_t after;
        bool fell;
    };
    // Only the first case drops: 2000 to 1000. Equal values, a rise and two zeros all keep the old
    // figure plain and the new one in ink.
    const Case cases[] = {{2000, 1000, true}, {1000, 1000, false}, {1000, 2000, false}, {0, 0, false}};
    for (const Case& c : cases) {
        BoostStat stat("Swap", c.before, c.after);
        auto* before = findByText<QLabel>(&stat, QString::fromStdString(vz::ByteFormat::string(c.before)));
        const auto labels = stat.findChildren<QLabel*>();
        ASSERT_TRUE(before) << c.before;
        // The new figure is taken as the last QLabel child, which relies on findChildren keeping
        // creation order.
        QLabel* after = labels.back();
        EXPECT_EQ(before->font().strikeOut(), c.fell) << c.before << " " << c.after;
        EXPECT_EQ(after->palette().color(QPalette::WindowText), c.fell ? Chalk::mint() : Chalk::ink())
            << c.before << " " << c.after;
    }
    // Without steps the figures follow the header at once.
    vz::BoostReport report;
    // An empty report has no steps. The panel says it was already lean, shows both figures and
    // draws no check marks.
    BoostPanel panel(report);
    EXPECT_TRUE(findByText(&panel, "Already running lean"));
    EXPECT_TRUE(panel.findChildren<BoostStat*>().size() == 2);
    EXPECT_TRUE(findByText(&panel, "\u2713") == nullptr);
}

TEST_F(SmartCareScreenTest, EachBoostStepWearsTheSignOfItsOutcome) {
    vz::BoostReport report;
    report.steps = {"Removed 8 junk items \u2014 5.6 MB", "Memory purge failed", "Quick Look previews reset"};
    // failedSteps holds indexes into steps, so {1} marks only the purge line as failed. Expected
    // marks: check, cross, check.
    report.failedSteps = {1};
    BoostPanel panel(report);
    std::vector<QString> signs;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        if (label->text() == "\u2713" || label->text() == "\u2715") {
            signs.push_back(label->text());
            EXPECT_EQ(label->palette().color(QPalette::WindowText),
                      label->text() == "\u2713" ? Chalk::mint() : Chalk::coral());
        }
    }
    EXPECT_EQ(signs, (std::vector<QString>{"\u2713", "\u2715", "\u2713"})) << "no check beside a failure";
    // The panel is sized to its own preferred height, so the grab shows every step.
    panel.resize(700, panel.sizeHint().height());
    saveGrab(&panel, "boost-failed-step");
}

// Two caches the clean could not remove: the junk step wears the failure mark, says how many stayed and why,
// and a reader hears "Failed" before the line.
TEST_F(SmartCareScreenTest, AQuickBoostThatLeftJunkMarksItsJunkStepFailed) {
    const auto caches = makeThreeSafeCaches(home);
    addMemoryTools(tools, home.root() + "/vm.count", 1000, 600);
    tools.add("osascript", "purge-status=0\n");
    window();
    {
        // The refusal exists only inside this block: the first and third caches cannot be removed
        // during the boost and can be again after it.
        vz::test::RefusedRemovals refused({caches[0], caches[2]});
        boostAndWait();
    }
    const auto panels = visibleWidgets<BoostPanel>(window().screen());
    ASSERT_EQ(panels.size(), 1);
    const auto& report = model().smartCareModel().boostReport();
    ASSERT_TRUE(report && report->junkFailures.size() == 2);
    const std::string first = report->junkFailures.front().message;
    // Either refused cache may be reported first, so both messages are accepted.
    EXPECT_TRUE(first == "Couldn\u2019t remove \u201ccom.example.one\u201d: Operation not permitted." ||
                first == "Couldn\u2019t remove \u201ccom.example.three\u201d: Operation not permitted.")
        << first;
    // Built from the report's own freed bytes, so the expected line does not depend on the cache
    // sizes.
    const QString junk = QString::fromStdString("Removed 1 junk item \u2014 " +
                                                vz::ByteFormat::string(report->diskFreedBytes) +
                                                "; 2 couldn\u2019t be removed: " + first);
    EXPECT_TRUE(findByText(panels.front(), junk)) << junk.toStdString();
    const auto [signs, said] = stepMarks(panels.front());
    // The junk step comes first. Two of three caches stayed, so it gets the cross and is spoken as
    // "Failed"; the other two steps read "Done".
    EXPECT_EQ(signs, (std::vector<QString>{"\u2715", "\u2713", "\u2713"}));
    EXPECT_EQ(said, (std::vector<QString>{"Failed", "Done", "Done"}));
    saveGrab(panels.front(), "smartCare-test-boost-junk-failed");
}

// What the user meets on a system without qlmanage or vm_stat: the reset is marked failed with its reason,
// and memory reads "Not read" instead of zeros.
TEST_F(SmartCareScreenTest, AQuickBoostWithMissingToolsShowsWhatDidNotHappen) {
    // Only osascript is provided. qlmanage and vm_stat are absent from the tool set.
    tools.add("osascript", "purge-status=0\n");
    window();
    boostAndWait();
    const auto panels = visibleWidgets<BoostPanel>(window().screen());
    ASSERT_EQ(panels.size(), 1);
    BoostPanel* panel = panels.front();
    const QString reset = QStringLiteral("Quick Look previews not reset (qlmanage is not on this system)");
    EXPECT_TRUE(findByText(panel, reset));
    // The third step, the preview reset, is the one marked failed.
    EXPECT_EQ(stepMarks(panel).first, (std::vector<QString>{"\u2713", "\u2713", "\u2715"}));
    int unread = 0;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        unread += label->text() == "Not read" ? 1 : 0;
        // No label may show the formatted zero; both unread memory figures must say "Not read"
        // instead.
        EXPECT_NE(label->text(), QString::fromStdString(vz::ByteFormat::string(0))) << "a zero nobody read";
    }
    EXPECT_EQ(unread, 2);
}

// The toast, the one thing said of a boost, counts the steps that failed beside what was freed, as the panel
// marks them: never a plain success where a step failed, and "every step failed" when none worked.
TEST_F(SmartCareScreenTest, QuickBoostsToastSaysHowManyStepsFailed) {
    struct Case {
        const char* name;
        bool junkRefused; // the clean may remove none of the three caches
        bool purges;
        bool resets;
        const char* after; // what follows the headline
    };
    const Case cases[] = {
        {"none failed", false, true, true, ""},
        {"one failed", false, true, false, "; 1 step failed"},
        {"all failed", true, false, false, "; every step failed"},
    };
    window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New caches each round, since a round that removes them leaves none for the next.
        const auto caches = makeThreeSafeCaches(home);
        if (c.purges) {
            // The purge succeeds with a status line, or fails with exit 1 and the cancel message.
            tools.add("osascript", "purge-status=0\n");
        } else {
            tools.add("osascript", "", 1, "User canceled. (-128)");
        }
        // qlmanage exits 0 with no output, or exits 1 with a refusal on error output.
        tools.add("qlmanage", "", c.resets ? 0 : 1, c.resets ? "" : "qlmanage: cache reset refused");
        // Clears the previous toast; otherwise boostAndWait would return at once on the last
        // round's toast.
        model().setToast(std::nullopt);
        {
            // An empty vector refuses nothing. Passing the caches refuses all three, so nothing is
            // freed.
            vz::test::RefusedRemovals refused(c.junkRefused ? caches : std::vector<std::string>{});
            boostAndWait();
        }
        const auto& report = model().smartCareModel().boostReport();
        ASSERT_TRUE(report);
        const std::string freed = vz::ByteFormat::string(report->diskFreedBytes) + " disk freed";
        // Example: "one failed" gives "<bytes> disk freed; 1 step failed". "all failed" gives
        // "Nothing freed; every step failed".
        const std::string said = (c.junkRefused ? std::string("Nothing freed") : freed) + c.after;
        EXPECT_EQ(model().toast(), said);
        auto* toast = window().findChild<Toast*>();
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->text(), QString::fromStdString(said));
        if (c.junkRefused) {
            saveGrab(&window(), "smartCare-boost-all-failed");
        }
    }
}

TEST_F(SmartCareScreenTest, TheCardsTellTheSummaryAsDesigned) {
    SmartCareSummary summary;
    vz::PersistenceItem issue;
    issue.label = "com.example.first";
    // Two copies of the same login item. The card counts both and names the label once in its
    // detail.
    summary.securityIssues = {issue, issue};
    summary.updates = {{"a", {}, "2", {}, {}, {}, {}},
                       {"b", {}, "2", {}, {}, {}, {}},
                       {"c", {}, "2", {}, {}, {}, {}},
                       {"d", {}, "2", {}, {}, {}, {}}};
    vz::MemoryStats memory;
    memory.used = 8'000'000'000;
    memory.pressurePercent = 61;
    summary.memory = memory;
    vz::ProcessInfoRow heavy;
    heavy.name = "Safari";
    summary.heavyProcesses = {heavy, heavy};
    // The third argument becomes the count of background items checked, as the quiet case's "9
    // background items checked" shows.
    auto cards = resultCards(summary, std::nullopt, 9);
    ASSERT_EQ(cards.size(), 6u);
    EXPECT_EQ(cards[0].detail, "0 safe items ready to remove");
    EXPECT_EQ(cards[1].value, "2 to review");
    EXPECT_EQ(cards[1].detail, "com.example.first");
    EXPECT_EQ(cards[1].tint, SystemColors::red());
    EXPECT_EQ(cards[2].tint, SystemColors::orange());
    EXPECT_EQ(cards[2].detail, "Heavy: Safari, Safari");
    EXPECT_EQ(cards[3].value, "4 available");
    // Four updates, but the detail names only the first three.
    EXPECT_EQ(cards[3].detail, "a, b, c");
    // With no forecast the last card reads "Collecting" and offers to turn on schedules.
    EXPECT_EQ(cards[5].value, "Collecting");
    EXPECT_EQ(cards[5].action, "Turn on");
    EXPECT_EQ(cards[5].opens, SidebarItem::schedules);

    const auto quiet = resultCards({}, std::nullopt, 9);
    EXPECT_EQ(quiet[1].detail, "9 background items checked");
    EXPECT_EQ(quiet[2].value, "\u2013");
    // An empty summary gives the Speed card a dash in green: nothing heavy and no pressure
    // reading.
    EXPECT_EQ(quiet[2].tint, SystemColors::green());
    EXPECT_EQ(quiet[3].value, "Up to date");
    EXPECT_EQ(quiet[3].detail, "");
    EXPECT_EQ(quiet[3].action, "Check again");

    // No package tool on this system: nothing could say it is up to date.
    SmartCareSummary nowhere;
    nowhere.updateToolsFound = false;
    const auto unknown = resultCards(nowhere, std::nullopt, 9)[3];
    // With no update tool found and no updates, the card reads "None here", never "Up to date".
    EXPECT_EQ(unknown.value, "None here");
    EXPECT_EQ(unknown.detail, "No update sources on this system");
    EXPECT_EQ(unknown.action, "Check again");
    EXPECT_EQ(unknown.opens, SidebarItem::updater);
    // Updates found from an application's own feed are shown as ever.
    nowhere.updates = summary.updates;
    EXPECT_EQ(resultCards(nowhere, std::nullopt, 9)[3].value, "4 available");
    // A source that gave no answer: named with why, never "Up to date"; beside updates, named.
    SmartCareSummary unanswered;
    // Two sources that gave no answer. The detail lists them one per line, each as source name,
    // colon, reason.
    unanswered.updatesUnchecked = {{vz::UpdateInfo::Source::homebrew, "brew timed out after 120s"},
                                   {vz::UpdateInfo::Source::appStore, "mas is not on this system"}};
    const auto unchecked = resultCards(unanswered, std::nullopt, 9)[3];
    EXPECT_EQ(unchecked.value, "Couldn't check");
    EXPECT_EQ(unchecked.detail, "Homebrew: brew timed out after 120s\nApp Store: mas is not on this system");
    EXPECT_EQ(unchecked.tint, SystemColors::orange());
    EXPECT_EQ(unchecked.action, "Check again");
    unanswered.updates = summary.updates;
    const auto beside = resultCards(unanswered, std::nullopt, 9)[3];
    EXPECT_EQ(beside.value, "4 available");
    // When updates were found, the unanswered sources are named in one short trailing line,
    // without their reasons.
    EXPECT_EQ(beside.detail, "a, b, c\nCouldn't check Homebrew, App Store");
    // A tool that is not installed is no failed check: up to date when every installed source answered.
    SmartCareSummary withoutMas;
    withoutMas.updatesNotInstalled = {{vz::UpdateInfo::Source::appStore, "mas"}};
    // A tool that is not installed stays out of the failure count, so the card remains green and
    // up to date.
    const auto answered = resultCards(withoutMas, std::nullopt, 9)[3];
    EXPECT_EQ(answered.value, "Up to date");
    EXPECT_EQ(answered.tint, SystemColors::green());
    EXPECT_EQ(answered.detail, "App Store: Not installed (mas)");
    withoutMas.updatesUnchecked = {{vz::UpdateInfo::Source::homebrew, "brew timed out after 120s"}};
    // A source that gave no answer and one that is not installed are listed together, one per
    // line.
    EXPECT_EQ(resultCards(withoutMas, std::nullopt, 9)[3].detail,
              "Homebrew: brew timed out after 120s\nApp Store: Not installed (mas)");

    // Readings not taken: the login items and the process list. Nothing found there is not "none".
    SmartCareSummary unread;
    unread.loginItemsUnread = "osascript timed out after 30s";
    unread.processesUnread = "ps is not on this system";
    // Either failed reading turns its card to "Partly checked" in orange, with the reason after a
    // colon.
    const auto partly = resultCards(unread, std::nullopt, 9);
    EXPECT_EQ(partly[1].value, "Partly checked");
    EXPECT_EQ(partly[1].detail, "Couldn't read the login items: osascript timed out after 30s");
    EXPECT_EQ(partly[1].tint, SystemColors::orange());
    EXPECT_EQ(partly[2].detail, "Couldn't read the process list: ps is not on this system");
    EXPECT_EQ(partly[2].tint, SystemColors::orange());
    unread.securityIssues = summary.securityIssues;
    const auto alongside = resultCards(unread, std::nullopt, 9)[1];
    EXPECT_EQ(alongside.value, "2 to review");
    // Beside real findings, the failed reading is named without its reason.
    EXPECT_EQ(alongside.detail, "com.example.first\nCouldn't read the login items");

    struct Case {
        std::optional<double> days;
        double rate;
        QString value;
        QColor tint;
        QString detail;
    };
    const QString zero = QString::fromStdString(vz::ByteFormat::string(0));
    // Cases: 29.9 days reads "29 days" in red, since whole days are shown; 30.0 is teal; 1000
    // bytes a day reads "1 KB/day". No day count with a negative rate, or a NaN count, reads
    // "Stable", and the falling rate is shown as zero.
    const Case cases[] = {
        {29.9, 1000, "Full in 29 days", SystemColors::red(), "Using 1 KB/day"},
        {30.0, 1000, "Full in 30 days", SystemColors::teal(), "Using 1 KB/day"},
        {1.0, 1000, "Full in 1 days", SystemColors::red(), "Using 1 KB/day"},
        {std::nullopt, -5000, "Stable", SystemColors::teal(), "Using " + zero + "/day"},
        {std::nan(""), 1000, "Stable", SystemColors::teal(), "Using 1 KB/day"},
    };
    for (const Case& c : cases) {
        vz::SpaceForecast forecast;
        forecast.daysUntilFull = c.days;
        forecast.bytesPerDay = c.rate;
        // An empty summary and a zero count, so only the forecast shapes card 5.
        const auto card = resultCards({}, forecast, 0)[5];
        EXPECT_EQ(card.value, c.value) << c.value.toStdString();
        EXPECT_EQ(card.tint, c.tint) << c.value.toStdString();
        EXPECT_EQ(card.detail, c.detail) << c.value.toStdString();
        EXPECT_EQ(card.opens, SidebarItem::insights);
    }
}

// Homebrew's own answer is that nothing is out of date; each way it gives no answer of its own leaves the
// Updates card off "Up to date": it says Homebrew could not be checked, and why.
TEST_F(SmartCareScreenTest, TheUpdatesCardNamesASourceThatGaveNoAnswerWithWhy) {
    const ScreenToolLimits limits;
    constexpr const char* nothingOutdated = R"({"formulae":[],"casks":[]})";
    tools.add("mas", "");
    tools.add("softwareupdate", "");
    window();
    // Each way brew can give no answer of its own is tried in turn against the same window.
    for (const auto& fault : vz::test::allToolFaults()) {
        // A missing tool is not installed, which is no failed check: see the test of a missing mas.
        if (fault.fault == vz::test::ToolFault::missing) {
            continue;
        }
        SCOPED_TRACE(fault.name);
        // Where the failure mode lets it run, brew would still print an empty outdated list. The
        // card must trust the failure, not that output.
        vz::test::installFaultyTool(tools, "brew", fault.fault, nothingOutdated);
        runSmartCare();
        const auto& unchecked = model().appsModel().updatesUnchecked();
        // Exactly one unchecked entry for brew. Its text is what the card must show after
        // "Homebrew: ".
        ASSERT_EQ(unchecked.count(vz::UpdateInfo::Source::homebrew), 1u);
        EXPECT_TRUE(shows("Couldn't check"));
        EXPECT_TRUE(
            shows(QString::fromStdString("Homebrew: " + unchecked.at(vz::UpdateInfo::Source::homebrew))));
        EXPECT_FALSE(shows("Up to date"));
        if (fault.fault == vz::test::ToolFault::killed) {
            saveGrab(&window(), "smartCare-updates-unchecked");
        }
    }
    // A working brew with nothing outdated brings the card back to "Up to date" with no failure
    // line.
    tools.add("brew", nothingOutdated);
    runSmartCare();
    EXPECT_TRUE(shows("Up to date"));
    EXPECT_FALSE(shows("Couldn't check"));
}

// No mas here, as on most Macs, and the other sources answer: the card says the App Store is not installed
// and that the rest is up to date, never that a check failed.
TEST_F(SmartCareScreenTest, TheUpdatesCardCallsAMissingToolNotInstalled) {
    // No mas is added, so the App Store source counts as not installed.
    tools.add("brew", R"({"formulae":[],"casks":[]})");
    tools.add("softwareupdate", "");
    window();
    runSmartCare();
    EXPECT_TRUE(shows("Up to date"));
    EXPECT_TRUE(shows("App Store: Not installed (mas)"));
    EXPECT_FALSE(shows("Couldn't check"));
}

// None of the three update tools answered: the Updates card shows a line for each, each inside the card and
// beginning with its source, also in the smallest window; none takes another's place.
TEST_F(SmartCareScreenTest, TheUpdatesCardShowsEveryUncheckedSourceWithinIt) {
    tools.add("brew", "", 1, "Error: Failed to download https://formulae.brew.sh/api/formula.jws.json");
    tools.add("mas", "", 1, "Error: Unable to reach the App Store, check your network connection");
    // softwareupdate kills its own shell with signal 9, so it gives no answer at all.
    tools.addScript("softwareupdate", "kill -9 $$\n");
    // The smallest window, where the Updates card has the least room for three lines.
    window().resize(window().minimumSize());
    runSmartCare();
    ResultCard* card = nullptr;
    for (ResultCard* shown : visibleWidgets<ResultCard>(window().screen())) {
        card = shown->accessibleName() == "Updates" ? shown : card;
    }
    ASSERT_TRUE(card);
    const auto& unchecked = model().appsModel().updatesUnchecked();
    ASSERT_EQ(unchecked.size(), 3u);
    int below = 0;
    for (const auto& [source, reason] : unchecked) {
        const QString name = QString::fromStdString(vz::rawValue(source));
        SCOPED_TRACE(name.toStdString());
        auto* line = findByText<ElidedLabel>(card, name + ": " + QString::fromStdString(reason));
        ASSERT_TRUE(line);
        // The line's rectangle in the card's coordinates must sit wholly inside the card.
        const QRect where(line->mapTo(card, QPoint(0, 0)), line->size());
        EXPECT_TRUE(card->rect().contains(where));
        EXPECT_GE(line->height(), line->fontMetrics().height());
        EXPECT_GE(where.top(), below) << "lines overlap";
        // QRect bottom is top + height − 1. A next line that starts right below this one therefore
        // passes the overlap check.
        below = where.bottom();
        // Text may be elided at the end, but the source name and colon must survive at the front.
        EXPECT_TRUE(line->shownText().startsWith(name + ": ")) << line->shownText().toStdString();
    }
    saveGrab(card, "smartCare-updates-three-unchecked");
}

// The login items and the process list read empty here; each way osascript and ps give no answer of their own
// leaves the Protection and Speed cards off "No threats" and "No runaway apps", with why.
TEST_F(SmartCareScreenTest, TheProtectionAndSpeedCardsSayWhatCouldNotBeRead) {
    const ScreenToolLimits limits;
    // One ps row, a sleeping process with no CPU, so a working ps finds nothing heavy.
    const std::string processes = "  4242   0.0   90000 nobody /bin/sleep\n";
    tools.add("osascript", "");
    window();
    // Unlike the updates test, a missing tool counts here too: both readings must then say why
    // they failed.
    for (const auto& fault : vz::test::allToolFaults()) {
        SCOPED_TRACE(fault.name);
        vz::test::installFaultyTool(tools, "osascript", fault.fault, "");
        vz::test::installFaultyTool(tools, "ps", fault.fault, processes);
        runSmartCare();
        const auto& login = model().protectionModel().loginItemsFailure();
        const auto& list = model().protectionModel().processesFailure();
        ASSERT_TRUE(login);
        ASSERT_TRUE(list);
        EXPECT_TRUE(shows("Partly checked"));
        EXPECT_TRUE(shows(QString::fromStdString("Couldn't read the login items: " + *login)));
        EXPECT_TRUE(shows(QString::fromStdString("Couldn't read the process list: " + *list)));
        EXPECT_FALSE(shows("No threats"));
        EXPECT_FALSE(shows("No runaway apps"));
        if (fault.fault == vz::test::ToolFault::hanging) {
            saveGrab(&window(), "smartCare-partly-checked");
        }
    }
    // Working tools restore "No threats" and "No runaway apps", and the card leaves "Partly
    // checked".
    tools.add("osascript", "");
    tools.add("ps", processes);
    runSmartCare();
    EXPECT_TRUE(shows("No threats"));
    EXPECT_TRUE(shows("No runaway apps"));
    EXPECT_FALSE(shows("Partly checked"));
}

TEST_F(SmartCareScreenTest, ACardShowsItsHintOnlyWhileHoveredAndIsAtLeast172High) {
    // One round with a hint and one with an empty hint. The empty hint must leave no tooltip and
    // no hint label.
    for (const QString& hint : {QStringLiteral("Open Updater"), QString()}) {
        bool opened = false;
        ResultCard card(
            "trash", SystemColors::blue(), "Updates", "Up to date", "", hint, [&] { opened = true; },
            new QPushButton("Check again"));
        // Asked for a 10-pixel height, the card still grows to its minimum.
        card.resize(300, 10);
        card.show();
        drainEvents();
        card.setHovering(false);
        EXPECT_GE(card.height(), ResultCard::minimumCardHeight);
        EXPECT_EQ(card.toolTip(), hint);
        EXPECT_FALSE(card.hintLabel()->isVisible());
        card.setHovering(true);
        EXPECT_EQ(card.hintLabel()->isVisible(), !hint.isEmpty());
        // The footer sits at the bottom of a card with an empty detail.
        auto* action = findByText<QPushButton>(&card, "Check again");
        ASSERT_TRUE(action);
        // With an empty detail, the footer button's bottom edge falls within 40 pixels of the
        // card's bottom.
        EXPECT_GT(action->geometry().bottom(), card.height() - 40);
        click(action);
        // Clicking the footer button does not also open the card.
        EXPECT_FALSE(opened);
        // A click 30 pixels down in the card body does run the open callback.
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(card.width() / 2, 30));
        EXPECT_TRUE(opened);
    }
}

TEST_F(SmartCareScreenTest, ControlShiftRRunsSmartCareAndKeepsTheSection) {
    window();
    // The legal section is shown so the test can see that the shortcut does not switch sections.
    model().setSection(SidebarItem::legal);
    drainEvents();
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(model().smartCareModel().smartCareRunning());
    // The shortcut starts exactly one Smart Care operation.
    EXPECT_EQ(model().ops().count(OperationKey::smartCare()), 1u);
    EXPECT_EQ(model().section(), SidebarItem::legal);
    ASSERT_TRUE(processUntil([&] { return !model().smartCareModel().smartCareRunning(); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_EQ(model().section(), SidebarItem::legal);
    EXPECT_TRUE(model().smartCareModel().smartCare());
}

// Reuses the Smart Care fixture unchanged for the menu-bar panel tests.
class MenuBarViewTest : public SmartCareScreenTest {};

TEST_F(MenuBarViewTest, ThePanelIs320WideAndItsMemoryBarTurnsCoralFrom61) {
    struct Case {
        int pressure;
        QColor color;
    };
    // The color switches between 60 and 61: sky up to 60, coral from 61.
    const Case cases[] = {{60, Chalk::sky()}, {61, Chalk::coral()}};
    int round = 0;
    for (const Case& c : cases) {
        // About half of this machine's memory in use, so the fill is wide enough to probe.
        const int half = static_cast<int>(::sysconf(_SC_PHYS_PAGES) * (::sysconf(_SC_PAGESIZE) / 4096) / 2);
        // Each case writes its own counter file through the round number, so the second case does
        // not read the first one's.
        addMemoryTools(tools, home.root() + "/vm" + std::to_string(round++), half, half, 100 - c.pressure);
        // A fresh model, so its first memory sample comes from this case's tools.
        auto fresh = makeModel();
        MenuBarView panel(*fresh, {});
        // No memory sample yet: no memory card.
        EXPECT_FALSE(panel.memoryCard()->isVisibleTo(&panel));
        panel.show();
        // Waits for the first memory sample; until then the card stays hidden.
        ASSERT_TRUE(processUntil([&] { return fresh->protectionModel().memory().has_value(); }));
        ASSERT_TRUE(waitUntilIdle(*fresh));
        drainEvents();
        EXPECT_EQ(panel.width(), MenuBarView::panelWidth);
        ASSERT_EQ(fresh->protectionModel().memory()->pressurePercent, c.pressure);
        ASSERT_TRUE(panel.memoryCard()->isVisibleTo(&panel));
        EXPECT_EQ(panel.memoryBar()->color(), c.color);
        // A pixel inside the fill.
        const QImage bar = saveGrab(panel.memoryBar(), QStringLiteral("menuBar-pressure-%1").arg(c.pressure));
        const QColor probe = bar.pixelColor(bar.width() / 4, bar.height() / 2);
        const QColor other = c.pressure >= 61 ? Chalk::sky() : Chalk::coral();
        // Sum of the red, green and blue differences. The probed pixel only has to be closer to
        // the expected color than to the other one.
        auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        EXPECT_LT(distance(probe, c.color), distance(probe, other)) << c.pressure;
    }
}

TEST_F(MenuBarViewTest, CleanSystemJunkCleansOnlyItsSafeItemsAndIsBusyFromTheClick) {
    const auto caches = makeThreeSafeCaches(home);
    // An old download of another section, ticked by the user.
    const std::string download = home.file("Downloads/old-setup.zip", 4000);
    // 400 days old, so the download counts as old in the downloads scan.
    vz::test::TestHome::setAge(download, 400 * 24h);
    ASSERT_TRUE(await(model().cleanupModel().scan({C::oldDownloads}, false)));
    ASSERT_FALSE(model().cleanupModel().items({C::oldDownloads}).empty());
    // Ticks the download in the cleanup model, the selection the panel's junk clean must leave
    // alone.
    model().cleanupModel().select({model().cleanupModel().items({C::oldDownloads}).front().id});

    MenuBarView panel(model(), {});
    panel.show();
    ASSERT_TRUE(waitUntilIdle(model()));
    Latch latch;
    // Holds the scan, so the busy and disabled state can be checked mid-run.
    vz::ScanEngine::setScannerGateForTesting([&](C) { latch.wait(); });
    click(panel.junkRow());
    drainEvents();
    EXPECT_TRUE(panel.junkRow()->isBusy());
    EXPECT_FALSE(panel.junkRow()->isEnabled());
    const auto opsDuringScan = model().ops();
    // A second click during the scan must start nothing: the operation set stays the same.
    click(panel.junkRow());
    drainEvents();
    EXPECT_EQ(model().ops(), opsDuringScan);
    latch.release();
    ASSERT_TRUE(waitUntilIdle(model()));
    ASSERT_TRUE(processUntil([&] { return !panel.junkRow()->isBusy(); }));
    EXPECT_TRUE(panel.junkRow()->isEnabled());
    for (const auto& cache : caches) {
        EXPECT_FALSE(vz::FS::exists(cache)) << cache;
    }
    // The ticked download and the trash file are untouched; only system junk was cleaned.
    EXPECT_TRUE(vz::FS::exists(download));
    EXPECT_TRUE(vz::FS::exists(home.path(".Trash/old.txt")));
    ASSERT_TRUE(model().cleanupModel().lastReport());
    // Exactly the three caches were processed, with nothing from the other selection.
    EXPECT_EQ(model().cleanupModel().lastReport()->itemsProcessed, 3);
}

} // namespace
} // namespace kelvara::test

namespace kelvara::test {
namespace {

TEST_F(MenuBarViewTest, OpenBringsBackTheClosedWindowOverTheSameModel) {
    MenuBarExtra extra(model(), window());
    extra.show();
    window().close();
    drainEvents();
    EXPECT_FALSE(window().isVisible());
    // A selection made while the window is closed must still be there afterwards, which shows the
    // reopened window uses the same model.
    model().cleanupModel().select({"kept"});
    auto* open = findByText<QPushButton>(extra.panel(), QStringLiteral("Open ztv Kelvara"));
    ASSERT_TRUE(open);
    click(open);
    drainEvents();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(model().cleanupModel().selected(), IdentifierSet{"kept"});
    EXPECT_TRUE(findByText<QPushButton>(extra.panel(), "Quit"));
    // Ends with the application set to quit when its last window closes, the state later tests run
    // in.
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST(ShrinkingLabel, ShrinksTo85PercentBeforeItCuts) {
    const QString text =
        "Background items, adware patterns, unsigned launch agents, risky browser extensions.";
    // 0.85 is the smallest scale allowed and 2 is the line count, as the checks below use them.
    ShrinkingLabel label(text, Fonts::rounded(11.5), Chalk::dust(), 0.85, 2);
    const QFontMetricsF metrics(label.font());
    // Room for two lines plus one pixel at the label's full font.
    const int line = static_cast<int>(metrics.lineSpacing() * 2 + 1);
    EXPECT_DOUBLE_EQ(label.scaleFor(QSize(4000, line)), 1.0);
    // At 40 pixels wide even the smallest scale cannot fit the text, so the scale stops at 0.85
    // and the label cuts instead.
    EXPECT_DOUBLE_EQ(label.scaleFor(QSize(40, line)), 0.85);
    // Two lines each 1/2.1 of the text's width hold about 0.95 of it. So the label must shrink a
    // little, somewhere between 0.85 and 1.
    const double between =
        label.scaleFor(QSize(static_cast<int>(metrics.horizontalAdvance(text) / 2.1), line));
    EXPECT_GE(between, 0.85);
    EXPECT_LT(between, 1.0);
}

} // namespace
} // namespace kelvara::test
