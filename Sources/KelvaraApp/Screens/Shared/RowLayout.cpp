/*
 * Works out where each part of a header row and an item row sits, opens each painted row, reads
 * the left-button release that decides a click, and fits key and copy handling onto a list of
 * painted rows. Each layout places its trailing columns from the right edge inward and its leading
 * ones from the left, and the text takes what is left between them. `answerRowKeys` and
 * `copyRowsRaw` each install an event filter that the list owns. The key filter sends each key to
 * the `RowKeys` callbacks for the current row, and lends those callbacks to `announceRows` for as
 * long as the filter lives.
 */
#include "KelvaraApp/Screens/Shared/RowLayout.hpp"

#include "KelvaraApp/Platform/Clipboard.hpp"
#include "KelvaraApp/Screens/Shared/RowAccessible.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <algorithm>

namespace kelvara {

using namespace RowMetrics;

namespace {

QRect centredSquare(int left, const QRect& row, int side) {
    // For an even side the square starts one pixel lower, so it leaves equal room above and below.
    // For a row at top 0 with height 50, the centre y is 24 and a side of 16 gives 17..32, with 17
    // pixels free above and 17 below.
    return {left, row.center().y() - side / 2 + (side % 2 == 0 ? 1 : 0), side, side};
}

} // namespace

HeaderLayout headerLayout(const QRect& row, int sizeWidth) {
    HeaderLayout l;
    l.checkbox = centredSquare(row.left() + margin, row, checkboxSide);
    l.icon = centredSquare(l.checkbox.right() + 1 + spacing, row, iconSide);
    // `right() + 1` is one past the last pixel. In a row spanning 0..499, the chevron spans
    // 468..487, which leaves exactly the 12-pixel margin 488..499.
    l.chevron = centredSquare(row.right() + 1 - margin - chevronSide, row, chevronSide);
    l.size = QRect(l.chevron.left() - spacing - sizeWidth, row.top(), sizeWidth, row.height());
    const int textLeft = l.icon.right() + 1 + spacing;
    // Clamped so that a row too narrow for its size text gives empty title and caption rects
    // rather than negative widths.
    const int textWidth = std::max(0, l.size.left() - spacing - textLeft);
    const int mid = row.center().y();
    l.title = QRect(textLeft, mid - 18, textWidth, 18);
    l.caption = QRect(textLeft, mid + 1, textWidth, 15);
    return l;
}

// For a row spanning x 0..599 with reveal and no date: the reveal is 568..587, the size is
// 478..557, the checkbox is 40..55 and the text column is 66..467, which is 402 wide.
ItemLayout itemLayout(const QRect& row, int titleWidth, int badgeWidth, int dateWidth, bool reveal) {
    ItemLayout l;
    l.checkbox = centredSquare(row.left() + margin + itemIndent, row, checkboxSide);
    int right = row.right() + 1 - margin;
    if (reveal) {
        l.reveal = centredSquare(right - revealSide, row, revealSide);
        right = l.reveal.left() - spacing;
    }
    l.size = QRect(right - sizeColumn, row.top(), sizeColumn, row.height());
    right = l.size.left() - spacing;
    if (dateWidth > 0) {
        l.date = QRect(right - dateWidth, row.top(), dateWidth, row.height());
        right = l.date.left() - spacing;
    }
    const int columnLeft = l.checkbox.right() + 1 + spacing;
    const int columnWidth = std::max(0, right - columnLeft);
    const int top = row.top() + 6;
    // Room is kept for the 6-pixel gap and the badge, so the badge, placed just after the title,
    // never reaches the date or size column. With the column above and a badge of 60, the title
    // gets at most 336.
    const int titleRoom = std::max(0, columnWidth - 6 - badgeWidth);
    l.title = QRect(columnLeft, top, std::min(titleWidth, titleRoom), 18);
    l.badge = QRect(l.title.right() + 1 + 6, top + 2, badgeWidth, 14);
    // For a row spanning y 0..55, the reason starts at 26 and is 25 high, which leaves 4 pixels
    // below it.
    l.reason = QRect(columnLeft, top + 20, columnWidth, row.bottom() - 4 - (top + 20));
    return l;
}

void beginRow(QPainter& painter, const QStyleOptionViewItem& option) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (option.state & QStyle::State_MouseOver) {
        // The hover tint is ink at 4% opacity. The focus ring is inset 2 pixels at the sides and 1
        // at the top and bottom, with a corner radius of 6.
        painter.fillRect(option.rect, Chalk::withOpacity(Chalk::ink(), 0.04));
    }
    if (option.state & QStyle::State_HasFocus) {
        ChalkPaint::focusRing(painter, QRectF(option.rect).adjusted(2, 1, -2, -1), 6);
    }
}

