// Undo & History in the real window over real quarantine sessions and a real activity log.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListDelegate.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QAccessible>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace kelvara::test {
namespace {

using C = vz::CleanCategory;
using namespace std::chrono_literals;

// Drives the Undo & History screen in the test window against a quarantine store and an activity
// log written on disk under the test home. It checks what the session tree, its painted row
// buttons, the purge dialog and the activity-log table show and do. The fixture fills one manual
// session per call by moving text files from Documents into quarantine. show() then switches the
// sidebar to the quarantine section and returns the screen the window holds, and static helpers
// read or click the session model's two levels: sessions at the top, entries under the first
// session. Changes on disk reach the screen only after a refresh or the screen's own background
// work, so checks first wait with processUntil, await or drainEvents; contents() reads a file back
// whole to compare a restored file with what was written.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adds the steps shared by the tests here to the harness's fixture: filling quarantine, opening
// the screen, and reading or clicking rows of its session tree.
class UndoHistoryTest : public GuiTest {
protected:
    // One manual session holding `names`, moved in from Documents.
    vz::QuarantineSession quarantine(const std::vector<std::string>& names) {
        // A store over the test home's paths; the session it begins is the one the screen later
        // lists.
        vz::Quarantine store(home.paths());
        auto session = store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
        for (const auto& name : names) {
            // Each name becomes a Documents file whose text is "content of <name>", so a restore
            // can be checked by reading the file back with contents().
            store.add(home.fileWithText("Documents/" + name, "content of " + name), 16, C::oldDownloads,
                      session);
        }
        store.dropIfEmpty(session); // the fill ends, as a clean's does
        // Returned by value so tests can later use its id and its entries' stored names to damage
        // or restore it on disk.
        return session;
    }
    UndoHistoryScreen& show() {
        window();
        model().setSection(SidebarItem::quarantine);
        // Events are drained so the screen read below is the one the section change put up, not
        // the one shown before it.
        drainEvents();
        auto* screen = qobject_cast<UndoHistoryScreen*>(window().screen());
        EXPECT_TRUE(screen);
        return *screen;
    }
    // The rows are painted: a session row shows its trigger as its text and its caption and size under
    // their roles; an entry row shows its path.
    static int groups(UndoHistoryScreen& screen) { return screen.sessionModel()->rowCount(); }
    // Top-level rows are sessions, one per row, in column 0.
    static QModelIndex group(UndoHistoryScreen& screen, int row) {
        return screen.sessionModel()->index(row, 0);
    }
    // Entry rows are children of the first session only, which is enough because each test that
    // reads entries holds a single session.
    static QModelIndex entry(UndoHistoryScreen& screen, int row) {
        return screen.sessionModel()->index(row, 0, group(screen, 0));
    }
    static int entries(UndoHistoryScreen& screen) {
        return screen.sessionModel()->rowCount(group(screen, 0));
    }
    static QString caption(const QModelIndex& index) {
        // Tests match pieces of this text, such as " · 2 items · " or the retention tail, rather
        // than the whole caption.
        return index.data(SessionListModel::CaptionRole).toString();
    }
    // A click on the row's button showing `text`, where the delegate drew it.
    static void clickButton(UndoHistoryScreen& screen, const QModelIndex& index, const QString& text) {
        ASSERT_TRUE(index.isValid());
        // The row is scrolled into view first, because visualRect of a row outside the viewport is
        // not a place a click can reach.
        screen.sessionsList()->scrollTo(index);
        // The delegate computes where it painted the button labelled `text` inside the row's rect;
        // an empty rect means the row draws no such button, and the assertion reports the label.
        const QRect button =
            screen.sessionDelegate()->buttonRect(screen.sessionsList()->visualRect(index), index, text);
        ASSERT_FALSE(button.isEmpty()) << text.toStdString();
        // The click goes to the viewport, the widget that receives mouse events for the tree's
        // rows.
        QTest::mouseClick(screen.sessionsList()->viewport(), Qt::LeftButton, {}, button.center());
    }
};

TEST_F(UndoHistoryTest, AnEmptyQuarantineSaysHowLongFilesAreKept) {
    UndoHistoryScreen& screen = show();
    // With no sessions the screen opens on its first tab and shows the empty state with the
    // retention period in words.
    EXPECT_EQ(screen.tab(), 0);
    EXPECT_TRUE(findByText(&screen, "Quarantine is empty"));
    EXPECT_TRUE(findByText(
        &screen, "Files that aren't caches are held here for 7 days before they're deleted for good."));
}

TEST_F(UndoHistoryTest, RestoringOneEntryPutsItBackAndTheGroupCountsWhatIsLeft) {
    quarantine({"a.txt", "b.txt"});
    UndoHistoryScreen& screen = show();
    ASSERT_EQ(groups(screen), 1);
    // A session row starts collapsed; the test then opens it with a plain click on the row rather
    // than on an arrow.
    EXPECT_FALSE(screen.sessionsList()->isExpanded(group(screen, 0)));
    EXPECT_EQ(findRow(screen.sessionsList(), "Manual"), group(screen, 0));
    // A fresh session keeps the whole 7 days the clean promised.
    EXPECT_TRUE(caption(group(screen, 0)).endsWith(" · 2 items · deleted for good in 7 days"))
        << caption(group(screen, 0)).toStdString();
    // A click on the session row opens it.
    screen.sessionsList()->scrollTo(group(screen, 0));
    QTest::mouseClick(screen.sessionsList()->viewport(), Qt::LeftButton, {},
                      screen.sessionsList()->visualRect(group(screen, 0)).center());
    ASSERT_TRUE(screen.sessionsList()->isExpanded(group(screen, 0)));
    // Drained after expanding because entries are listed in batches as they come into sight, as
    // the big-session test below shows.
    drainEvents();
    ASSERT_EQ(entries(screen), 2);
    EXPECT_EQ(entry(screen, 0).data().toString(), "~/Documents/a.txt");
    clickButton(screen, entry(screen, 0), "Restore");
    // The restore completes later, so the test polls for up to 10 seconds until one group with one
    // entry remains.
    ASSERT_TRUE(processUntil([&] { return groups(screen) == 1 && entries(screen) == 1; }, 10s));
    EXPECT_EQ(contents(home.path("Documents/a.txt")), "content of a.txt");
    EXPECT_TRUE(screen.sessionsList()->isExpanded(group(screen, 0))) << "an open group stays open";
    EXPECT_EQ(entry(screen, 0).data().toString(), "~/Documents/b.txt");
    EXPECT_TRUE(caption(group(screen, 0)).contains(" · 1 item · "));
    EXPECT_EQ(model().toast(), "Restored");

    // Restoring the rest brings back the last item: the session ends, and is not listed as an empty one.
    clickButton(screen, group(screen, 0), "Restore all");
    ASSERT_TRUE(processUntil(
        [&] { return groups(screen) == 0 && findByText(&screen, "Quarantine is empty") != nullptr; }, 10s));
    EXPECT_EQ(model().toast(), "Restored");
    EXPECT_EQ(contents(home.path("Documents/b.txt")), "content of b.txt");
    saveGrab(&window(), "quarantine-fully-restored");
    // The log says what came back, one line per item.
    click(findByText(&screen, "Activity log"));
    ASSERT_TRUE(await(model().refreshSafety()));
    const auto* log = screen.logTable()->model();
    QStringList restored;
    // Only "Restore" rows are gathered; sorting them makes the check independent of the order the
    // log lists them in.
    for (int row = 0; row < log->rowCount(); ++row) {
        if (log->index(row, AuditTableModel::action).data().toString() == "Restore") {
            restored << log->index(row, AuditTableModel::item).data().toString();
        }
    }
    restored.sort();
    EXPECT_EQ(restored, (QStringList{"~/Documents/a.txt", "~/Documents/b.txt"}));
    saveGrab(&window(), "quarantine-restore-log");
}

TEST_F(UndoHistoryTest, ASessionWithEverythingRestoredStaysListedWithZeroItems) {
    // A session restored outside the screen: the manifest marks the entry restored while the
    // session folder remains.
    auto session = quarantine({"a.txt"});
    // Restored by hand: the item is back in its place, the manifest says so, and the folder is still there.
    session.entries[0].restored = true;
    vz::Quarantine store(home.paths());
    std::filesystem::rename(store.itemsFolder(session.id) + "/" + session.entries[0].storedName,
                            session.entries[0].originalPath);
    store.save(session);
    UndoHistoryScreen& screen = show();
    ASSERT_EQ(groups(screen), 1);
    // Such a session stays listed, captioned with 0 items and a size equal to ByteFormat's text
    // for zero bytes.
    EXPECT_TRUE(caption(group(screen, 0)).contains(" · 0 items · deleted for good "));
    EXPECT_EQ(group(screen, 0).data(SessionListModel::SizeTextRole).toString(),
              QString::fromStdString(vz::ByteFormat::string(0)));
    // Expanding still works on it and yields no child rows.
    screen.sessionsList()->expand(group(screen, 0));
    EXPECT_TRUE(screen.sessionsList()->isExpanded(group(screen, 0)));
    EXPECT_EQ(entries(screen), 0);
}

TEST_F(UndoHistoryTest, ABigSessionListsItsEntriesAsTheyScrollIntoSightAndRestoresTheOneClicked) {
    // batch * 6 + 50 entries: more than one load holds, and not a whole number of batches, so the
    // last load is a partial one.
    const int count = SessionListModel::batch * 6 + 50;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("file" + std::to_string(i) + ".txt");
    }
    quarantine(names);
    UndoHistoryScreen& screen = show();
    screen.sessionsList()->expand(group(screen, 0));
    drainEvents();
    // Right after expanding, only the batches in view are listed: at least one full batch, and
    // fewer than all entries.
    EXPECT_GE(entries(screen), SessionListModel::batch);
    EXPECT_LT(entries(screen), count) << "the batches in sight, not every entry";
    QScrollBar* bar = screen.sessionsList()->verticalScrollBar();
    // Each jump to the bottom brings the next batch into sight; events are drained first so the
    // rows just added count in the bar's maximum, and 40 tries bound the loop if loading stalls.
    for (int scrolls = 0; scrolls < 40 && entries(screen) < count; ++scrolls) {
        drainEvents();
        bar->setValue(bar->maximum());
    }
    ASSERT_EQ(entries(screen), count);
    // The very last entry can only be reached once every batch is listed.
    const QModelIndex last = entry(screen, count - 1);
    EXPECT_EQ(last.data().toString(), QString::fromStdString("~/Documents/" + names.back()));
    clickButton(screen, last, "Restore");
    ASSERT_TRUE(processUntil(
        [&] {
            // The wait ends when the caption counts one item fewer, here batch * 6 + 49, and the
            // group still has children listed.
            return groups(screen) == 1 && entries(screen) > 0 &&
                   caption(group(screen, 0)).contains(" · " + QString::number(count - 1) + " items · ");
        },
        10s));
    EXPECT_EQ(contents(home.path("Documents/" + names.back())), "content of " + names.back());
    // The entry before the last stays quarantined: only the clicked row was restored.
    EXPECT_FALSE(vz::FS::exists(home.path("Documents/" + names[count - 2])));
    EXPECT_TRUE(screen.sessionsList()->isExpanded(group(screen, 0)));
}

