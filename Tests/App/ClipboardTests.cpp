// What the app's copy actions put on the clipboard: the path and the reason as the program holds them,
// never with the marks a window draws a name with.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// A name a window shows inside a direction isolate with a left-to-right mark (it starts in a
// right-to-left script), long enough to be cut in a row and wrapped in a tooltip.
const std::string markedName = "\u05DE\u05D8\u05DE\u05D5\u05DF-" + std::string(90, 'x') + ".cache";

// Fixture over GuiTest that adds a typed lookup of the shown screen and a keyboard copy of a
// single row.
class ClipboardTest : public GuiTest {
protected:
    template <class S>
    S* shownScreen() {
        // Gives null when the window shows another kind of screen, because qobject_cast returns
        // null on a type mismatch; callers assert on that null.
        return qobject_cast<S*>(window().screen());
    }
    // Focuses `view` on `row` (as the arrows would leave it) and presses Ctrl+C.
    static void copyRow(QAbstractItemView* view, const QModelIndex& row) {
        // Focus and current index are set as arrow keys would leave them before Ctrl+C is pressed;
        // drainEvents then lets queued handlers run before the caller reads the clipboard.
        view->setFocus(Qt::TabFocusReason);
        view->setCurrentIndex(row);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        drainEvents();
    }
};

// One clean is made to fail on purpose so that a failure reason exists, then four copy actions are
// each checked against the exact string the program holds.
TEST_F(ClipboardTest, EveryCopyActionPutsThePathAndTheReasonAsTheyAreWithoutDisplayMarks) {
    // A cache the clean fails on, its reason quoting its path, and a quarantined file of the same name.
    const std::string cache = home.folder("Library/Caches/" + markedName);
    // The file and its folder are both aged 48 hours, so the scan finds the cache to offer.
    vz::test::TestHome::setAge(home.file("Library/Caches/" + markedName + "/data.bin", 400'000), 48h);
    vz::test::TestHome::setAge(cache, 48h);
    // A file with the same marked name is quarantined below, which gives the last case its
    // expected path.
    const std::string kept = home.fileWithText("Documents/" + markedName, "kept");
    {
        // The store only lives inside this block, and it is done before window() builds the app.
        vz::Quarantine store(home.paths());
        auto session = store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
        store.add(kept, 16, vz::CleanCategory::oldDownloads, session);
        store.dropIfEmpty(session);
    }
    // Builds the window before the section is opened.
    window();
    ASSERT_TRUE(await(model().open(SidebarItem::systemJunk)));
    ASSERT_TRUE(waitUntilIdle(model()));
    const auto caches = model().cleanupModel().items({vz::CleanCategory::userCaches});
    ASSERT_EQ(caches.size(), 1u);
    // Every removal throws EPERM with a message that quotes the path, so the clean completes with
    // one failure; the hook is cleared right after so later removals behave normally.
    vz::Cleaner::setRemovalHookForTesting([](const std::string& path, const std::string&) -> bool {
        throw vz::Error("Operation not permitted: " + path, EPERM);
    });
    const bool cleaned = await(model().cleanupModel().clean(caches, vz::TriggerSource::manual()));
    vz::Cleaner::setRemovalHookForTesting({});
    ASSERT_TRUE(cleaned);
    drainEvents();
    const auto& report = model().cleanupModel().lastReport();
    ASSERT_TRUE(report && report->failures.size() == 1u);
    // The "Failed: " prefix is the text Copy Reason is expected to give; the next assertion makes
    // sure the reason contains the raw path.
    const std::string reason = "Failed: " + report->failures.front().message;
    ASSERT_NE(reason.find(cache), std::string::npos) << reason;

    auto* cleanup = shownScreen<CleanupScreen>();
    ASSERT_NE(cleanup, nullptr);
    QTreeView* list = cleanup->list();
    ASSERT_TRUE(processUntil([&] { return list->isVisible(); }));
    const QModelIndex category = cleanup->results()->categoryIndex(vz::CleanCategory::userCaches);
    list->expand(category);
    drainEvents();
    const QModelIndex cacheRow = cleanup->results()->index(0, 0, category);
    ASSERT_TRUE(cacheRow.isValid());
    // Guard: the row's display text differs from the raw path, so a copy that took the display
    // text would fail the comparisons below.
    ASSERT_NE(cacheRow.data().toString().toStdString(), cache) << "the row shows the name with its marks";

    // The audit entry arrives asynchronously, and its front is the failed removal.
    ASSERT_TRUE(processUntil([&] { return !model().audit().empty(); }));
    const std::vector<vz::AuditEntry> audit = model().audit();
    const vz::AuditEntry& failed = audit.front();
    ASSERT_EQ(failed.target, cache);
    ASSERT_TRUE(failed.message.has_value());
    // The tab-separated log line is built from the same formatters, with the raw cache path in the
    // item column and the message after "Failed: ".
    const std::string logLine = vz::DateFormat::abbreviatedDateTime(failed.date) + '\t' +
                                capitalizedWords(QString::fromStdString(failed.action)).toStdString() + '\t' +
                                cache + '\t' + vz::ByteFormat::string(failed.size) + '\t' +
                                failed.trigger.label() + "\tFailed: " + *failed.message;

    // Each case pairs the keys that perform a copy with the exact clipboard text it should leave.
    const struct {
        const char* action;
        std::function<void()> perform;
        std::string copied;
    } cases[] = {
        {"Ctrl+C on a cleanup row", [&] { copyRow(list, cacheRow); }, cache},
        {"Copy Reason from the row's menu",
         [&] {
             list->setFocus(Qt::TabFocusReason);
             list->setCurrentIndex(cacheRow);
             QTest::keyClick(list, Qt::Key_Menu);
             ASSERT_TRUE(processUntil([] { return QApplication::activePopupWidget() != nullptr; }));
             QWidget* menu = QApplication::activePopupWidget();
             // Down moves past the first menu entry, so Return takes the second one, Copy Reason.
             QTest::keyClick(menu, Qt::Key_Down); // past Reveal in Finder
             QTest::keyClick(menu, Qt::Key_Return);
             drainEvents();
         },
         reason},
        {"Ctrl+C (Copy Row) on an activity log row",
         [&] {
             // Switches the window to the quarantine section; the next case relies on this screen
             // still being shown, so the cases must stay in this order.
             model().setSection(SidebarItem::quarantine);
             drainEvents();
             auto* history = shownScreen<UndoHistoryScreen>();
             ASSERT_NE(history, nullptr);
             click(findByText(history, "Activity log"));
             QTableView* log = history->logTable();
             ASSERT_GE(log->model()->rowCount(), 1);
             copyRow(log, log->model()->index(0, AuditTableModel::item));
         },
         logLine},
        {"Ctrl+C on a quarantined entry",
         [&] {
             // Reuses the UndoHistoryScreen that the log case opened instead of opening the
             // section again.
             auto* history = shownScreen<UndoHistoryScreen>();
             ASSERT_NE(history, nullptr);
             click(findByText(history, "Quarantine"));
             ASSERT_TRUE(processUntil([&] { return history->sessionModel()->rowCount() > 0; }));
             const QModelIndex group = history->sessionModel()->index(0, 0);
             history->sessionsList()->expand(group);
             drainEvents();
             const QModelIndex entry = history->sessionModel()->index(0, 0, group);
             ASSERT_TRUE(entry.isValid());
             copyRow(history->sessionsList(), entry);
         },
         kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // The clipboard is reset to a sentinel before each action, so a case that copies nothing
        // fails instead of passing on the previous case's text.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        c.perform();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.copied);
    }
}

} // namespace
} // namespace kelvara::test
