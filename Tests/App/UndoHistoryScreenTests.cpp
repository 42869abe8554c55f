// Undo & History in the real window over real quarantine sessions and a real activity log.

#include "App/Support/GuiHarness.hpp"
#include "App/Support/TextFinders.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include <fstream>
#include <sstream>

namespace kelvara::test {
namespace {

using C = vz::CleanCategory;
using namespace std::chrono_literals;

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UndoHistoryTest : public GuiTest {
protected:
    // One manual session holding `names`, moved in from Documents.
    vz::QuarantineSession quarantine(const std::vector<std::string>& names) {
        vz::Quarantine store(home.paths());
        auto session = store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
        for (const auto& name : names) {
            store.add(home.fileWithText("Documents/" + name, "content of " + name), 16, C::oldDownloads,
                      session);
        }
        return session;
    }
    UndoHistoryScreen& show() {
        window();
        model().setSection(SidebarItem::quarantine);
        drainEvents();
        auto* screen = qobject_cast<UndoHistoryScreen*>(window().screen());
        EXPECT_TRUE(screen);
        return *screen;
    }
    static QTreeWidgetItem* group(UndoHistoryScreen& screen, int row) {
        return screen.sessionsList()->topLevelItem(row);
    }
    static QWidget* rowWidget(UndoHistoryScreen& screen, QTreeWidgetItem* item) {
        return screen.sessionsList()->itemWidget(item, 0);
    }
};

TEST_F(UndoHistoryTest, AnEmptyQuarantineSaysHowLongFilesAreKept) {
    UndoHistoryScreen& screen = show();
    EXPECT_EQ(screen.tab(), 0);
    EXPECT_TRUE(findByText(&screen, "Quarantine is empty"));
    EXPECT_TRUE(findByText(
        &screen, "Files that aren't caches are held here for 7 days before they're deleted for good."));
}

TEST_F(UndoHistoryTest, RestoringOneEntryPutsItBackAndTheGroupCountsWhatIsLeft) {
    quarantine({"a.txt", "b.txt"});
    UndoHistoryScreen& screen = show();
    ASSERT_EQ(screen.sessionsList()->topLevelItemCount(), 1);
    EXPECT_FALSE(group(screen, 0)->isExpanded());
    EXPECT_TRUE(findByText(rowWidget(screen, group(screen, 0)), "Manual"));
    EXPECT_TRUE(
        findLabelContaining(rowWidget(screen, group(screen, 0)), " · 2 items · deleted for good in "));
    screen.sessionsList()->expandItem(group(screen, 0));
    ASSERT_EQ(group(screen, 0)->childCount(), 2);
    QWidget* first = rowWidget(screen, group(screen, 0)->child(0));
    EXPECT_TRUE(findByText(first, "~/Documents/a.txt"));
    click(findByText(first, "Restore"));
    ASSERT_TRUE(processUntil([&] { return group(screen, 0) && group(screen, 0)->childCount() == 1; }, 10s));
    EXPECT_EQ(contents(home.path("Documents/a.txt")), "content of a.txt");
    EXPECT_TRUE(group(screen, 0)->isExpanded()) << "an open group stays open";
    EXPECT_TRUE(findLabelContaining(rowWidget(screen, group(screen, 0)), " · 1 items · "));
    EXPECT_EQ(model().toast(), "Restored");

    // Restoring the rest empties the session, which the quarantine then drops.
    click(findByText(rowWidget(screen, group(screen, 0)), "Restore all"));
    ASSERT_TRUE(processUntil([&] { return findByText(&screen, "Quarantine is empty") != nullptr; }, 10s));
    EXPECT_EQ(contents(home.path("Documents/b.txt")), "content of b.txt");
}

TEST_F(UndoHistoryTest, ASessionWithEverythingRestoredStaysListedWithZeroItems) {
    auto session = quarantine({"a.txt"});
    // Restored by hand: the manifest says so, and the folder is still there.
    session.entries[0].restored = true;
    vz::Quarantine(home.paths()).save(session);
    UndoHistoryScreen& screen = show();
    ASSERT_EQ(screen.sessionsList()->topLevelItemCount(), 1);
    EXPECT_TRUE(findLabelContaining(rowWidget(screen, group(screen, 0)), " · 0 items · deleted for good "));
    EXPECT_TRUE(
        findByText(rowWidget(screen, group(screen, 0)), QString::fromStdString(vz::ByteFormat::string(0))));
    screen.sessionsList()->expandItem(group(screen, 0));
    EXPECT_EQ(group(screen, 0)->childCount(), 0);
}

TEST_F(UndoHistoryTest, DeleteNowRemovesTheSessionAndLogsAPurge) {
    const auto session = quarantine({"a.txt"});
    UndoHistoryScreen& screen = show();
    saveGrab(&window(), "quarantine-sessions");
    click(findByText(rowWidget(screen, group(screen, 0)), "Delete now"));
    ASSERT_TRUE(processUntil([&] { return findByText(&screen, "Quarantine is empty") != nullptr; }, 10s));
    EXPECT_FALSE(vz::FS::exists(vz::Quarantine(home.paths()).sessionFolder(session.id)));
    click(findByText(&screen, "Activity log"));
    EXPECT_EQ(screen.tab(), 1);
    const auto* log = screen.logTable()->model();
    ASSERT_GE(log->rowCount(), 1);
    EXPECT_EQ(log->index(0, AuditTableModel::action).data().toString(), "Purge");
    EXPECT_EQ(log->index(0, AuditTableModel::item).data().toString(), QString::fromStdString(session.id));
}

TEST_F(UndoHistoryTest, TheLogMarksFailuresAndShortensOnlyTheHomeFolder) {
    const std::string own = home.paths().home;
    vz::AuditLog(home.paths())
        .append(
            {vz::AuditEntry::make("quarantine", own + "/Documents/x", 10, C::logs,
                                  vz::TriggerSource::manual(), true),
             vz::AuditEntry::make("delete", own + "a/y", 10, C::logs, vz::TriggerSource::schedule("Nightly"),
                                  false, std::string("Permission denied"))});
    UndoHistoryScreen& screen = show();
    click(findByText(&screen, "Activity log"));
    saveGrab(&window(), "quarantine-log");
    const auto* log = screen.logTable()->model();
    ASSERT_EQ(log->rowCount(), 2);
    using Col = AuditTableModel::Column;
    auto cell = [&](int row, Col column, int role = Qt::DisplayRole) {
        return log->index(row, column).data(role);
    };
    // Newest first.
    EXPECT_EQ(cell(0, Col::action).toString(), "Delete");
    EXPECT_EQ(cell(0, Col::action, Qt::ForegroundRole).value<QColor>(), failureRed());
    EXPECT_EQ(cell(0, Col::item).toString(), QString::fromStdString(own + "a/y"))
        << "a longer name is not the home";
    EXPECT_EQ(cell(0, Col::item, Qt::ToolTipRole).toString(), "Permission denied");
    EXPECT_EQ(cell(0, Col::source).toString(), "Schedule: Nightly");
    EXPECT_EQ(cell(1, Col::action).toString(), "Quarantine");
    EXPECT_FALSE(cell(1, Col::action, Qt::ForegroundRole).isValid());
    EXPECT_EQ(cell(1, Col::item).toString(), "~/Documents/x");
    EXPECT_EQ(cell(1, Col::item, Qt::ToolTipRole).toString(), QString::fromStdString(own + "/Documents/x"));
    EXPECT_EQ(screen.logTable()->columnWidth(Col::when), 140);
    EXPECT_EQ(screen.logTable()->columnWidth(Col::action), 120);
    EXPECT_EQ(screen.logTable()->columnWidth(Col::size), 80);
    EXPECT_EQ(screen.logTable()->columnWidth(Col::source), 160);

    // Coming back to the section starts on the quarantine again.
    model().setSection(SidebarItem::systemJunk);
    drainEvents();
    EXPECT_EQ(show().tab(), 0);
}

TEST(AuditTableModel, ActionsAreCapitalisedWordByWord) {
    EXPECT_EQ(capitalizedWords("quarantine"), "Quarantine");
    EXPECT_EQ(capitalizedWords("EMPTY trash"), "Empty Trash");
    EXPECT_EQ(capitalizedWords(""), "");
}

} // namespace
} // namespace kelvara::test