TEST_F(UndoHistoryTest, ARereadThatFindsNothingChangedLeavesTheListAsItIs) {
    const auto session = quarantine({"a.txt", "b.txt"});
    UndoHistoryScreen& screen = show();
    screen.sessionsList()->expand(group(screen, 0));
    drainEvents();
    ASSERT_EQ(entries(screen), 2);
    // Counts resets of the session model; an unchanged reread has to emit none.
    QSignalSpy resets(screen.sessionModel(), &QAbstractItemModel::modelReset);
    ASSERT_TRUE(await(model().refreshSafety()));
    drainEvents();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(entries(screen), 2);

    // A restore made outside the window shows at the next reread, the session still open.
    vz::Quarantine(home.paths()).restore(session.id, std::set<std::string>{session.entries[0].storedName});
    ASSERT_TRUE(await(model().refreshSafety()));
    drainEvents();
    // The change brings exactly one reset, and the group is expanded again after it with one
    // entry.
    EXPECT_EQ(resets.count(), 1);
    ASSERT_TRUE(screen.sessionsList()->isExpanded(group(screen, 0)));
    ASSERT_EQ(entries(screen), 1);
    EXPECT_EQ(entry(screen, 0).data().toString(), "~/Documents/b.txt");
    EXPECT_TRUE(caption(group(screen, 0)).contains(" · 1 item · "));
}

