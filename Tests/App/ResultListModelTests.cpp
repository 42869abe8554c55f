// The result list's adapter over the model: rows, captions, the cap of 500 rows and ticks through a filter.

#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Screens/Shared/CleanConfirmation.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"

#include <QSignalSpy>

namespace kelvara::test {
namespace {

using C = vz::CleanCategory;
using Kind = ResultListModel::Kind;

// Fixture that plants aged files in the test home so scans have items to find. home, makeModel,
// await and categories come from the ModelTest base.
class ResultListModelTest : public ModelTest {
protected:
    // Files in Downloads nobody opened for 200 days.
    void oldDownloads(int count) {
        // Each file is 10 bytes with a distinct name, so count calls give exactly count
        // old-download items, such as the 601 the first test needs.
        for (int i = 0; i < count; ++i) {
            // 24 * 200 = 4800 hours backdates the file 200 days.
            vz::test::TestHome::setAge(home.file("Downloads/file" + std::to_string(i) + ".txt", 10),
                                       std::chrono::hours(24 * 200));
        }
    }
    // Cache folders big enough to be offered and old enough not to count as in use.
    void cache(const std::string& name) {
        // The folder's age is set last, after the file inside it is written, because adding a file
        // changes the folder's modification time.
        const std::string folder = home.folder("Library/Caches/" + name);
        vz::test::TestHome::setAge(home.file("Library/Caches/" + name + "/data.bin", 100'000),
                                   std::chrono::hours(48));
        vz::test::TestHome::setAge(folder, std::chrono::hours(48));
    }
    // Reads the header line "N items · M selected · disposal" through the custom CaptionRole.
    static QString caption(const ResultListModel& list, int row) {
        return list.index(row, 0).data(ResultListModel::CaptionRole).toString();
    }
};

// 601 items exceed the 500-row cap. The header gets 500 item rows plus one "more" row, and the
// counts still cover all 601.
TEST_F(ResultListModelTest, SixHundredOneItemsShowFiveHundredRowsAndCountThemAll) {
    oldDownloads(601);
    auto model = makeModel();
    ASSERT_TRUE(await(model->cleanupModel().scan({C::oldDownloads}, false)));
    ResultListModel list(model.get(), &model->cleanupModel(), categories(SidebarItem::personal));

    // Not flat, so the one category is a single top-level header with its items as children.
    ASSERT_EQ(list.rowCount(), 1);
    const QModelIndex header = list.index(0, 0);
    EXPECT_EQ(header.data().toString(), "Old Downloads");
    EXPECT_EQ(caption(list, 0), "601 items · 0 selected · Quarantine (undo)");
    // 501 = 500 item rows + 1 more row. Index 499 is the last item and 500 is the more row.
    ASSERT_EQ(list.rowCount(header), 501);
    EXPECT_EQ(list.kind(list.index(499, 0, header)), Kind::item);
    const QModelIndex more = list.index(500, 0, header);
    EXPECT_EQ(list.kind(more), Kind::more);
    // 601 − 500 = 101 items beyond the cap.
    EXPECT_EQ(more.data().toString(), "+ 101 more (all included when the category is selected)");

    // A category tick also selects the 101 items that have no row, so the selection, the check
    // state and the caption all report 601.
    list.toggleCategory(header);
    EXPECT_EQ(model->cleanupModel().selected().size(), 601u);
    EXPECT_EQ(header.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(caption(list, 0), "601 items · 601 selected · Quarantine (undo)");
    // SizeRole on the header sums every item in the category, not just the 500 shown.
    EXPECT_EQ(header.data(ResultListModel::SizeRole).toLongLong(),
              totalSize(model->cleanupModel().items({C::oldDownloads})));

    // Toggling a fully ticked header again clears the whole category.
    list.toggleCategory(header);
    EXPECT_TRUE(model->cleanupModel().selected().empty());
}

TEST_F(ResultListModelTest, TheFilterDecidesWhatACategoryTickReaches) {
    cache("com.example.logger");
    cache("com.example.editor");
    auto model = makeModel();
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, false)));
    ResultListModel list(model.get(), &model->cleanupModel(), categories(SidebarItem::systemJunk));
    ASSERT_EQ(list.rowCount(), 1);

