#include "KelvaraApp/Style/Widgets/ListFocus.hpp"

#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace kelvara {

namespace {

// On a list: the row whose controls Tab reaches, and whether its controls wait to be sorted out after their
// rows were made. On a row's control: the focus policy it was made with, which it wears while its row is
// the one Tab reaches.
constexpr const char* tabRowProperty = "kelvaraTabRow";
constexpr const char* pendingProperty = "kelvaraTabRowPending";
constexpr const char* ownPolicyProperty = "kelvaraOwnFocusPolicy";
// On a list's selection model: its current row already leads the list's Tab row.
constexpr const char* followedProperty = "kelvaraTabRowFollows";
// On a list: how many `Rebuilding`s of its rows are under way.
constexpr const char* rebuildingProperty = "kelvaraRowsRebuilding";

QAbstractItemView* listOfViewport(const QObject* object) {
    auto* view = object != nullptr ? qobject_cast<QAbstractItemView*>(object->parent()) : nullptr;
    return view != nullptr && view->viewport() == object ? view : nullptr;
}

// Where a widget lies in a list: the list and the cell widget (one set on a row's cell) that holds it.
struct RowPlace {
    QAbstractItemView* view = nullptr;
    QWidget* cell = nullptr;
};

RowPlace rowPlaceOf(QWidget* widget) {
    for (QWidget* at = widget; at != nullptr && !at->isWindow(); at = at->parentWidget()) {
        if (QAbstractItemView* view = listOfViewport(at->parentWidget())) {
            return {view, at};
        }
    }
    return {};
}

Qt::FocusPolicy ownPolicy(QWidget* widget) {
    const QVariant kept = widget->property(ownPolicyProperty);
    if (kept.isValid()) {
        return static_cast<Qt::FocusPolicy>(kept.toInt());
    }
    widget->setProperty(ownPolicyProperty, static_cast<int>(widget->focusPolicy()));
    return widget->focusPolicy();
}

// The cell widgets of `row`, left to right.
QList<QWidget*> cellsOf(const QAbstractItemView* view, int row) {
    QList<QWidget*> cells;
    const QAbstractItemModel* model = view->model();
    for (int column = 0; model != nullptr && column < model->columnCount(); ++column) {
        if (QWidget* cell = view->indexWidget(model->index(row, column))) {
            cells << cell;
        }
    }
    return cells;
}

// The controls Tab would reach in `row` were it the row Tab reaches: cell by cell, each in its own order; and
// `dimmed`, a control greyed out under the keys, in its place among them.
QList<QWidget*> controlsOf(const QAbstractItemView* view, int row, const QWidget* dimmed = nullptr) {
    QList<QWidget*> controls;
    for (QWidget* cell : cellsOf(view, row)) {
        QList<QWidget*> inside{cell};
        inside += cell->findChildren<QWidget*>();
        for (QWidget* widget : inside) {
            if ((ownPolicy(widget) & Qt::TabFocus) &&
                ((widget->isEnabled() && !widget->isHidden()) || widget == dimmed)) {
                controls << widget;
            }
        }
    }
    return controls;
}

int rowOf(const QAbstractItemView* view, const QWidget* cell) {
    const QAbstractItemModel* model = view->model();
    for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
        if (cellsOf(view, row).contains(cell)) {
            return row;
        }
    }
    return -1;
}

// Gives Tab the controls of the list's Tab row and takes it from every other row's: those still take a click.
void sortOut(QAbstractItemView* view) {
    view->setProperty(pendingProperty, false);
    const QAbstractItemModel* model = view->model();
    if (model == nullptr) {
        return;
    }
    const int tabRow = ListFocus::tabRow(view);
    for (int row = 0; row < model->rowCount(); ++row) {
        for (QWidget* cell : cellsOf(view, row)) {
            QList<QWidget*> inside{cell};
            inside += cell->findChildren<QWidget*>();
            for (QWidget* widget : inside) {
                const Qt::FocusPolicy own = ownPolicy(widget);
                if (own & Qt::TabFocus) {
                    widget->setFocusPolicy(row == tabRow ? own : Qt::ClickFocus);
                }
            }
        }
    }
}

