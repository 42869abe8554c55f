/*
 * Presents scan results as a Qt item model: either a tree of category headers with their item rows
 * or, in flat mode, one list of item rows. relist rebuilds the listings from the results, the
 * category set and the filter, and records each category's revision; a results change resets the
 * model only when one of those revisions moved. Tick and config changes instead recount selections
 * and repaint every row without a reset. Child indexes encode their category in the internal id,
 * and flat rows are mapped through a table built alongside the listings.
 */
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Style/Widgets/PlainText.hpp"
#include "KelvaraApp/Style/Widgets/RiskBadge.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QStringList>

#include <chrono>

namespace kelvara {

namespace {

// Child indexes carry their category's row + 1; categories carry 0.
constexpr quintptr categoryTag = 0;

// What an item row shows beside its title, in its order: the risk badge, the reason, when it was last used
// and the size.
QString itemDescription(const vz::ScanItem& item) {
    // Joined with commas as "<risk>, <reason>, last used <age>, <size>". The reason and age appear
    // only when the item has them.
    QStringList parts{RiskBadge::word(item.risk)};
    if (!item.reason.empty()) {
        parts << shownName(item.reason.str());
    }
    if (item.lastUsed) {
        // The age here is measured from the system clock, not the delegate's settable clock.
        parts << QStringLiteral("last used ") + QString::fromStdString(vz::DateFormat::relative(
                                                    *item.lastUsed, std::chrono::system_clock::now()));
    }
    parts << QString::fromStdString(vz::ByteFormat::string(item.size));
    return parts.join(QStringLiteral(", "));
}

// A row's title. An item with a kept copy (a duplicate, a look-alike photo) is named by where it lies,
// "~/Pictures/dupB.dat": its reason names the kept copy by its place, often under the same file name, and
// the title alone would read as identical to itself.
QString rowTitle(const vz::ScanItem& item, const std::string& home) {
    const auto path = item.path();
    // A path title needs both a kept copy and a path; otherwise the shown name of the title is
    // used.
    return item.keptCopy && path ? shownPath(*path, home) : shownName(item.title);
}

} // namespace

ResultListModel::ResultListModel(AppModel* model, ScanResults* results,
                                 std::vector<vz::CleanCategory> categories, bool flat, QObject* parent)
    : QAbstractItemModel(parent), model_(model), results_(results), categories_(std::move(categories)),
      flat_(flat) {
    // Results changes go through the revision check; tick changes only recount.
    connect(results, &ScanResults::resultsChanged, this, &ResultListModel::resultsChanged);
    connect(results, &ScanResults::selectedChanged, this, &ResultListModel::recount);
    // The disposal label in each caption follows the settings.
    connect(model, &AppModel::configChanged, this, &ResultListModel::recount);
    // Built directly rather than through rebuild, since no view can be attached yet to hear of a
    // reset.
    relist();
}

Ticked ResultListModel::ticked() const {
    // Each call asks the results for the current tick state, so the returned function also answers
    // for later changes.
    return [results = results_.data()](vz::CleanCategory category, std::size_t place) {
        return results->isTicked(category, place);
    };
}

void ResultListModel::relist() {
    listings_ = listCategories(results_->results(), categories_, ticked(), filter_.toStdString());
    // The revisions are stored in the same order as categories_, which resultsChanged relies on
    // when comparing.
    revisions_.clear();
    for (const auto category : categories_) {
        revisions_.push_back(results_->revision(category));
    }
    flatRows_.clear();
    if (flat_) {
        for (std::size_t i = 0; i < listings_.size(); ++i) {
            // Flat mode lists each category's child rows in order, including its more or error
            // row. For example, a listing with 2 rows followed by one with an error and nothing
            // visible gives (0,0), (0,1), (1,0).
            for (int row = 0; row < childCount(listings_[i]); ++row) {
                flatRows_.push_back({i, row});
            }
        }
    }
}

int ResultListModel::childCount(const CategoryListing& listing) const {
    // An error with nothing visible becomes a single error row. Otherwise it is the visible rows
    // plus one more row when some are hidden, so 5 visible and 12 more give 6.
    if (listing.error && listing.visible.empty()) {
        return 1;
    }
    return static_cast<int>(listing.rowCount() + (listing.moreCount() > 0 ? 1 : 0));
}

std::pair<std::size_t, int> ResultListModel::locate(const QModelIndex& index) const {
    if (flat_) {
        const auto& row = flatRows_[index.row()];
        return {row.listing, row.row};
    }
    // In tree mode the internal id is the listing index plus one, which holds only for child
    // indexes.
    return {index.internalId() - 1, index.row()};
}

void ResultListModel::setFilter(const QString& filter) {
    // Setting the same filter again does no reset.
    if (filter == filter_) {
        return;
    }
    filter_ = filter;
    rebuild();
}

void ResultListModel::rebuild() {
    // Every change path stops once model_ is null.
    if (!model_) {
        return;
    }
    beginResetModel();
    relist();
    endResetModel();
}

void ResultListModel::resultsChanged() {
    if (!model_) {
        return;
    }
    for (std::size_t i = 0; i < categories_.size(); ++i) {
        // The first category whose revision differs, or whose stored revision is missing, triggers
        // one full reset; equal revisions leave the view untouched.
        if (i >= revisions_.size() || results_->revision(categories_[i]) != revisions_[i]) {
            rebuild();
            return;
        }
    }
}

void ResultListModel::recount() {
    if (!model_ || listings_.empty()) {
        return;
    }
    // Unfiltered, a category's count is the model's running figure; filtered, only its visible ticks.
    const Ticked isTicked = ticked();
    for (auto& listing : listings_) {
        if (listing.filtered) {
            listing.recount(isTicked);
        } else {
            listing.selectedVisible = results_->selectedFigures({listing.category}).count;
        }
    }
    // Every top-level row is announced as changed. In tree mode each header's children are
    // announced as well, since flat mode already covers them at the top level.
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0));
    }
    for (int row = 0; !flat_ && row < rowCount(); ++row) {
        const QModelIndex parent = index(row, 0);
        if (const int children = rowCount(parent); children > 0) {
            Q_EMIT dataChanged(index(0, 0, parent), index(children - 1, 0, parent));
        }
    }
}

