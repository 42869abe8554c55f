// The Updater as a user meets it: the rows of a check, one install per update however often it is clicked,
// the empty state, and the sources a check could not read.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/ToolFaultLimits.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Screens/Apps/UpdaterScreen.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <fstream>
#include <map>
#include <string>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class UpdaterTest : public GuiTest {
protected:
    UpdaterScreen& screen() {
        window();
        EXPECT_TRUE(await(model().open(SidebarItem::updater)));
        auto* shown = qobject_cast<UpdaterScreen*>(window().screen());
        EXPECT_NE(shown, nullptr);
        return *shown;
    }

    // Homebrew with one outdated formula whose upgrade waits until the test lets it finish.
    void fakeBrew() {
        gate = tools.folder() + "/upgrade-may-finish";
        tools.addScript("brew",
                        "case \"$1\" in\n"
                        "outdated) printf '%s' '{\"formulae\":[{\"name\":\"wget\",\"installed_versions\":"
                        "[\"1.4.2\"],\"current_version\":\"1.5.0\"}],\"casks\":[]}' ;;\n"
                        "upgrade) while [ ! -e '" +
                            gate +
                            "' ]; do sleep 0.02; done ;;\n"
                            "esac\n");
    }
    void letUpgradeFinish() { std::ofstream(gate) << "go"; }

    static QPushButton* rowButton(QWidget* row) { return row ? row->findChild<QPushButton*>() : nullptr; }
    static bool spinning(QWidget* row) {
        auto* spinner = row ? row->findChild<Spinner*>() : nullptr;
        return spinner && spinner->isVisibleTo(row);
    }

    std::string gate;
};

TEST_F(UpdaterTest, OneUpdateRunsOnceHoweverOftenItIsClickedAlsoAfterComingBack) {
    fakeBrew();
    // Never leave the fake waiting, whatever fails below.
    const std::shared_ptr<void> finishAtEnd(nullptr, [this](void*) { letUpgradeFinish(); });
    UpdaterScreen* shown = &screen();
    QWidget* row = shown->row("Homebrew:wget");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(findByText(row, "wget"), nullptr);
    EXPECT_NE(findByText(row, "1.4.2 \u2192 1.5.0 \u00B7 Homebrew"), nullptr);
    EXPECT_NE(row->findChild<QLabel*>("shippingbox"), nullptr);
    QPushButton* update = rowButton(row);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->text(), "Update");
    EXPECT_FALSE(spinning(row));

    click(update);
    click(update);
    EXPECT_TRUE(spinning(row));
    EXPECT_FALSE(update->isEnabled());

    // Leaving and coming back: the row still shows the run and cannot start a second one.
    ASSERT_TRUE(await(model().open(SidebarItem::legal)));
    shown = &screen();
    row = shown->row("Homebrew:wget");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(spinning(row));
    EXPECT_FALSE(rowButton(row)->isEnabled());
    click(rowButton(row));
    model().appsModel().performUpdate(model().appsModel().updates().front());

    letUpgradeFinish();
    ASSERT_TRUE(processUntil([&] { return model().appsModel().updatesInProgress().empty(); }));
    EXPECT_EQ(model().toast(), "wget updated");
    const auto calls = tools.calls("brew");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "upgrade wget"), 1);
    row = shown->row("Homebrew:wget");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(spinning(row));
    EXPECT_TRUE(rowButton(row)->isEnabled());
}

TEST_F(UpdaterTest, WithoutAnyPackageToolTheEmptyStateSaysThereAreNoSources) {
    UpdaterScreen& shown = screen();
    EXPECT_NE(findByText(&shown, "No update sources on this system"), nullptr);
    EXPECT_EQ(findByText(&shown, "Everything is up to date"), nullptr);
    saveGrab(&window(), "updater-this-system");
}

TEST_F(UpdaterTest, WithNothingToUpdateTheEmptyStateInvitesACheck) {
    // Every source answers that nothing is out of date.
    tools.add("softwareupdate", "");
    tools.add("mas", "");
    tools.add("brew", R"({"formulae":[],"casks":[]})");
    UpdaterScreen& shown = screen();
    EXPECT_NE(findByText(&shown, "Everything is up to date"), nullptr);
    EXPECT_NE(findByText(&shown, "Every update source on this Mac answered."), nullptr);
    // mas answered: no tip to install it.
    EXPECT_EQ(findByText(&shown, "Tip: install mas with Homebrew to include App Store apps."), nullptr);
    EXPECT_TRUE(shown.checkButton()->isEnabled());

    fakeBrew();
    click(shown.checkButton());
    EXPECT_FALSE(shown.checkButton()->isEnabled());
    EXPECT_NE(findByText(&shown, "Checking update feeds…"), nullptr);
    ASSERT_TRUE(processUntil([&] { return !model().appsModel().updatesLoading(); }));
    ASSERT_NE(shown.row("Homebrew:wget"), nullptr);
    EXPECT_TRUE(shown.checkButton()->isEnabled());
}