TEST_F(UndoHistoryTest, ASessionSaysWhatTheQuarantineFoundAmissInIt) {
    vz::Quarantine store(home.paths());
    struct Case {
        const char* name;
        std::function<void(const vz::QuarantineSession&)> damage;
        const char* note;
    };
    // Three kinds of damage: a file in the items folder that no entry names, an entry whose stored
    // file is gone, and a manifest cut off in the middle of its JSON.
    const Case cases[] = {
        {"a stored file without a record",
         [&](const vz::QuarantineSession& session) {
             std::ofstream(store.itemsFolder(session.id) + "/stray.bin") << "stray";
         },
         " \u00B7 1 item whose record is damaged"},
        {"a stored copy gone",
         [&](const vz::QuarantineSession& session) {
             std::filesystem::remove(store.itemsFolder(session.id) + "/" + session.entries[0].storedName);
         },
         " \u00B7 1 item whose copy is missing"},
        {"a damaged manifest",
         [&](const vz::QuarantineSession& session) {
             std::ofstream(store.sessionFolder(session.id) + "/manifest.json", std::ios::trunc) << "{\"dam";
         },
         " \u00B7 records repaired"},
    };
    // One time for all captions, so their age parts agree.
    const vz::Date now = std::chrono::system_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh two-file session, so the damages never mix.
        const auto session = quarantine({"a.txt", "b.txt"});
        c.damage(session);
        // The caption is built directly from the session as the store reads it back after the
        // damage.
        const auto read = store.session(session.id);
        ASSERT_TRUE(read);
        const QString caption = sessionCaption(*read, now);
        EXPECT_TRUE(caption.endsWith(QString::fromUtf8(c.note))) << caption.toStdString();
        // A damaged session's caption has three " · " separators: the usual two plus the note that
        // ends it.
        EXPECT_EQ(caption.count(QStringLiteral(" \u00B7 ")), 3) << caption.toStdString();
    }
    // An intact session says none of it.
    const auto intact = quarantine({"c.txt"});
    // An intact session's caption has only two separators, so it carries no note.
    EXPECT_EQ(sessionCaption(*store.session(intact.id), now).count(QStringLiteral(" \u00B7 ")), 2);
}

