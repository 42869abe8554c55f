/*
 * Makes lists whose rows are painted readable by screen readers, including per-row buttons that
 * are not widgets. announceRows hangs a RowKeys pointer on a list as a property and installs,
 * once, a factory that answers with PaintedRows for any item view carrying keys. PaintedRows
 * numbers its children as Qt's own views do: header cells first in a tree, then each shown row
 * once per column. It lazily makes and registers one PaintedRow per row, which in turn makes one
 * RowButton per action label the keys supply. Names, actions and presses all come from the RowKeys
 * callbacks, and each registered interface is deleted by its id when the row or list interface
 * that made it goes.
 */
#include "KelvaraApp/Screens/Shared/RowAccessible.hpp"

#include "KelvaraApp/Screens/Shared/RowLayout.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>
#include <QVariant>

#include <algorithm>
#include <utility>
#include <vector>

namespace kelvara {

namespace {

// The property a list's keys hang on, where the accessibility factory finds them.
constexpr const char* keysProperty = "kelvaraRowKeys";

// The property holds a raw pointer. A list with no property, or one cleared to null, gives null
// here.
const RowKeys* keysOf(const QAbstractItemView* list) {
    return list != nullptr ? static_cast<const RowKeys*>(list->property(keysProperty).value<void*>())
                           : nullptr;
}

// In a tree this walks indexBelow from the first top-level row, so it yields the rows in display
// order and skips the children of collapsed parents. A plain list yields only the model's
// top-level rows.
QModelIndexList shownRows(const QAbstractItemView* list) {
    QModelIndexList rows;
    const QAbstractItemModel* model = list->model();
    if (model == nullptr) {
        return rows;
    }
    if (const auto* tree = qobject_cast<const QTreeView*>(list)) {
        for (QModelIndex at = model->index(0, 0); at.isValid(); at = tree->indexBelow(at)) {
            rows << at;
        }
    } else {
        for (int row = 0; row < model->rowCount(); ++row) {
            rows << model->index(row, 0);
        }
    }
    return rows;
}

// A row's accessible text wins; its display text is used only when that is empty.
QString rowName(const QModelIndex& index) {
    const QString spoken = index.data(Qt::AccessibleTextRole).toString();
    return spoken.isEmpty() ? index.data(Qt::DisplayRole).toString() : spoken;
}

// Where an interface made here leaves no object behind: each is owned by Qt's cache once registered.
void forget(std::vector<std::pair<QString, QAccessible::Id>>& made) {
    // Deleting by id removes the interface from Qt's cache and destroys it, so `made` holds no
    // live entries afterwards.
    for (const auto& entry : made) {
        QAccessible::deleteAccessibleInterface(entry.second);
    }
    made.clear();
}

class PaintedRow;

// A button painted inside a row. It has no QObject, so it reaches its row through a raw pointer.
// It cannot outlive that row, because the row's destructor deletes every button it made. It offers
// only the press action.
class RowButton : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowButton(PaintedRow* row, QString label) : row_(row), label_(std::move(label)) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::PushButton; }
    QAccessible::State state() const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    PaintedRow* row_;
    QString label_;
};

class PaintedRow : public QAccessibleInterface {
public:
    // The list is held by QPointer and the row by a persistent index, so the interface turns
    // invalid, rather than dangling, when either goes.
    PaintedRow(QAbstractItemView* list, const QModelIndex& index) : list_(list), index_(index) {}
    ~PaintedRow() override { forget(buttons_); }

    QAbstractItemView* list() const { return list_; }
    const QPersistentModelIndex& index() const { return index_; }