    // "LOG" matches com.example.logger ignoring case and hides the editor folder.
    list.setFilter("LOG");
    const QModelIndex header = list.index(0, 0);
    ASSERT_EQ(list.rowCount(header), 1);
    EXPECT_EQ(list.index(0, 0, header).data().toString(), "com.example.logger");
    // The tick reaches only the visible item. The header counts as Checked because every visible
    // item is selected.
    list.toggleCategory(header);
    ASSERT_EQ(model->cleanupModel().selected().size(), 1u);
    EXPECT_EQ(*model->cleanupModel().selected().begin(), list.item(list.index(0, 0, header))->id);
    EXPECT_EQ(header.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(caption(list, 0), "1 item · 1 selected · Delete immediately");

    // Nothing visible: the header stays, unticked, and its tick reaches nothing.
    list.setFilter("nothing like this");
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.rowCount(list.index(0, 0)), 0);
    EXPECT_EQ(caption(list, 0), "0 items · 0 selected · Delete immediately");
    EXPECT_EQ(list.index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    // A header with no visible items changes nothing on toggle, so the logger stays selected.
    list.toggleCategory(list.index(0, 0));
    EXPECT_EQ(model->cleanupModel().selected().size(), 1u);

    // Without a filter the category is only partly ticked.
    list.setFilter("");
    // With the filter cleared, 1 of 2 items is selected, which gives PartiallyChecked.
    EXPECT_EQ(list.index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
}

// Selection changes must repaint through dataChanged without a modelReset. Only new results for
// the list's own categories relist it.
TEST_F(ResultListModelTest, ATickRepaintsItsRowsAndOnlyNewResultsOfItsOwnCategoriesRelistIt) {
    cache("com.example.one");
    cache("com.example.two");
    auto model = makeModel();
    auto& cleanup = model->cleanupModel();
    ASSERT_TRUE(await(cleanup.scan({C::userCaches}, false)));
    ResultListModel list(model.get(), &model->cleanupModel(), {C::userCaches});
    // The spies attach after construction, so a reset during construction is not counted.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy repaints(&list, &QAbstractItemModel::dataChanged);
    // These indexes are reused across toggles, which holds only because no reset happens until the
    // clean.
    const QModelIndex header = list.index(0, 0);
    const QModelIndex first = list.index(0, 0, header);

    list.toggleItem(first);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(repaints.count(), 0);
    EXPECT_EQ(first.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(caption(list, 0), "2 items · 1 selected · Delete immediately");
    // selectedFigures reports the count and bytes of selected items in the given categories.
    EXPECT_EQ(cleanup.selectedFigures({C::userCaches}), (SelectionFigures{1, list.item(first)->size}));
    EXPECT_EQ(cleanup.selected(), IdentifierSet{list.item(first)->id});

    list.toggleCategory(header);
    EXPECT_EQ(cleanup.selectedFigures({C::userCaches}).count, 2u);
    EXPECT_EQ(cleanup.selectedFigures({C::userCaches}).bytes, totalSize(cleanup.items({C::userCaches})));
    list.toggleCategory(header);
    // Tick on selects both items, tick off selects none, and neither step resets the list.
    EXPECT_EQ(cleanup.selectedFigures({C::userCaches}), SelectionFigures{});
    EXPECT_EQ(resets.count(), 0);

    // Another category's scan leaves the list as it is; a clean of one of its items relists it.
    ASSERT_TRUE(await(cleanup.scan({C::logs}, false)));
    EXPECT_EQ(resets.count(), 0);
    // The item is ticked before the clean, and afterwards the figures show the cleaned id left the
    // selection.
    list.toggleItem(first);
    const vz::ScanItem gone = *list.item(first);
    ASSERT_TRUE(await(cleanup.clean({gone}, vz::TriggerSource::manual())));
    // Cleaning a userCaches item changes this category's results, which gives exactly one reset
    // and one remaining row.
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(list.rowCount(list.index(0, 0)), 1);
    // Fresh indexes are taken because the reset invalidated header and first.
    EXPECT_NE(list.item(list.index(0, 0, list.index(0, 0)))->id, gone.id);
    EXPECT_EQ(cleanup.selectedFigures({C::userCaches}), SelectionFigures{});
}

// Names containing a right-to-left override or a newline must show neither, wrapped in directional
// isolates, across the display, accessible text and tooltip roles.
TEST_F(ResultListModelTest, ANameThatCouldPassForAnotherIsShownAsItIs) {
    cache("photo\u202Egpj.exe");
    cache("session\nnotes");
    auto model = makeModel();
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, false)));
    // The trailing true makes the list flat: items are top-level rows with no header.
    ResultListModel list(model.get(), &model->cleanupModel(), {C::userCaches}, true);
    ASSERT_EQ(list.rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = list.index(row, 0);
        for (const int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole), int(Qt::ToolTipRole)}) {
            const QString shown = index.data(role).toString();
            EXPECT_FALSE(shown.contains(QChar(0x202E)) || shown.contains('\n')) << shown.toStdString();
            // U+2068 (first strong isolate) and U+2069 (pop directional isolate) keep the name's
            // direction from spilling into the surrounding text.
            EXPECT_TRUE(shown.startsWith(QChar(0x2068)) && shown.endsWith(QChar(0x2069)))
                << shown.toStdString();
        }
    }
    // Row order is not asserted, so both strings are collected and searched.
    const QStringList shown{list.index(0, 0).data().toString(), list.index(1, 0).data().toString()};
    // The override becomes U+FFFD and the newline becomes U+23CE, keeping each name visible and on
    // one line.
    EXPECT_TRUE(shown.contains(QString::fromUtf8("\u2068photo\uFFFDgpj.exe\u2069")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("\u2068session\u23CEnotes\u2069")));
}