ResultListModel::Kind ResultListModel::kind(const QModelIndex& index) const {
    // Only tree mode has header rows: a top-level index carries the category tag.
    if (!flat_ && index.internalId() == categoryTag) {
        return Kind::category;
    }
    const auto [owner, row] = locate(index);
    const auto& listing = listings_[owner];
    if (listing.error && listing.visible.empty()) {
        return Kind::error;
    }
    // Rows past the visible items are the trailing more row.
    return static_cast<std::size_t>(row) < listing.rowCount() ? Kind::item : Kind::more;
}

const CategoryListing* ResultListModel::listing(const QModelIndex& index) const {
    if (!index.isValid()) {
        return nullptr;
    }
    // In tree mode a header finds its listing by row, and other rows go through locate. An
    // out-of-range owner gives null.
    const std::size_t owner = !flat_ && index.internalId() == categoryTag ? index.row() : locate(index).first;
    return owner < listings_.size() ? &listings_[owner] : nullptr;
}

const vz::ScanItem* ResultListModel::item(const QModelIndex& index) const {
    if (!index.isValid() || kind(index) != Kind::item) {
        return nullptr;
    }
    const auto [owner, row] = locate(index);
    return listings_[owner].item(row);
}

QModelIndex ResultListModel::categoryIndex(vz::CleanCategory category) const {
    // Flat mode has no headers, so this always gives an invalid index there; an absent category
    // does too.
    for (std::size_t row = 0; !flat_ && row < listings_.size(); ++row) {
        if (listings_[row].category == category) {
            return index(static_cast<int>(row), 0);
        }
    }
    return {};
}

void ResultListModel::toggleCategory(const QModelIndex& index) {
    const auto* owner = listing(index);
    // Ticks all visible items unless all are already selected, in which case it unticks them. A
    // category with nothing visible is left alone.
    if (!owner || !model_ || owner->visible.empty()) {
        return;
    }
    results_->setTicked(owner->category, owner->visible, !owner->allSelected());
}

void ResultListModel::toggleItem(const QModelIndex& index) {
    if (!item(index) || !model_) {
        return;
    }
    const auto [owner, row] = locate(index);
    const auto& listing = listings_[owner];
    // The row's place in the category's full item list, which is what tick state is kept by.
    const std::uint32_t place = listing.visible[row];
    results_->setTicked(listing.category, {place}, !results_->isTicked(listing.category, place));
}

bool ResultListModel::ticked(const QModelIndex& index) const {
    const auto [owner, row] = locate(index);
    const auto& listing = listings_[owner];
    return results_->isTicked(listing.category, listing.visible[row]);
}

QModelIndex ResultListModel::index(int row, int column, const QModelIndex& parent) const {
    // Out-of-range rows and any column but 0 give an invalid index.
    if (row < 0 || column != 0 || row >= rowCount(parent)) {
        return {};
    }
    if (flat_ || !parent.isValid()) {
        return createIndex(row, column, categoryTag);
    }
    // For example, row 2 under category row 3 gets internal id 4, which parent turns back into
    // category row 3.
    return createIndex(row, column, static_cast<quintptr>(parent.row() + 1));
}