// The row worked is the list's current row too, whichever way it was reached: a row's control, or the
// arrows on the list itself; Tab reaches that row's controls, and the arrows on the list go on from it.
void makeTabRow(QAbstractItemView* view, int row) {
    if (row < 0) {
        return;
    }
    view->setProperty(tabRowProperty, row);
    sortOut(view);
    const QModelIndex current = view->currentIndex();
    if (current.row() != row && view->model() != nullptr && view->selectionModel() != nullptr) {
        // A row's control has the focus, not the list: its current row follows unheard. And the list stays
        // where it is: a row clicked is in sight, and a row the keys reach is scrolled to as its control
        // takes the focus. Scrolled here, a button half in sight would move from under the pointer between
        // its press and its release, and the click would be lost.
        ListFocus::moveCurrentRow(view, view->model()->index(row, std::max(0, current.column())),
                                  QItemSelectionModel::NoUpdate, false);
    }
}

void followCurrentRow(QAbstractItemView* view) {
    QItemSelectionModel* selection = view->selectionModel();
    if (selection == nullptr || selection->property(followedProperty).toBool()) {
        return;
    }
    selection->setProperty(followedProperty, true);
    QObject::connect(selection, &QItemSelectionModel::currentRowChanged, view,
                     [view](const QModelIndex& current) {
                         if (current.isValid()) {
                             makeTabRow(view, current.row());
                         }
                     });
}

// Rows come one cell widget at a time: they are sorted out once all of them are in.
void sortOutSoon(QAbstractItemView* view) {
    followCurrentRow(view);
    if (view->property(pendingProperty).toBool()) {
        return;
    }
    view->setProperty(pendingProperty, true);
    QTimer::singleShot(0, view, [guarded = QPointer<QAbstractItemView>(view)] {
        if (guarded) {
            sortOut(guarded);
        }
    });
}

// The control of another row an arrow key leads to from `control` (the `at`-th of row `from`): of the
// rows from `first` on in `direction` up to `from`, the first that has controls gives its control of the
// same name, or the one in the same place; null when there is none. `landed` is that row.
QWidget* controlInRow(const QAbstractItemView* view, int from, int first, int direction,
                      const QWidget* control, int at, int& landed) {
    const int rows = view->model()->rowCount();
    for (int row = first; row >= 0 && row < rows && row != from; row += direction) {
        const QList<QWidget*> controls = controlsOf(view, row);
        if (controls.isEmpty()) {
            continue;
        }
        landed = row;
        if (!control->objectName().isEmpty()) {
            for (QWidget* candidate : controls) {
                if (candidate->objectName() == control->objectName()) {
                    return candidate;
                }
            }
        }
        return controls[std::min(at, static_cast<int>(controls.size()) - 1)];
    }
    return nullptr;
}

// How many rows like the one of `cell` the list shows at once: how far Page Up and Page Down go.
int rowsInSight(const QAbstractItemView* view, const QWidget* cell) {
    return std::max(1, view->viewport()->height() / std::max(1, cell->height()));
}

// The arrows, Home and End (Page Up and Page Down) on a button in a row: the focus goes to another row's
// control, or to the row's next or previous one; also from a button that keeps the focus dimmed while what
// it started works. True when the key was one of these.
bool moveWithin(const RowPlace& place, QWidget* control, const QKeyEvent* key) {
    if (qobject_cast<QAbstractButton*>(control) == nullptr || key->modifiers() != Qt::NoModifier) {
        return false;
    }
    QAbstractItemView* view = place.view;
    const int row = rowOf(view, place.cell);
    const QList<QWidget*> controls = controlsOf(view, row, control);
    const int at = static_cast<int>(controls.indexOf(control));
    if (row < 0 || at < 0) {
        return false;
    }
    const int rows = view->model()->rowCount();
    QWidget* target = nullptr;
    int landed = row;
    switch (key->key()) {
    case Qt::Key_Up:
        target = controlInRow(view, row, row - 1, -1, control, at, landed);
        break;
    case Qt::Key_Down:
        target = controlInRow(view, row, row + 1, 1, control, at, landed);
        break;
    case Qt::Key_Home:
        target = controlInRow(view, row, 0, 1, control, at, landed);
        break;
    case Qt::Key_End:
        target = controlInRow(view, row, rows - 1, -1, control, at, landed);
        break;
    case Qt::Key_PageUp:
        target =
            controlInRow(view, row, std::max(0, row - rowsInSight(view, place.cell)), 1, control, at, landed);
        break;
    case Qt::Key_PageDown:
        target = controlInRow(view, row, std::min(rows - 1, row + rowsInSight(view, place.cell)), -1, control,
                              at, landed);
        break;
    case Qt::Key_Left:
        target = at > 0 ? controls[at - 1] : nullptr;
        break;
    case Qt::Key_Right:
        target = at + 1 < controls.size() ? controls[at + 1] : nullptr;
        break;
    default:
        return false;
    }
    if (target != nullptr) {
        makeTabRow(view, landed);
        target->setFocus(Qt::TabFocusReason);
    }
    return true;
}