TEST_F(UndoHistoryTest, TheSourceColumnShowsARulesNameWholeAndAnyLongerOneWholeInItsTooltip) {
    struct Case {
        std::string rule;
        bool fits; // read whole in the column at full size
    };
    const Case cases[] = {
        {"Stay ahead of a full disk", true},
        {"Sweep the stale downloads, installers and screenshots of every watched folder once a week", false},
    };
    UndoHistoryScreen& screen = show();
    click(findByText(&screen, "Activity log"));
    QTableView* log = screen.logTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each pass appends one more line, and row 0 is read, the newest line because the table
        // lists newest first.
        vz::AuditLog(home.paths())
            .append({vz::AuditEntry::make("delete", home.path("Downloads/old.dmg"), 5, C::oldDownloads,
                                          vz::TriggerSource::schedule(c.rule), true)});
        ASSERT_TRUE(await(model().refreshSafety()));
        drainEvents();
        const QModelIndex cell = log->model()->index(0, AuditTableModel::source);
        // The cell holds "Schedule: " plus the rule in full, never cut short in the model; the
        // tooltip repeats the same text.
        const QString whole = QString::fromStdString("Schedule: " + c.rule);
        ASSERT_EQ(cell.data().toString(), whole);
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), whole);
        // Width of the whole text plus 8 pixels; only the short rule has to fit, while the long
        // one is left to the tooltip.
        const int needed = QFontMetrics(log->font()).horizontalAdvance(whole) + 8;
        if (c.fits) {
            EXPECT_GE(log->columnWidth(AuditTableModel::source), needed);
        }
        // The path keeps the room the table was made for.
        EXPECT_GE(log->columnWidth(AuditTableModel::item), 200);
    }
    saveGrab(&window(), "quarantine-log-source");
}

TEST_F(UndoHistoryTest, ALogReadOnlyInPartSaysSoUnderTheTable) {
    // One ordinary line first, so the table has a row before the log file is stretched.
    vz::AuditLog(home.paths())
        .append({vz::AuditEntry::make("delete", home.path("old.txt"), 5, std::nullopt,
                                      vz::TriggerSource::manual(), true, std::nullopt)});
    UndoHistoryScreen& screen = show();
    click(findByText(&screen, "Activity log"));
    ASSERT_TRUE(processUntil([&] { return screen.logTable()->model()->rowCount() == 1; }, 10s));
    // While the whole log can be read, the note under the table stays hidden.
    EXPECT_FALSE(screen.logCutShortNote()->isVisibleTo(&screen));

    // A line longer than the reader goes back: the lines before it are out of its reach.
    {
        std::ofstream log(home.paths().auditFile(), std::ios::app);
        // 65 writes of 1 MiB of 'x' with no newline make a single 65 MiB line at the end of the
        // file.
        const std::string block(1024 * 1024, 'x');
        for (int written = 0; written < 65; ++written) {
            log << block;
        }
    }
    ASSERT_TRUE(await(model().refreshSafety()));
    // The model reports the cut, and the screen shows its note with this wording.
    EXPECT_TRUE(model().auditCutShort());
    EXPECT_TRUE(screen.logCutShortNote()->isVisibleTo(&screen));
    EXPECT_EQ(screen.logCutShortNote()->text(),
              "Older entries aren\u2019t shown: the activity log is too long to read back that far.");
}

