#include "KelvaraApp/Screens/Shared/WidgetRows.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QListWidget>
#include <QSet>
#include <QTableView>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace kelvara {

namespace {

// The property a list of widget rows carries (each of its row widgets carries its key: `setRowKey`).
constexpr const char* listProperty = "kelvaraWidgetRows";

bool isWidgetRowList(const QObject* object) {
    return qobject_cast<const QAbstractItemView*>(object) != nullptr &&
           object->property(listProperty).toBool();
}

// The list a row widget lies in (its parent is the list's viewport); null for any other widget.
QAbstractItemView* listOf(const QWidget* widget) {
    if (!isKeyedRow(widget) || widget->parentWidget() == nullptr) {
        return nullptr;
    }
    auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget()->parentWidget());
    return view != nullptr && view->viewport() == widget->parentWidget() && isWidgetRowList(view) ? view
                                                                                                  : nullptr;
}

// Calls `visit(row, cell)` for each row widget of `view`, row by row and left to right, as they are shown,
// until it returns true.
template <class Visit>
void eachRowWidget(const QAbstractItemView* view, Visit visit) {
    const QAbstractItemModel* model = view->model();
    for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            QWidget* cell = view->indexWidget(model->index(row, column));
            if (cell != nullptr && visit(row, cell)) {
                return;
            }
        }
    }
}

// The row widgets of `view`, in that order.
QList<QWidget*> rowWidgets(const QAbstractItemView* view) {
    QList<QWidget*> cells;
    eachRowWidget(view, [&](int, QWidget* cell) {
        cells << cell;
        return false;
    });
    return cells;
}

// The list: its row widgets, then its own parts (scroll bars, header); the viewport is not a place of its
// own for a reader.
class RowList : public QAccessibleWidget {
public:
    explicit RowList(QAbstractItemView* view)
        : QAccessibleWidget(view, qobject_cast<QTableView*>(view) ? QAccessible::Table : QAccessible::List) {}

    int childCount() const override { return static_cast<int>(children().size()); }
    QAccessibleInterface* child(int position) const override {
        const QList<QWidget*> all = children();
        return position >= 0 && position < all.size() ? QAccessible::queryAccessibleInterface(all[position])
                                                      : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* widget = child != nullptr ? qobject_cast<const QWidget*>(child->object()) : nullptr;
        return widget != nullptr ? static_cast<int>(children().indexOf(const_cast<QWidget*>(widget))) : -1;
    }

private:
    const QAbstractItemView* view() const { return static_cast<const QAbstractItemView*>(widget()); }
    QList<QWidget*> children() const {
        QList<QWidget*> all = rowWidgets(view());
        for (QObject* part : view()->children()) {
            auto* shown = qobject_cast<QWidget*>(part);
            if (shown != nullptr && shown != view()->viewport() && !shown->isWindow()) {
                all << shown;
            }
        }
        return all;
    }
};

// A row widget, whose parent for a reader is the list itself once it is placed in the list (a reader may
// meet it before, as its name is set).
class RowCell : public QAccessibleWidget {
public:
    explicit RowCell(QWidget* cell) : QAccessibleWidget(cell, QAccessible::Grouping) {}
    QAccessibleInterface* parent() const override {
        QAbstractItemView* list = listOf(widget());
        return list != nullptr ? QAccessible::queryAccessibleInterface(list) : QAccessibleWidget::parent();
    }
};

QAccessibleInterface* widgetRowsFactory(const QString&, QObject* object) {
    if (isWidgetRowList(object)) {
        return new RowList(static_cast<QAbstractItemView*>(object));
    }
    auto* widget = qobject_cast<QWidget*>(object);
    return isKeyedRow(widget) ? new RowCell(widget) : nullptr;
}

// The row widget of `view` that holds `widget`, or null.
QWidget* rowWidgetHolding(const QAbstractItemView* view, QWidget* widget) {
    for (QWidget* at = widget; at != nullptr && at != view; at = at->parentWidget()) {
        if (at->parentWidget() == view->viewport() && isKeyedRow(at)) {
            return at;
        }
    }
    return nullptr;
}

// The row of `view` that shows `rowWidget`, by the list's own cells: where it stands may lag until the list
// lays its rows out again. -1 where it shows none.
int rowShowing(const QAbstractItemView* view, const QWidget* rowWidget) {
    int shown = -1;
    eachRowWidget(view, [&](int row, const QWidget* cell) {
        shown = cell == rowWidget ? row : -1;
        return cell == rowWidget;
    });
    return shown;
}

// Makes `item` as tall as its row widget at the list's width.
void fitRow(const QListWidget* list, QListWidgetItem* item) {
    const QWidget* row = list->itemWidget(item);
    if (row == nullptr) {
        return;
    }
    const int width = list->viewport()->width();
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    if (item->sizeHint().height() != height) {
        item->setSizeHint(QSize(0, height));
    }
}