    bool isValid() const override { return list_ && index_.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_); }
    int childCount() const override { return static_cast<int>(actions().size()); }
    QAccessibleInterface* child(int position) const override {
        const QStringList labels = actions();
        if (position < 0 || position >= labels.size()) {
            return nullptr;
        }
        // Buttons are matched by label, not position, so a reordered action list reuses the same
        // interfaces. A label that stops being offered keeps its button until the row goes, and
        // that button then reports itself invalid.
        for (const auto& [label, id] : buttons_) {
            if (label == labels[position]) {
                return QAccessible::accessibleInterface(id);
            }
        }
        auto* button = new RowButton(const_cast<PaintedRow*>(this), labels[position]);
        buttons_.emplace_back(labels[position], QAccessible::registerAccessibleInterface(button));
        return button;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [label, id] : buttons_) {
            if (QAccessible::accessibleInterface(id) == child) {
                // The button's place among the labels offered now, or -1 once its label is no
                // longer offered.
                return static_cast<int>(actions().indexOf(label));
            }
        }
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) {
            return {};
        }
        switch (t) {
        case QAccessible::Name:
            return rowName(index_);
        case QAccessible::Description: // the rest of what the row shows: size, risk, reason, counts
            return index_.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        // visualRect is in viewport coordinates; readers expect global screen coordinates.
        const QRect place = list_->visualRect(index_);
        return QRect(list_->viewport()->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::Role role() const override {
        return qobject_cast<QTreeView*>(list_) ? QAccessible::TreeItem : QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            return s;
        }
        s.focusable = true;
        // Focused only while the list itself has focus and this row is its current index.
        s.focused = list_->hasFocus() && list_->currentIndex() == index_;
        if (index_.flags() & Qt::ItemIsUserCheckable) {
            const QVariant check = index_.data(Qt::CheckStateRole);
            s.checkable = true;
            s.checked = check.toInt() == Qt::Checked;
            s.checkStateMixed = check.toInt() == Qt::PartiallyChecked;
        }
        // Expand and collapse state is reported only for tree rows that have children.
        if (const auto* tree = qobject_cast<QTreeView*>(list_); tree && index_.model()->hasChildren(index_)) {
            s.expandable = true;
            s.expanded = tree->isExpanded(index_);
            s.collapsed = !s.expanded;
        }
        return s;
    }

    // The labels of the row's buttons now.
    QStringList actions() const {
        const RowKeys* keys = keysOf(list_);
        // Empty when the row is gone, the list has no keys, or the keys give no actions callback.
        return isValid() && keys != nullptr && keys->actions ? keys->actions(index_) : QStringList();
    }

private:
    QPointer<QAbstractItemView> list_;
    QPersistentModelIndex index_;
    mutable std::vector<std::pair<QString, QAccessible::Id>> buttons_;
};

bool RowButton::isValid() const {
    // Valid only while the row is valid and still offers this button's label.
    return row_->isValid() && row_->actions().contains(label_);
}
QWindow* RowButton::window() const {
    return row_->window();
}
QAccessibleInterface* RowButton::parent() const {
    return row_;
}
QString RowButton::text(QAccessible::Text t) const {
    if (t != QAccessible::Name || !row_->isValid()) {
        return {};
    }
    const RowKeys* keys = keysOf(row_->list());
    // Without a spoken callback, a label "Open" on a row named "Logs" reads "Open Logs".
    return keys != nullptr && keys->spoken ? keys->spoken(row_->index(), label_)
                                           : label_ + QLatin1Char(' ') + rowName(row_->index());
}
QRect RowButton::rect() const {
    return row_->rect();
}
void RowButton::doAction(const QString& action) {
    const RowKeys* keys = keysOf(row_->list());
    // Presses only through the press action, and only while the button is still offered.
    if (action == pressAction() && isValid() && keys != nullptr && keys->press) {
        keys->press(row_->index(), label_);
    }
}

// One column title of a tree's header, hidden as ours are: a place a reader counts before the rows, as Qt's
// own trees count it.
class HeaderCell : public QAccessibleInterface {
public:
    HeaderCell(QTreeView* tree, int column) : tree_(tree), column_(column) {}