// The row `cell` shows: the one whose cell it is, or, for a row being taken out (its cell no longer the
// list's), the one it still stands on.
int rowOfCell(const QAbstractItemView* view, QWidget* cell) {
    const int row = rowOf(view, cell);
    return row >= 0 ? row : view->indexAt(cell->geometry().center()).row();
}

// The controls of `row` that Tab would reach in it, whether they act now or not, in order; `cell` (one the
// row is losing) among them.
QList<QWidget*> allControlsOf(const QAbstractItemView* view, int row, QWidget* cell) {
    QList<QWidget*> cells = cellsOf(view, row);
    if (!cells.contains(cell)) {
        cells << cell;
    }
    QList<QWidget*> controls;
    for (QWidget* each : cells) {
        QList<QWidget*> inside{each};
        inside += each->findChildren<QWidget*>();
        for (QWidget* widget : inside) {
            if (ownPolicy(widget) & Qt::TabFocus) {
                controls << widget;
            }
        }
    }
    return controls;
}

// The nearest control of `control`'s own row or list that acts and is shown: in its row the nearer of those
// before and after it (the one before on a tie), else the same control of the next row, else of the one
// before. `landed` is its row; null when there is none.
QWidget* nearestControl(const RowPlace& place, QWidget* control, int& landed) {
    const QAbstractItemView* view = place.view;
    landed = rowOfCell(view, place.cell);
    if (landed < 0) {
        return nullptr;
    }
    const QList<QWidget*> row = allControlsOf(view, landed, place.cell);
    const int at = static_cast<int>(row.indexOf(control));
    for (int step = 1; at >= 0 && step < row.size(); ++step) {
        for (const int k : {at - step, at + step}) {
            if (k >= 0 && k < row.size() && row[k]->isEnabled() && row[k]->isVisibleTo(view->viewport())) {
                return row[k];
            }
        }
    }
    const int from = landed;
    if (QWidget* next = controlInRow(view, from, from + 1, 1, control, std::max(at, 0), landed)) {
        return next;
    }
    return controlInRow(view, from, from - 1, -1, control, std::max(at, 0), landed);
}

bool isTab(const QKeyEvent* key) {
    return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
}

class ListFocusFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
            // A table walks its cells with Tab unless told not to: in a list the arrows do that.
            if (auto* view = qobject_cast<QAbstractItemView*>(watched)) {
                view->setTabKeyNavigation(false);
            }
            return false;
        case QEvent::ChildAdded:
            if (QAbstractItemView* view = listOfViewport(watched)) {
                sortOutSoon(view);
            }
            return false;
        case QEvent::FocusIn:
            if (watched->isWidgetType()) {
                const RowPlace place = rowPlaceOf(static_cast<QWidget*>(watched));
                if (place.view != nullptr) {
                    makeTabRow(place.view, rowOf(place.view, place.cell));
                }
            }
            return false;
        case QEvent::KeyPress:
            return watched->isWidgetType() &&
                   keyPress(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
        default:
            return false;
        }
    }

private:
    static bool keyPress(QWidget* receiver, QKeyEvent* key) {
        const RowPlace place = rowPlaceOf(receiver);
        const bool inList = place.view != nullptr || qobject_cast<QAbstractItemView*>(receiver) != nullptr;
        if (!inList) {
            return false;
        }
        // Ctrl-Tab leaves a list as Tab does: the way out of a control that keeps Tab for itself.
        if (isTab(key) && (key->modifiers() & Qt::ControlModifier)) {
            QKeyEvent plain(QEvent::KeyPress, key->key(), key->modifiers() & ~Qt::ControlModifier,
                            key->text(), key->isAutoRepeat(), key->count());
            QApplication::sendEvent(receiver, &plain);
            return true;
        }
        return place.view != nullptr && moveWithin(place, receiver, key);
    }
};

} // namespace