// Keeps each row of a list as tall as its widget at the list's width: on a new width, and when a row's
// words or fonts change its height (its request reaches the viewport).
class RowFitter : public QObject {
public:
    explicit RowFitter(QListWidget* list) : QObject(list), list_(list) {
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
            for (int i = 0; i < list_->count(); ++i) {
                fitRow(list_, list_->item(i));
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QListWidget* list_;
};

} // namespace

QListWidget* widgetRowList(const QString& name, ScrollGround ground, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setAccessibleName(name);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // The rows' controls are the stops (those of one row for Tab, the arrows lead to the others'); the rows
    // themselves show no focus and act on nothing.
    list->setFocusPolicy(Qt::NoFocus);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    showBoardThrough(list);
    if (ground == ScrollGround::Window) {
        list->viewport()->setBackgroundRole(QPalette::Window);
        list->viewport()->setAutoFillBackground(true);
    }
    readRowWidgets(list);
    new RowFitter(list);
    return list;
}

void insertWidgetRow(QListWidget* list, int at, QWidget* row, const QString& key, const QString& name) {
    setRowKey(row, key);
    auto* item = new QListWidgetItem;
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(Qt::UserRole, key);
    item->setData(Qt::AccessibleTextRole, name);
    list->insertItem(at, item);
    list->setItemWidget(item, row);
    fitRow(list, item);
}

void arrangeWidgetRows(QListWidget* list, const QStringList& keys, const std::function<void(int at)>& make) {
    const QSet<QString> wanted(keys.begin(), keys.end());
    const auto keyAt = [&](int row) {
        return list->item(row)->data(Qt::UserRole).toString();
    };
    // The window's focus, also while another window is active: the one it gets back.
    QWidget* focused = list->window()->focusWidget();
    const auto holdsFocus = [&](int row) {
        const QWidget* cell = list->itemWidget(list->item(row));
        return focused != nullptr && cell != nullptr && cell->isAncestorOf(focused);
    };
    int at = 0;
    while (at < keys.size()) {
        if (at < list->count() && !wanted.contains(keyAt(at))) {
            delete list->takeItem(at); // its row goes once this turn is over
            continue;
        }
        if (at < list->count() && keyAt(at) == keys[at]) {
            ++at;
            continue;
        }
        int later = at + 1;
        while (later < list->count() && keyAt(later) != keys[at]) {
            ++later;
        }
        if (later < list->count() && !holdsFocus(at)) {
            delete list->takeItem(at); // in the way of a row moved up: made anew where its item now stands
            continue;
        }
        if (later < list->count()) {
            delete list->takeItem(later);
        }
        make(at++);
    }
    while (list->count() > at) {
        delete list->takeItem(list->count() - 1);
    }
}

void readRowWidgets(QAbstractItemView* view) {
    static const bool installed = [] {
        QAccessible::installFactory(widgetRowsFactory);
        return true;
    }();
    (void)installed;
    view->setProperty(listProperty, true);
    // A reader may have met the list before: the stock face it was given then goes.
    if (QAccessibleInterface* stock = QAccessible::queryAccessibleInterface(view);
        stock != nullptr && dynamic_cast<RowList*>(stock) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(stock));
    }
}

// The window's focus, also while another window is active: the one it gets back.
RowFocus::RowFocus(QAbstractItemView* view) : RowFocus(view, view->window()->focusWidget()) {}

RowFocus::RowFocus(QAbstractItemView* view, QWidget* focused) : rebuilding_(view), view_(view) {
    QWidget* row = rowWidgetHolding(view, focused);
    if (row == nullptr || focused->objectName().isEmpty()) {
        return;
    }
    key_ = rowKeyOf(row);
    control_ = focused->objectName();
    row_ = rowShowing(view, row);
    if (row_ < 0) {
        row_ = view->indexAt(row->geometry().center()).row(); // let go, it stands where it was shown
    }
}

void RowFocus::restore() const {
    const QAbstractItemModel* model = view_ ? view_->model() : nullptr;
    // Where the focus is on a control in a row the list still shows, it stays: the rebuild kept that row,
    // wherever it moved, and a control greyed out there while what it started works keeps the focus, dimmed.
    // So does a control that acts outside the list: something else took the focus meanwhile. A row the list
    // let go may still stand until the list lays itself out again.
    QWidget* focused = view_ ? view_->window()->focusWidget() : nullptr;
    const QWidget* row = view_ ? rowWidgetHolding(view_, focused) : nullptr;
    const bool stays = focused != nullptr && focused->isVisible() &&
                       (row == nullptr ? focused->isEnabled() : rowWidgets(view_).contains(row));
    if (model == nullptr || control_.isEmpty() || model->rowCount() == 0 || stays) {
        return;
    }
    // The same item's control, dimmed too where its row was made anew while what it started works; else,
    // that item gone, the one of the row now in its place (or the last one) that acts.
    const auto find = [&](auto wanted) {
        QWidget* found = nullptr;
        eachRowWidget(view_, [&](int row, QWidget* cell) {
            auto* control = cell->findChild<QWidget*>(control_);
            found = control != nullptr && wanted(row, cell, control) ? control : nullptr;
            return found != nullptr;
        });
        return found;
    };
    QWidget* target = find([&](int, QWidget* cell, QWidget*) { return rowKeyOf(cell) == key_; });
    if (target == nullptr) {
        const int place = std::clamp(row_, 0, model->rowCount() - 1);
        target =
            find([&](int row, QWidget*, QWidget* control) { return row == place && control->isEnabled(); });
    }
    if (target != nullptr) {
        focusInPlace(target);
    }
}

} // namespace kelvara