TEST_F(UndoHistoryTest, DeleteNowAsksThenRemovesTheSessionAndLogsAPurge) {
    const auto session = quarantine({"a.txt"});
    UndoHistoryScreen& screen = show();
    saveGrab(&window(), "quarantine-sessions");
    clickButton(screen, group(screen, 0), "Delete now");
    // The confirmation appears later, so the test waits until the screen holds it.
    ASSERT_TRUE(processUntil([&] { return screen.purgeConfirmation() != nullptr; }));
    ChalkConfirmation* box = screen.purgeConfirmation();
    EXPECT_EQ(box->text(), "Delete this session for good?");
    // The informative text names the session's trigger, its item count and the same size text the
    // row shows.
    EXPECT_EQ(box->informativeText(), "The session \u201cManual\u201d and its 1 item (" +
                                          group(screen, 0).data(SessionListModel::SizeTextRole).toString() +
                                          ") are deleted from the quarantine. This cannot be undone.");
    // Cancel is the default button, so Return alone does not purge, as the answers tried further
    // below check.
    EXPECT_EQ(box->defaultButton(), box->cancel());
    EXPECT_TRUE(vz::FS::exists(vz::Quarantine(home.paths()).sessionFolder(session.id)))
        << "asked, not yet done";
    // Only a click on the dialog's action starts the purge.
    click(box->action());
    ASSERT_TRUE(processUntil([&] { return findByText(&screen, "Quarantine is empty") != nullptr; }, 10s));
    EXPECT_FALSE(vz::FS::exists(vz::Quarantine(home.paths()).sessionFolder(session.id)));
    click(findByText(&screen, "Activity log"));
    EXPECT_EQ(screen.tab(), 1);
    const auto* log = screen.logTable()->model();
    ASSERT_GE(log->rowCount(), 1);
    // Row 0, the newest line, is the purge, logged with the session id as its item.
    EXPECT_EQ(log->index(0, AuditTableModel::action).data().toString(), "Purge");
    EXPECT_EQ(log->index(0, AuditTableModel::item).data().toString(), QString::fromStdString(session.id));
}

// Every answer but the dialog's own "Delete now" keeps the session: a stray Return deletes nothing for good.
struct PurgeAnswer {
    const char* name;
    std::function<void(ChalkConfirmation*)> answer;
};
// Four answers, each of which has to leave the session in place; each gets the box the screen is
// showing.
const PurgeAnswer keptBy[] = {
    {"Return",
     [](ChalkConfirmation* box) {
         QTest::keyClick(box, Qt::Key_Return);
     }},
    {"Return on the action",
     [](ChalkConfirmation* box) {
         // Focus is moved onto the action button itself, so Return is pressed while the
         // destructive button has focus.
         box->action()->setFocus();
         QTest::keyClick(box->action(), Qt::Key_Return);
     }},
    {"Escape",
     [](ChalkConfirmation* box) {
         QTest::keyClick(box, Qt::Key_Escape);
     }},
    {"Cancel",
     [](ChalkConfirmation* box) {
         click(box->cancel());
     }},
};

