// The leftovers panel on a fixture home with the support folder of an application that is gone.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/Latch.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Screens/Apps/LeftoversPanel.hpp"
#include "KelvaraApp/Screens/Shared/ResultListDelegate.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>

namespace kelvara::test {
namespace {

using C = vz::CleanCategory;
using namespace std::chrono_literals;

class LeftoversPanelTest : public GuiTest {
protected:
    // Points the inventory at a machine folder under the fixture home with no extra folders, so
    // the scan finds no installed application to claim any support folder.
    LeftoversPanelTest() {
        // No application is installed on the fixture machine.
        vz::AppInventory::setFoldersForTesting(vz::AppInventory::Folders{home.root() + "/machine", {}});
    }
    // Both hooks are process-wide statics, so each is reset here to keep the gate or inventory
    // override from reaching later tests.
    ~LeftoversPanelTest() override {
        vz::ScanEngine::setScannerGateForTesting({});
        vz::AppInventory::setFoldersForTesting(std::nullopt);
    }

    // Makes a support folder holding one 8192-byte state.db and backdates the file and the folder
    // by 20 days. The returned path is what the tests compare with selection identifiers and
    // quarantine entries.
    std::string leftover(const std::string& name) {
        const std::string folder = home.folder("Library/Application Support/" + name);
        vz::test::TestHome::setAge(home.file("Library/Application Support/" + name + "/state.db", 8192),
                                   20 * 24h);
        vz::test::TestHome::setAge(folder, 20 * 24h);
        return folder;
    }
    // Builds the panel on first use, limited to the orphanedLeftovers category and with its
    // empty-state text. Tests that need files or hooks in place set them up before the first call.
    LeftoversPanel& panel() {
        if (!panel_) {
            panel_ = std::make_unique<LeftoversPanel>(&model(), &model().appsModel().leftovers(),
                                                      std::vector<C>{C::orphanedLeftovers},
                                                      "No leftovers from deleted apps found.");
            // A fixed size and show() give the list real row geometry, which the checkbox click in
            // the removal test depends on.
            panel_->resize(900, 600);
            panel_->show();
        }
        return *panel_;
    }
    std::unique_ptr<LeftoversPanel> panel_;
};

// The same folder is both a user cache and an orphaned leftover, so it shows in two result lists.
TEST_F(LeftoversPanelTest, ALeftoverRemovedHereLeavesTheCacheListThatShowsItToo) {
    const std::string folder = home.folder("Library/Caches/com.gone.tool");
    vz::test::TestHome::setAge(home.file("Library/Caches/com.gone.tool/cache.db", 80'000), 30 * 24h);
    vz::test::TestHome::setAge(folder, 30 * 24h);
    // True when the folder's path is among the given list's items for that category.
    const auto listedAt = [&](const ScanResults& lists, C category) {
        const auto items = lists.items({category});
        return std::find_if(items.begin(), items.end(),
                            [&](const vz::ScanItem& item) { return item.path() == folder; }) != items.end();
    };
    ScanResults& leftovers = model().appsModel().leftovers();
    // Both lists must be scanned before the clean so each holds the folder, as the next two
    // assertions require.
    ASSERT_TRUE(await(model().cleanupModel().scan({C::userCaches}, false)));
    ASSERT_TRUE(await(leftovers.scan({C::orphanedLeftovers}, false)));
    ASSERT_TRUE(listedAt(model().cleanupModel(), C::userCaches));
    ASSERT_TRUE(listedAt(leftovers, C::orphanedLeftovers));

    // Cleans every orphaned item through the leftovers list only.
    ASSERT_TRUE(await(leftovers.clean(leftovers.items({C::orphanedLeftovers}), vz::TriggerSource::manual())));
    ASSERT_FALSE(vz::FS::exists(folder));
    EXPECT_FALSE(listedAt(leftovers, C::orphanedLeftovers));
    // The cache list is never rescanned, so the folder can only drop out of it because of the
    // clean done through the other list.
    EXPECT_FALSE(listedAt(model().cleanupModel(), C::userCaches)) << "every list that showed it";
}

TEST_F(LeftoversPanelTest, ScansWithoutTickingAndRemovesWhatIsTickedIntoQuarantine) {
    const std::string gone = leftover("com.gone.tool");
    ASSERT_TRUE(findByText(&panel(), "Find support files left behind by apps you've already deleted."));
    // Scanning selects nothing by itself: the Remove button stays disabled and the selected-size
    // label shows zero bytes as ByteFormat renders it.
    ASSERT_TRUE(clickAndAwaitScan(findByText(&panel(), "Scan"), model().appsModel().leftovers(), model()));
    ASSERT_EQ(panel().results()->rowCount(), 1);
    EXPECT_TRUE(model().appsModel().leftovers().selected().empty());
    auto* remove = findByText<QPushButton>(&panel(), "Remove selected");
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(findByText(&panel(), QString::fromStdString(vz::ByteFormat::string(0))));

    // Takes the checkbox rectangle from the delegate's layout for row 0 and clicks its centre on
    // the viewport, the same path a user's click takes.
    const QModelIndex row = panel().results()->index(0, 0);
    const auto layout = panel().delegate()->itemLayoutFor(panel().list()->visualRect(row), row);
    QTest::mouseClick(panel().list()->viewport(), Qt::LeftButton, {}, layout.checkbox.center());
    // The selection is keyed by the folder path.
    EXPECT_EQ(model().appsModel().leftovers().selected(), IdentifierSet{gone});
    EXPECT_TRUE(remove->isEnabled());
    click(remove);
    // Waits for the clean to finish before checking the disk and the quarantine.
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_FALSE(vz::FS::exists(gone));
    // Removal goes into quarantine: exactly one session, whose first entry records the folder's
    // original path.
    const auto sessions = vz::Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].entries.at(0).originalPath, gone);
    EXPECT_TRUE(findByText(&panel(), "All clean"));
    EXPECT_TRUE(findByText(&panel(), "No leftovers from deleted apps found."));
}

// The scan is started from the model, not from the panel's Scan button.
TEST_F(LeftoversPanelTest, ShowsScanningWhoeverStartedTheScan) {
    leftover("com.gone.tool");
    Latch latch;
    // The gate blocks the scanner on the latch, which keeps the scan in progress while the label
    // is checked.
    vz::ScanEngine::setScannerGateForTesting([&](C) { latch.wait(); });
    panel();
    auto scan = model().appsModel().leftovers().scan({C::orphanedLeftovers}, false);
    // Lets the panel handle the queued state change before the text is looked up.
    drainEvents();
    EXPECT_TRUE(findByText(&panel(), "Scanning\u2026"));
    latch.release();
    ASSERT_TRUE(await(scan));
    EXPECT_FALSE(findByText(&panel(), "Scanning\u2026"));
    EXPECT_EQ(panel().results()->rowCount(), 1);
}

TEST_F(LeftoversPanelTest, RemoveSelectedWaitsWhileAnyCleanRuns) {
    const std::string gone = leftover("com.gone.tool");
    const std::string cache = home.folder("Library/Caches/com.example.busy");
    vz::test::TestHome::setAge(home.file("Library/Caches/com.example.busy/data.bin", 100'000), 48h);
    vz::test::TestHome::setAge(cache, 48h);
    ASSERT_TRUE(clickAndAwaitScan(findByText(&panel(), "Scan"), model().appsModel().leftovers(), model()));
    ASSERT_TRUE(await(model().cleanupModel().scan({C::userCaches}, false)));
    // The leftover is selected directly on the model, so the button is enabled before the other
    // clean starts.
    model().appsModel().leftovers().setSelected({gone});
    drainEvents();
    auto* remove = findByText<QPushButton>(&panel(), "Remove selected");
    ASSERT_TRUE(remove && remove->isEnabled());

    // A clean started elsewhere, held at its removal.
    Latch latch;
    // Holds the cleanup list's removal on the latch, so that clean stays running while the button
    // is checked.
    vz::Cleaner::setRemovalHookForTesting([&](const std::string&, const std::string&) {
        latch.wait();
        return false;
    });
    auto clean = model().cleanupModel().clean(model().cleanupModel().items({C::userCaches}),
                                              vz::TriggerSource::manual());
    drainEvents();
    // A clean running in a different list disables this list's Remove button too.
    EXPECT_FALSE(remove->isEnabled());
    latch.release();
    ASSERT_TRUE(await(clean));
    // The hook is reset before the remaining checks so it cannot reach later removals.
    vz::Cleaner::setRemovalHookForTesting({});
    drainEvents();
    EXPECT_TRUE(remove->isEnabled());
    // Only the button state changed: the leftover itself was never removed.
    EXPECT_TRUE(vz::FS::exists(gone));
}

// The gate throws on every category, so the scan fails with this message.
TEST_F(LeftoversPanelTest, AFailedScanShowsItsErrorNotAllClean) {
    vz::ScanEngine::setScannerGateForTesting([](C) { throw vz::Error("The Library could not be read"); });
    ASSERT_TRUE(clickAndAwaitScan(findByText(&panel(), "Scan"), model().appsModel().leftovers(), model()));
    EXPECT_FALSE(findByText(&panel(), "All clean"));
    // The error takes the place of the results as a single row that carries the message text.
    ASSERT_EQ(panel().results()->rowCount(), 1);
    EXPECT_EQ(panel().results()->index(0, 0).data().toString(), "The Library could not be read");
}

} // namespace
} // namespace kelvara::test