std::optional<QPoint> leftReleaseAt(const QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) {
        return std::nullopt;
    }
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return std::nullopt;
    }
    return mouse->position().toPoint();
}

namespace {

class RowKeyFilter : public QObject {
public:
    // The filter is parented to the list, so it is destroyed with the list. That destructor is
    // what withdraws the `keys_` pointer lent to `announceRows`.
    RowKeyFilter(QAbstractItemView* list, RowKeys keys) : QObject(list), list_(list), keys_(std::move(keys)) {
        announceRows(list_, &keys_);
    }
    ~RowKeyFilter() override { announceRows(list_, nullptr); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != list_ || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = list_->currentIndex();
        // The keypad flag is dropped so that keypad Enter and keypad arrows count as unmodified
        // keys.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (!current.isValid()) {
            return false;
        }
        // Tested before the modifier check below, because Shift-F10 carries a modifier.
        const bool menuKey = (key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
                             (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
        if (menuKey) {
            offerMenu(current);
            return true;
        }
        if (modifiers != Qt::NoModifier) {
            return false;
        }
        const auto* tree = qobject_cast<QTreeView*>(list_);
        // Only a tree view can open rows, so every row of a flat list counts as a leaf.
        const bool parent = tree != nullptr && list_->model()->hasChildren(current);
        const bool open = parent && tree->isExpanded(current);
        // Each handled key returns true even when its callback is empty, so the view's own Space
        // and arrow handling never runs for it.
        switch (key->key()) {
        case Qt::Key_Space:
            if (keys_.tick) {
                keys_.tick(current);
            }
            return true;
        case Qt::Key_Right:
            if (parent && !open && keys_.toggleOpen) {
                keys_.toggleOpen(current);
            }
            return true;
        // On an open row this closes it. On a closed row or a leaf it moves up to the parent, and
        // at the top level nothing happens.
        case Qt::Key_Left:
            if (open && keys_.toggleOpen) {
                keys_.toggleOpen(current);
            } else if (current.parent().isValid()) {
                list_->setCurrentIndex(current.parent());
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const QStringList actions = keys_.actions ? keys_.actions(current) : QStringList();
            if (!actions.isEmpty() && keys_.press) {
                keys_.press(current, actions.first());
            } else if (parent && keys_.toggleOpen) {
                keys_.toggleOpen(current);
            }
            return true;
        }
        // Up, Down and every other key go on to the view.
        default:
            return false;
        }
    }

private:
    void offerMenu(const QModelIndex& index) {
        const QStringList actions = keys_.actions ? keys_.actions(index) : QStringList();
        if (actions.isEmpty() || !keys_.press) {
            return;
        }
        // The menu deletes itself when closed. Each action's slot uses the list as its context, so
        // it is disconnected if the list goes first.
        auto* menu = new QMenu(list_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // A persistent index follows the row through model changes while the menu is open. A row
        // removed meanwhile fails `isValid` and is skipped.
        const QPersistentModelIndex row(index);
        for (const QString& label : actions) {
            menu->addAction(label, list_, [this, row, label] {
                if (row.isValid()) {
                    keys_.press(row, label);
                }
            });
        }
        const QRect place = list_->visualRect(index);
        // The popup sits 24 pixels in from the row's left edge, just under the row, with the first
        // (main) action active for the keyboard.
        menu->popup(list_->viewport()->mapToGlobal(QPoint(place.left() + 24, place.bottom())));
        menu->setActiveAction(menu->actions().first());
    }

    QAbstractItemView* list_;
    RowKeys keys_;
};

class RowCopyFilter : public QObject {
public:
    RowCopyFilter(QAbstractItemView* list, std::function<std::string(const QModelIndex&)> raw)
        : QObject(list), list_(list), raw_(std::move(raw)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != list_ || event->type() != QEvent::KeyPress ||
            !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            return false;
        }
        if (const QModelIndex current = list_->currentIndex(); current.isValid()) {
            copyRawText(raw_(current));
        }
        // Copy is consumed even without a current row, so the view's own copy of the shown text
        // never runs.
        return true;
    }

private:
    QAbstractItemView* list_;
    std::function<std::string(const QModelIndex&)> raw_;
};

} // namespace

void answerRowKeys(QAbstractItemView* list, RowKeys keys) {
    // `StrongFocus` lets both Tab and a click give the list the focus.
    list->setFocusPolicy(Qt::StrongFocus);
    list->installEventFilter(new RowKeyFilter(list, std::move(keys)));
}

void copyRowsRaw(QAbstractItemView* list, std::function<std::string(const QModelIndex&)> raw) {
    list->installEventFilter(new RowCopyFilter(list, std::move(raw)));
}

} // namespace kelvara