// Homebrew's own answer here is that nothing is out of date; each way it gives no answer of its own (missing,
// hanging, killed, nonsense, cut) names Homebrew with why, and "Everything is up to date" is never said,
// neither on an empty list nor beside the rows the other sources found.
TEST_F(UpdaterTest, ASourceThatGaveNoAnswerIsNamedWithWhyAndNothingIsCalledUpToDate) {
    const ScreenToolLimits limits;
    constexpr const char* nothingOutdated = R"({"formulae":[],"casks":[]})";
    tools.add("softwareupdate", "");
    tools.add("mas", "");
    tools.add("brew", nothingOutdated);
    UpdaterScreen& shown = screen();
    EXPECT_NE(findByText(&shown, "Everything is up to date"), nullptr);
    const auto check = [&] {
        click(shown.checkButton());
        EXPECT_TRUE(processUntil([&] { return !model().appsModel().updatesLoading(); }));
        drainEvents();
    };
    for (const bool withRows : {false, true}) {
        // With rows: the App Store answers with one update.
        tools.add("mas", withRows ? "497799835 Xcode (15.0 -> 15.1)\n" : "");
        for (const auto& fault : vz::test::allToolFaults()) {
            // A missing tool is not installed, which is no failed check: see the test of a missing mas.
            if (fault.fault == vz::test::ToolFault::missing) {
                continue;
            }
            const std::string trace = std::string(fault.name) + (withRows ? ", beside a row" : ", no rows");
            SCOPED_TRACE(trace);
            vz::test::installFaultyTool(tools, "brew", fault.fault, nothingOutdated);
            check();
            const auto& unchecked = model().appsModel().updatesUnchecked();
            ASSERT_EQ(unchecked.count(vz::UpdateInfo::Source::homebrew), 1u);
            const std::string reason = unchecked.at(vz::UpdateInfo::Source::homebrew);
            EXPECT_EQ(reason.rfind("brew ", 0), 0u) << reason;
            EXPECT_NE(findByText(&shown, QString::fromStdString("Couldn't check Homebrew: " + reason)),
                      nullptr);
            EXPECT_EQ(findByText(&shown, "Everything is up to date"), nullptr);
            EXPECT_EQ(findByText(&shown, "Not every source could be checked") != nullptr, !withRows);
            EXPECT_EQ(shown.row("App Store:Xcode") != nullptr, withRows);
            if (fault.fault == vz::test::ToolFault::killed) {
                saveGrab(&window(), withRows ? "updater-unchecked-rows" : "updater-unchecked");
            }
        }
        // Homebrew answers again: nothing is said of it any more.
        tools.add("brew", nothingOutdated);
        check();
        EXPECT_TRUE(model().appsModel().updatesUnchecked().empty());
        EXPECT_EQ(findByText(&shown, "Everything is up to date") != nullptr, !withRows);
    }
}

// mas is not installed, as on most Macs, and Homebrew and softwareupdate answer that nothing is out of date:
// the App Store is "Not installed", not a failed check, so everything is up to date, the mas tip is given
// in plain words, and a second check says the same. With mas installed the tip and the line go.
TEST_F(UpdaterTest, MissingMasIsNotInstalledAndTheAnsweringSourcesAreUpToDate) {
    tools.add("softwareupdate", "");
    tools.add("brew", R"({"formulae":[],"casks":[]})");
    window().resize(window().minimumSize());
    UpdaterScreen& shown = screen();
    const QString tip = QStringLiteral("Tip: install mas with Homebrew to include App Store apps.");
    for (const int check : {1, 2}) {
        SCOPED_TRACE(check);
        EXPECT_EQ(model().appsModel().updatesNotInstalled(),
                  (std::map<vz::UpdateInfo::Source, std::string>{{vz::UpdateInfo::Source::appStore, "mas"}}));
        EXPECT_TRUE(model().appsModel().updatesUnchecked().empty());
        EXPECT_NE(findByText(&shown, "Everything is up to date"), nullptr);
        EXPECT_NE(findByText(&shown, "App Store: Not installed (mas)"), nullptr);
        EXPECT_NE(findByText(&shown, tip), nullptr);
        EXPECT_EQ(findByText(&shown, "Press Check to try again."), nullptr);
        EXPECT_EQ(findByText(&shown, "Not every source could be checked"), nullptr);
        for (QLabel* label : visibleWidgets<QLabel>(&shown)) {
            EXPECT_FALSE(label->text().contains(QLatin1Char('`'))) << label->text().toStdString();
            EXPECT_FALSE(label->text().startsWith("Couldn't check")) << label->text().toStdString();
        }
        if (check == 1) {
            saveGrab(&window(), "updater-mas-missing");
            click(shown.checkButton());
            ASSERT_TRUE(processUntil([&] { return !model().appsModel().updatesLoading(); }));
            drainEvents();
        }
    }
    tools.add("mas", "");
    click(shown.checkButton());
    ASSERT_TRUE(processUntil([&] { return !model().appsModel().updatesLoading(); }));
    drainEvents();
    EXPECT_NE(findByText(&shown, "Everything is up to date"), nullptr);
    EXPECT_EQ(findByText(&shown, tip), nullptr);
    EXPECT_EQ(findByText(&shown, "App Store: Not installed (mas)"), nullptr);
}

} // namespace