namespace ListFocus {

void install() {
    qApp->installEventFilter(new ListFocusFilter(qApp));
}

int tabRow(const QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    const int rows = model != nullptr ? model->rowCount() : 0;
    return std::clamp(view->property(tabRowProperty).toInt(), 0, std::max(0, rows - 1));
}

QWidget* handOnFocus(QWidget* control) {
    const RowPlace place = rowPlaceOf(control);
    if (place.view == nullptr || place.view->model() == nullptr || !place.view->isVisible()) {
        return nullptr;
    }
    if (!control->isVisible() && place.view->property(rebuildingProperty).toInt() > 0) {
        return control;
    }
    int landed = -1;
    QWidget* target = nearestControl(place, control, landed);
    if (target == nullptr) {
        return nullptr;
    }
    makeTabRow(place.view, landed);
    focusInPlace(target);
    return target;
}

void moveCurrentRow(QAbstractItemView* view, const QModelIndex& index,
                    QItemSelectionModel::SelectionFlags how, bool told) {
    QItemSelectionModel* selection = view->selectionModel();
    if (selection == nullptr) {
        return;
    }
    if (told && view->hasFocus()) {
        selection->setCurrentIndex(index, how);
        return;
    }
    {
        const QSignalBlocker unheard(selection);
        selection->setCurrentIndex(index, how);
    }
    view->viewport()->update();
}

void keepCurrentRow(QAbstractItemView* view, std::function<QString(const QModelIndex&)> identity) {
    // The current row and each row it lies in, outermost first: what each shows, and where it stood.
    struct Kept {
        QStringList shows;
        QList<int> rows;
    };
    auto kept = std::make_shared<Kept>();
    QAbstractItemModel* model = view->model();
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, view, [view, kept, identity] {
        *kept = {};
        for (QModelIndex at = view->currentIndex(); at.isValid(); at = at.parent()) {
            kept->shows.prepend(identity(at));
            kept->rows.prepend(at.row());
        }
    });
    // After the view's own handling of the reset, which forgets its current row.
    QObject::connect(model, &QAbstractItemModel::modelReset, view, [view, model, kept, identity] {
        QModelIndex parent;
        QModelIndex found;
        bool same = true;
        for (int depth = 0; depth < kept->shows.size() && same; ++depth) {
            QModelIndex match;
            for (int row = 0; !match.isValid(); ++row) {
                if (row >= model->rowCount(parent)) {
                    if (!model->canFetchMore(parent)) {
                        break;
                    }
                    model->fetchMore(parent);
                    if (row >= model->rowCount(parent)) {
                        break;
                    }
                }
                const QModelIndex at = model->index(row, 0, parent);
                if (identity(at) == kept->shows[depth]) {
                    match = at;
                }
            }
            if (!match.isValid()) {
                // Gone: the row now in its place, or the last one.
                same = false;
                const int rows = model->rowCount(parent);
                match =
                    rows > 0 ? model->index(std::min(kept->rows[depth], rows - 1), 0, parent) : QModelIndex();
            }
            if (match.isValid()) {
                found = match;
                parent = match;
            }
        }
        *kept = {};
        if (found.isValid()) {
            // The same row again is news to no one; the row now in its place is told, where the list has the
            // focus.
            moveCurrentRow(view, found, QItemSelectionModel::NoUpdate, !same);
        }
    });
}

Rebuilding::Rebuilding(QAbstractItemView* view) : view_(view) {
    view->setProperty(rebuildingProperty, view->property(rebuildingProperty).toInt() + 1);
    // A current row that goes moves the list's current row, which Qt's views tell a reader as the list's
    // own focus: where the list does not have it, the rows come and go unheard.
    selection_ = view->selectionModel();
    if (selection_ != nullptr && !view->hasFocus()) {
        wasBlocked_ = selection_->blockSignals(true);
    } else {
        selection_ = nullptr;
    }
}

Rebuilding::~Rebuilding() {
    if (view_.isNull()) {
        return;
    }
    if (selection_ != nullptr) {
        selection_->blockSignals(wasBlocked_);
        view_->viewport()->update();
    }
    const int left = view_->property(rebuildingProperty).toInt() - 1;
    view_->setProperty(rebuildingProperty, left);
    // The window's focus, also while another window is active: the one it gets back.
    QWidget* focused = view_->window()->focusWidget();
    if (left > 0 || focused == nullptr || focused->isVisible() || rowPlaceOf(focused).view != view_) {
        return;
    }
    // Where the list has no control left to take it, the window's own rule places it once the screen is
    // made anew.
    handOnFocus(focused);
}

} // namespace ListFocus

} // namespace kelvara