TEST_F(UndoHistoryTest, OnlyTheDialogsDeleteButtonPurgesASession) {
    const auto session = quarantine({"a.txt", "b.txt"});
    const std::string folder = vz::Quarantine(home.paths()).sessionFolder(session.id);
    UndoHistoryScreen& screen = show();
    // Each answer is tried in turn on the same session, which has to survive every one.
    for (const auto& c : keptBy) {
        clickButton(screen, group(screen, 0), "Delete now");
        ASSERT_TRUE(processUntil([&] { return screen.purgeConfirmation() != nullptr; })) << c.name;
        // A QPointer because an answer may close and delete the dialog; the wait below then counts
        // a null pointer as closed.
        QPointer<ChalkConfirmation> box = screen.purgeConfirmation();
        c.answer(box);
        ASSERT_TRUE(processUntil([&] { return box == nullptr || !box->isVisible(); })) << c.name;
        // A purge the answer started would be on the work pool now.
        workPool().waitForDone();
        drainEvents();
        EXPECT_TRUE(vz::FS::exists(folder)) << c.name;
        ASSERT_EQ(groups(screen), 1) << c.name;
    }
}

TEST_F(UndoHistoryTest, TheLogMarksFailuresAndShortensOnlyTheHomeFolder) {
    // `own` is the home path; the second entry's path, own + "a/y", begins with it but names a
    // sibling folder, not something inside home.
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
    // Reads one cell at a role, DisplayRole when none is given.
    auto cell = [&](int row, Col column, int role = Qt::DisplayRole) {
        return log->index(row, column).data(role);
    };
    // Newest first.
    EXPECT_EQ(cell(0, Col::action).toString(), "Delete");
    // A failed row colours its action with failureRed; a successful row leaves ForegroundRole
    // unset.
    EXPECT_EQ(cell(0, Col::action, Qt::ForegroundRole).value<QColor>(), failureRed());
    EXPECT_EQ(cell(0, Col::item).toString(), QString::fromStdString(own + "a/y"))
        << "a longer name is not the home";
    // The failed line's error text becomes the item's tooltip.
    EXPECT_EQ(cell(0, Col::item, Qt::ToolTipRole).toString(), "Permission denied");
    EXPECT_EQ(cell(0, Col::source).toString(), "Schedule: Nightly");
    EXPECT_EQ(cell(1, Col::action).toString(), "Quarantine");
    EXPECT_FALSE(cell(1, Col::action, Qt::ForegroundRole).isValid());
    // Inside home, the path is shown with "~" and the tooltip keeps the full path.
    EXPECT_EQ(cell(1, Col::item).toString(), "~/Documents/x");
    EXPECT_EQ(cell(1, Col::item, Qt::ToolTipRole).toString(), QString::fromStdString(own + "/Documents/x"));
    // Fixed widths for the columns other than item, the one left to take the rest of the room.
    EXPECT_EQ(screen.logTable()->columnWidth(Col::when), 140);
    EXPECT_EQ(screen.logTable()->columnWidth(Col::action), 120);
    EXPECT_EQ(screen.logTable()->columnWidth(Col::size), 80);
    EXPECT_EQ(screen.logTable()->columnWidth(Col::source), 160);

    // Coming back to the section starts on the quarantine again.
    model().setSection(SidebarItem::systemJunk);
    drainEvents();
    EXPECT_EQ(show().tab(), 0);
}

TEST_F(UndoHistoryTest, NamesThatCouldPassForOthersAreShownAsTheyAre) {
    // One name carries a U+202E override and another a newline, both in quarantine and in the log.
    quarantine({"photo\u202Egpj.exe", "two\nlines.txt"});
    const std::string own = home.paths().home;
    vz::AuditLog(home.paths())
        .append({vz::AuditEntry::make("quarantine", own + "/Documents/photo\u202Egpj.exe", 10, C::logs,
                                      vz::TriggerSource::uninstall("Mail\u202Egnp.app"), true)});
    UndoHistoryScreen& screen = show();
    ASSERT_EQ(groups(screen), 1);
    screen.sessionsList()->expand(group(screen, 0));
    drainEvents();
    ASSERT_EQ(entries(screen), 2);
    // Expected forms: the override replaced by U+FFFD, the newline by U+23CE, and the whole path
    // wrapped in U+2068 and U+2069 isolates.
    const QString photo = QStringLiteral("\u2068~/Documents/photo\uFFFDgpj.exe\u2069");
    const QString lines = QStringLiteral("\u2068~/Documents/two\u23CElines.txt\u2069");
    // Display, accessible text and tooltip all give the same altered text, so no role shows the
    // raw name.
    for (int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole), int(Qt::ToolTipRole)}) {
        EXPECT_EQ(entry(screen, 0).data(role).toString(), photo) << "role " << role;
        EXPECT_EQ(entry(screen, 1).data(role).toString(), lines) << "role " << role;
    }
    saveGrab(&window(), "quarantine-names");

    click(findByText(&screen, "Activity log"));
    const auto* log = screen.logTable()->model();
    ASSERT_EQ(log->rowCount(), 1);
    // The log shows the item the same way and treats the uninstall trigger's app name alike.
    EXPECT_EQ(log->index(0, AuditTableModel::item).data().toString(), photo);
    EXPECT_EQ(log->index(0, AuditTableModel::source).data().toString(),
              QStringLiteral("\u2068Uninstall: Mail\uFFFDgnp.app\u2069"));
}