QModelIndex ResultListModel::parent(const QModelIndex& child) const {
    // Flat rows, headers and invalid indexes have no parent.
    if (flat_ || !child.isValid() || child.internalId() == categoryTag) {
        return {};
    }
    return createIndex(static_cast<int>(child.internalId() - 1), 0, categoryTag);
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return static_cast<int>(flat_ ? flatRows_.size() : listings_.size());
    }
    // Only a tree-mode header in column 0 has children.
    if (flat_ || parent.internalId() != categoryTag || parent.column() != 0) {
        return 0;
    }
    return childCount(listings_[parent.row()]);
}

int ResultListModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and a null model_ give an empty value for every role.
    const auto* owner = listing(index);
    if (!owner || !model_) {
        return {};
    }
    const Kind k = kind(index);
    // Kind and category answer for every row, captions included.
    if (role == KindRole) {
        return static_cast<int>(k);
    }
    if (role == CategoryRole) {
        return QString::fromStdString(vz::rawValue(owner->category));
    }
    switch (k) {
    case Kind::category:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case CopiedTextRole:
            return QString::fromStdString(vz::displayName(owner->category));
        case Qt::CheckStateRole:
            // All visible items selected gives checked, some gives partial, none gives unchecked.
            return owner->allSelected()         ? Qt::Checked
                   : owner->selectedVisible > 0 ? Qt::PartiallyChecked
                                                : Qt::Unchecked;
        case CaptionRole:
            return QString::fromStdString(
                categoryCaption(*owner, model_->config().disposal(owner->category)));
        case Qt::AccessibleDescriptionRole: // what the header shows beside the name
            return QString::fromStdString(
                categoryCaption(*owner, model_->config().disposal(owner->category)) + ", " +
                vz::ByteFormat::string(owner->visibleBytes));
        case SizeRole:
            return static_cast<qint64>(owner->visibleBytes);
        }
        return {};
    case Kind::item: {
        const auto* found = item(index);
        if (!found) {
            return {};
        }
        const auto& it = *found;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return rowTitle(it, model_->paths().home);
        case Qt::CheckStateRole:
            return ticked(index) ? Qt::Checked : Qt::Unchecked;
        case Qt::ToolTipRole: {
            // The tooltip names the path, falling back to the title, with the left reason on a
            // second line when there is one.
            const QString where = shownName(it.anyPath().value_or(it.title));
            const QString left = leftReason(it);
            return plainToolTip(left.isEmpty() ? where : where + QLatin1Char('\n') + left);
        }
        case Qt::AccessibleDescriptionRole: {
            // What became of it comes first: a row a clean left reads as such, not as one more finding.
            const QString left = leftReason(it);
            return left.isEmpty() ? itemDescription(it) : left + QStringLiteral(", ") + itemDescription(it);
        }
        case SizeRole:
            return static_cast<qint64>(it.size);
        case ItemIdRole:
            return QString::fromStdString(it.id);
        case LeftReasonRole:
            return leftReason(it);
        case RecordedLeftReasonRole: {
            // The raw recorded reason, unlike LeftReasonRole, which passes it through shownName.
            const std::string* reason = results_->leftReason(it.category, it.id);
            return reason != nullptr ? QString::fromStdString(*reason) : QString();
        }
        case CopiedTextRole:
            // Copied text is the path when there is one, otherwise the title.
            return QString::fromStdString(it.anyPath().value_or(it.title));
        }
        return {};
    }
    case Kind::more:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == CopiedTextRole) {
            // Only the display, accessible and copied roles carry the more caption; other roles
            // are empty.
            return QString::fromStdString(moreCaption(owner->moreCount()));
        }
        return {};
    case Kind::error:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == CopiedTextRole) {
            return QString::fromStdString(*owner->error);
        }
        if (role == Qt::ToolTipRole) {
            return plainToolTip(QString::fromStdString(*owner->error)); // a reason may quote a path
        }
        return {};
    }
    return {};
}

QString ResultListModel::leftReason(const vz::ScanItem& item) const {
    // The reason may quote a path, or be a tool's output.
    const std::string* reason = results_->leftReason(item.category, item.id);
    // No recorded reason gives an empty string, which rows treat as nothing left.
    return reason != nullptr ? shownName(*reason) : QString();
}

bool ResultListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !listing(index)) {
        return false;
    }
    // Partially checked counts as a tick, so a request for it ticks a category that is not fully
    // selected.
    const bool tick = value.value<Qt::CheckState>() != Qt::Unchecked;
    switch (kind(index)) {
    case Kind::category:
        // Toggling only on a difference makes setting the current state a no-op; both kinds still
        // report success.
        if (tick != listing(index)->allSelected()) {
            toggleCategory(index);
        }
        return true;
    case Kind::item:
        if (item(index) && tick != ticked(index)) {
            toggleItem(index);
        }
        return true;
    default:
        return false;
    }
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Kind k = kind(index);
    // Headers and items are checkable; more and error captions are only enabled.
    if (k == Kind::category || k == Kind::item) {
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    }
    return Qt::ItemIsEnabled;
}

} // namespace kelvara