TEST_F(ResultListModelTest, ADuplicateRowShowsWhereItLiesBesideTheKeptCopyItsReasonNames) {
    // The same content under the same file name sits in two folders. One is listed and the other
    // is the kept copy.
    const std::string bytes(600 * 1024, 'd');
    home.fileWithText("Documents/dupB.dat", bytes);
    home.fileWithText("Downloads/dupB.dat", bytes);
    auto model = makeModel();
    ASSERT_TRUE(await(model->cleanupModel().scan({C::duplicates}, false)));
    ResultListModel list(model.get(), &model->cleanupModel(), {C::duplicates}, true);
    ASSERT_EQ(list.rowCount(), 1);
    const QModelIndex row = list.index(0, 0);
    // The reason already names the kept copy's file name, so the row shows the full home-relative
    // path instead.
    ASSERT_EQ(list.item(row)->reason, "Identical to ~/Documents/dupB.dat (kept)");
    // Not "dupB.dat", which would read as identical to itself.
    EXPECT_EQ(row.data().toString(), "~/Downloads/dupB.dat");
}

// setData on the check role writes into the model's selection, and a deselect made directly on the
// model shows in the row's check state.
TEST_F(ResultListModelTest, TicksAreTheModelsSelection) {
    cache("com.example.one");
    auto model = makeModel();
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, false)));
    ResultListModel list(model.get(), &model->cleanupModel(), {C::userCaches}, true);
    ASSERT_EQ(list.rowCount(), 1) << "flat: the item itself, no header";
    const QModelIndex row = list.index(0, 0);
    EXPECT_EQ(list.kind(row), Kind::item);
    // The tooltip shows the item's full absolute path.
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(),
              QString::fromStdString(home.path("Library/Caches/com.example.one")));

    // setData returns true when it accepts the check.
    ASSERT_TRUE(list.setData(row, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model->cleanupModel().selected().count(list.item(row)->id), 1u);
    model->cleanupModel().deselect({list.item(row)->id});
    EXPECT_EQ(row.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
}

} // namespace
} // namespace kelvara::test
