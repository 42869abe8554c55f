#pragma once

#include "KelvaraApp/Screens/Shared/ResultListing.hpp"

#include <QAbstractItemModel>
#include <QPointer>

#include <cstdint>
#include <vector>

namespace kelvara {

class AppModel;
class ScanResults;

// Scan results and their selection as one tree: each listed category a parent, its visible items the
// children (at most 500), then a caption row for the rest; a category whose scan failed has its error as
// its only child. Ticks write straight into the results' selection, which every screen over them shares. A
// tick repaints the rows and counts it changed; only new results of a listed category relist it. The core
// gives the settings (the disposal a caption names) and the home folder paths are shown under.
class ResultListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Kind { category, item, more, error };
    enum Role {
        KindRole = Qt::UserRole + 1, // Kind as int
        CaptionRole,                 // the category's "<count> items · <selected> selected · <disposal>"
        SizeRole,                    // qint64: the visible items' total, or the item's size
        CategoryRole,                // the category's raw value
        ItemIdRole,
        LeftReasonRole, // why a clean left the item on disk ("Failed: <reason>"); empty for the others
        // The same as recorded, without the marks the row shows a quoted name with: what Copy Reason copies.
        RecordedLeftReasonRole,
        // What Ctrl+C copies of the row, as the program holds it: an item's whole path as the file system
        // spells it (a command's title), a category's name, a caption or a failed scan's words.
        CopiedTextRole,
    };

    // `flat`: no category rows, the rows of every category one after the other (the leftovers panel).
    ResultListModel(AppModel* model, ScanResults* results, std::vector<vz::CleanCategory> categories,
                    bool flat = false, QObject* parent = nullptr);

    // Case-insensitive, on titles and paths; ticks then reach only what it lets through.
    void setFilter(const QString& filter);
    const QString& filter() const noexcept { return filter_; }

    Kind kind(const QModelIndex& index) const;
    const CategoryListing* listing(const QModelIndex& index) const; // the row's category
    const vz::ScanItem* item(const QModelIndex& index) const;       // item rows only
    QModelIndex categoryIndex(vz::CleanCategory category) const;    // invalid when not listed

    // Ticks every visible item of the category, or unticks them all when they all are ticked.
    void toggleCategory(const QModelIndex& index);
    void toggleItem(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // A row of the flat list: which category it belongs to, and which of its rows it is.
    struct FlatRow {
        std::size_t listing;
        int row;
    };
    void rebuild();
    // Relists only when one of the listed categories has new results.
    void resultsChanged();
    void recount();
    void relist();
    Ticked ticked() const;
    bool ticked(const QModelIndex& itemIndex) const;
    // "Failed: <reason>" for an item a clean left on disk, as the row shows it; empty for the others.
    QString leftReason(const vz::ScanItem& item) const;
    // The category of a row and the row's place among that category's rows.
    std::pair<std::size_t, int> locate(const QModelIndex& index) const;
    int childCount(const CategoryListing& listing) const;

    QPointer<AppModel> model_;
    QPointer<ScanResults> results_;
    std::vector<vz::CleanCategory> categories_;
    QString filter_;
    bool flat_;
    std::vector<CategoryListing> listings_;
    // The revision of each of `categories_` that the listings show.
    std::vector<std::uint64_t> revisions_;
    std::vector<FlatRow> flatRows_;
};

} // namespace kelvara