// A failed line says so in words, not only by its mark and colour: on the row, to a screen reader (name and
// description of its cells) and, through the keys alone, on the clipboard whole.
TEST_F(UndoHistoryTest, AFailedRowSaysWhyInItsTextToAScreenReaderAndByTheKeys) {
    const std::string own = home.paths().home;
    vz::AuditLog(home.paths())
        .append(
            {vz::AuditEntry::make("quarantine", own + "/Downloads/bad.txt", 102'000, C::oldDownloads,
                                  vz::TriggerSource::manual(), false, std::string("Operation not permitted")),
             vz::AuditEntry::make("skip", own + "/Downloads/kept.txt", 10, C::oldDownloads,
                                  vz::TriggerSource::manual(), false, std::string("a protected path")),
             vz::AuditEntry::make("quarantine", own + "/Downloads/good.txt", 10, C::oldDownloads,
                                  vz::TriggerSource::manual(), true)});
    UndoHistoryScreen& screen = show();
    click(findByText(&screen, "Activity log"));
    QTableView* log = screen.logTable();
    ASSERT_EQ(log->model()->rowCount(), 3);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(log);
    ASSERT_TRUE(table && table->tableInterface());
    // What the accessible table reports for one cell, for one kind of text.
    auto said = [&](int row, int column, QAccessible::Text text) {
        return table->tableInterface()->cellAt(row, column)->text(text);
    };
    using Col = AuditTableModel::Column;
    // Newest first: the success, the skip, the failure.
    const struct {
        int row;
        QString outcome, action;
    } rows[] = {{2, "Failed: Operation not permitted", "Quarantine, Failed"},
                {1, "Left in place: a protected path", "Skip, Left in place"}};
    for (const auto& row : rows) {
        EXPECT_EQ(log->model()->index(row.row, Col::item).data(AuditTableModel::OutcomeRole).toString(),
                  row.outcome);
        // The item cell's accessible name ends with ", " and the outcome, its description is the
        // outcome alone, and the action cell's name adds the outcome's short word.
        EXPECT_TRUE(said(row.row, Col::item, QAccessible::Name).endsWith(", " + row.outcome)) << row.row;
        EXPECT_EQ(said(row.row, Col::item, QAccessible::Description), row.outcome);
        EXPECT_EQ(said(row.row, Col::action, QAccessible::Name), row.action);
    }
    // A success says only the path, with an empty description.
    EXPECT_EQ(said(0, Col::item, QAccessible::Name), "~/Downloads/good.txt");
    EXPECT_EQ(said(0, Col::item, QAccessible::Description), "");
    // The row draws its outcome beside the path.
    saveGrab(&window(), "quarantine-log-failed");

    // Keys only: focus as if by Tab, then Down until row 2 is current, with at most three presses.
    log->setFocus(Qt::TabFocusReason);
    for (int k = 0; k < 3 && log->currentIndex().row() != 2; ++k) {
        QTest::keyClick(log, Qt::Key_Down);
    }
    ASSERT_EQ(log->currentIndex().row(), 2);
    // The clipboard is cleared first, so any text found after Ctrl+C came from the table.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QString::fromStdString(own + "/Downloads/bad.txt"))) << copied.toStdString();
    // The copied row ends with a tab and the outcome, so the reason survives a paste.
    EXPECT_TRUE(copied.endsWith("\tFailed: Operation not permitted")) << copied.toStdString();
}

TEST(AuditTableModel, ActionsAreCapitalisedWordByWord) {
    // Each word is capitalised and the rest lowered: "EMPTY trash" becomes "Empty Trash", and an
    // empty string stays empty.
    EXPECT_EQ(capitalizedWords("quarantine"), "Quarantine");
    EXPECT_EQ(capitalizedWords("EMPTY trash"), "Empty Trash");
    EXPECT_EQ(capitalizedWords(""), "");
}

} // namespace
} // namespace kelvara::test