    bool isValid() const override {
        // A column past the model's current column count makes the cell invalid.
        return tree_ && tree_->model() && column_ < tree_->model()->columnCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return tree_ ? tree_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(tree_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid()
                   ? tree_->model()->headerData(column_, Qt::Horizontal).toString()
                   : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        // A hidden header has no place on screen, and state() marks the cell invisible for the
        // same reason.
        if (!isValid() || tree_->header()->isHidden()) {
            return {};
        }
        const QHeaderView* header = tree_->header();
        const QRect place(header->sectionViewportPosition(column_), 0, header->sectionSize(column_),
                          header->height());
        return QRect(header->viewport()->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = !isValid() || tree_->header()->isHidden();
        return s;
    }

private:
    QPointer<QTreeView> tree_;
    int column_;
};

// The list itself: its rows as children, in the order they are shown, numbered as Qt's own views number
// them in the events they send (a row's focus names the child at that number): in a tree, each column's
// header comes first, hidden or not, and then each row once per column; in a plain list, the rows alone.
class PaintedRows : public QAccessibleWidget {
public:
    explicit PaintedRows(QAbstractItemView* list)
        : QAccessibleWidget(list, qobject_cast<QTreeView*>(list) ? QAccessible::Tree : QAccessible::List) {}
    // Every row and header interface this list registered goes with it.
    ~PaintedRows() override {
        for (const auto& entry : rows_) {
            QAccessible::deleteAccessibleInterface(entry.second);
        }
        for (const QAccessible::Id id : headers_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override {
        // Rows removed from the model are dropped before counting.
        prune();
        // A tree with 2 columns and 3 shown rows gives 2 header cells + 3 × 2 = 8 children.
        return headerCells() + static_cast<int>(shownRows(list()).size()) * columns();
    }
    QAccessibleInterface* child(int position) const override {
        if (position < 0) {
            return nullptr;
        }
        if (position < headerCells()) {
            return header(position);
        }
        const QModelIndexList rows = shownRows(list());
        // Each row fills columns() consecutive positions, all answered by the same PaintedRow.
        // With 2 columns, positions 2 and 3 are the first row and 4 and 5 the second.
        const int shown = (position - headerCells()) / columns();
        if (shown >= rows.size()) {
            return nullptr;
        }
        const QModelIndex index = rows[shown];
        for (const auto& [row, id] : rows_) {
            if (row == index) {
                return QAccessible::accessibleInterface(id);
            }
        }
        auto* made = new PaintedRow(list(), index);
        rows_.emplace_back(QPersistentModelIndex(index), QAccessible::registerAccessibleInterface(made));
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t column = 0; column < headers_.size(); ++column) {
            if (QAccessible::accessibleInterface(headers_[column]) == child) {
                return static_cast<int>(column);
            }
        }
        for (const auto& [row, id] : rows_) {
            if (QAccessible::accessibleInterface(id) == child) {
                // Gives the first position of the row's run, or -1 when the row is no longer
                // shown, as under a collapsed parent.
                const int shown = static_cast<int>(shownRows(list()).indexOf(QModelIndex(row)));
                return shown < 0 ? -1 : headerCells() + shown * columns();
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(at);
        // Rows are keyed by their column-0 index, so a hit in another column is moved to column 0
        // first.
        const int shown = static_cast<int>(shownRows(list()).indexOf(index.siblingAtColumn(0)));
        return index.isValid() && shown >= 0 ? child(headerCells() + shown * columns()) : nullptr;
    }
    // The row the list's focus is on, so a reader that asks where the focus is inside the list hears it.
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = list()->currentIndex();
        if (!list()->hasFocus() || !current.isValid()) {
            return nullptr;
        }
        const int shown = static_cast<int>(shownRows(list()).indexOf(current.siblingAtColumn(0)));
        return shown >= 0 ? child(headerCells() + shown * columns()) : nullptr;
    }

private:
    QAbstractItemView* list() const { return static_cast<QAbstractItemView*>(widget()); }
    QTreeView* tree() const { return qobject_cast<QTreeView*>(list()); }
    int columns() const {
        const QAbstractItemModel* model = list()->model();
        // At least 1, so the division in child() never divides by zero, and a model reporting no
        // columns still lists its rows.
        return model != nullptr ? std::max(1, model->columnCount()) : 1;
    }
    int headerCells() const {
        const QAbstractItemModel* model = list()->model();
        // A plain list has no header cells.
        return tree() != nullptr && model != nullptr ? model->columnCount() : 0;
    }
    QAccessibleInterface* header(int column) const {
        // Header cells are made on demand, up to the requested column, and each column's cell is
        // registered only once.
        while (static_cast<int>(headers_.size()) <= column) {
            headers_.push_back(QAccessible::registerAccessibleInterface(
                new HeaderCell(tree(), static_cast<int>(headers_.size()))));
        }
        return QAccessible::accessibleInterface(headers_[static_cast<std::size_t>(column)]);
    }

    // Rows gone from the model are gone for the reader too.
    void prune() const {
        for (auto at = rows_.begin(); at != rows_.end();) {
            // A persistent index turns invalid once its row leaves the model.
            if (!at->first.isValid()) {
                QAccessible::deleteAccessibleInterface(at->second);
                at = rows_.erase(at);
            } else {
                ++at;
            }
        }
    }

    mutable std::vector<std::pair<QPersistentModelIndex, QAccessible::Id>> rows_;
    mutable std::vector<QAccessible::Id> headers_;
};

QAccessibleInterface* paintedRowsFactory(const QString&, QObject* object) {
    auto* list = qobject_cast<QAbstractItemView*>(object);
    // Answers only for item views carrying keys. Null for anything else lets Qt build its usual
    // interface.
    return keysOf(list) != nullptr ? new PaintedRows(list) : nullptr;
}

} // namespace

void announceRows(QAbstractItemView* list, const RowKeys* keys) {
    // A function-local static, so the factory is installed once, on the first call, whichever list
    // comes first.
    static const bool installed = [] {
        QAccessible::installFactory(paintedRowsFactory);
        return true;
    }();
    (void)installed;
    // Null: the keys go with the list, and no reader may reach them after.
    list->setProperty(keysProperty, QVariant::fromValue(static_cast<void*>(const_cast<RowKeys*>(keys))));
    // A reader may have met the list before its keys came: the stock face it was given then goes, so the
    // next question gets this one.
    if (keys != nullptr) {
        // Leaving an interface that is already a PaintedRows alone keeps its cached rows and
        // buttons. Any other is deleted so Qt's cache asks the factory again.
        if (QAccessibleInterface* stock = QAccessible::queryAccessibleInterface(list);
            stock != nullptr && dynamic_cast<PaintedRows*>(stock) == nullptr) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(stock));
        }
    }
}

} // namespace kelvara
