/*
 * Supplies the uninstaller's two list views with Qt item models and row painters. AppListModel
 * wraps a vector of installed apps and answers name, icon, caption, size and path roles, caching
 * each app's icon by path the first time it is asked for; AppRowDelegate draws a row from those
 * roles. PlanListModel holds the plan items and the set of ticked identifiers. PlanRowDelegate
 * paints and hit-tests the check, lock and reveal areas through shared static rectangles, so
 * clicks land exactly where painting put them. Ticks change through setData, which emits
 * tickedChanged; setPlan and setTicked replace state without that signal.
 */
#include "KelvaraApp/Screens/Apps/AppsLists.hpp"

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Platform/BundleIcon.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Apps/AppListing.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace kelvara {

namespace {

// Dimmed text is the palette's text colour at 60% alpha, used for sizes, captions and symbols.
QColor secondary(const QPalette& palette) {
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.6);
    return color;
}

QFont appCaptionFont(const QFont& base) {
    QFont font = base;
    // The caption line is 85% of the row font's point size.
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

void paintBackground(QPainter* painter, const QStyleOptionViewItem& option) {
    // Selection fills with the full highlight and hover with a quarter-alpha highlight; the focus
    // ring is drawn over either, 1 px inside the row.
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(option.rect, option.palette.color(QPalette::Highlight));
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.color(QPalette::Highlight);
        hover.setAlphaF(0.25);
        painter->fillRect(option.rect, hover);
    }
    if (option.state & QStyle::State_HasFocus) {
        ChalkPaint::focusRing(*painter, QRectF(option.rect).adjusted(1, 1, -1, -1), 6);
    }
}

QString appSizeText(const QModelIndex& index) {
    // Formats the byte count of sizeRole for both lists.
    return QString::fromStdString(vz::ByteFormat::string(index.data(sizeRole).toLongLong()));
}

// Two lines in `box`: the first in the row's font, the second smaller and dimmer; both cut in the middle.
void paintTwoLines(QPainter* painter, const QStyleOptionViewItem& option, const QRect& box,
                   const QString& first, const QString& second) {
    const QFont caption = appCaptionFont(option.font);
    const QFontMetrics top(option.font);
    const QFontMetrics bottom(caption);
    // The two lines and the 2 px gap between them form one block, centred vertically. Example:
    // line heights of 16 and 14 in a 46 px box give a 32 px block starting 7 px below the top.
    const int height = top.height() + 2 + bottom.height();
    const int y = box.top() + (box.height() - height) / 2;
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    // Middle elision keeps both the start and the end of a long name or path visible.
    painter->drawText(QRect(box.left(), y, box.width(), top.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      top.elidedText(first, Qt::ElideMiddle, box.width()));
    painter->setFont(caption);
    painter->setPen(secondary(option.palette));
    painter->drawText(QRect(box.left(), y + top.height() + 2, box.width(), bottom.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      bottom.elidedText(second, Qt::ElideMiddle, box.width()));
}

} // namespace

QLabel* secondaryLabel(const QString& text, double scale, QWidget* parent) {
    // The chalk's secondary text, set here: a palette taken from the parent would be the default one,
    // before the label joins its window.
    return chalkLabel(text, scaledFont(parent, scale), Chalk::dust(), parent);
}

QIcon appIcon(const Workspace& workspace, const QString& bundlePath) {
    QIcon icon = workspace.icon(bundlePath);
    // A null desktop icon sends the bundle to its own Info.plist lookup, which in turn falls back
    // to the generic icon.
    return icon.isNull() ? bundleIcon(bundlePath) : icon;
}

// ---- Applications ----------------------------------------------------------------------------------

AppListModel::AppListModel(Workspace& workspace, QObject* parent)
    : QAbstractListModel(parent), workspace_(workspace) {}

void AppListModel::setApps(std::vector<vz::InstalledApp> apps) {
    // A full reset, because the new list may differ in length and order. Views drop their indexes
    // and selection. The icon cache is not cleared, so an app that comes back reuses its icon.
    beginResetModel();
    apps_ = std::move(apps);
    endResetModel();
}

// A linear search that returns the first app whose url matches.
int AppListModel::rowOf(const std::string& path) const {
    for (std::size_t i = 0; i < apps_.size(); ++i) {
        if (apps_[i].url == path) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int AppListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(apps_.size());
}

QVariant AppListModel::data(const QModelIndex& index, int role) const {
    // A row past the end gives an empty QVariant instead of indexing out of range.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& app = apps_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownName(app.name);
    case Qt::DecorationRole: {
        // Fetching an icon costs a workspace call, so each url's icon is stored in the mutable map
        // on its first request and reused on later paints; entries are never removed.
        auto found = icons_.find(app.url);
        if (found == icons_.end()) {
            found = icons_.emplace(app.url, appIcon(workspace_, QString::fromStdString(app.url))).first;
        }
        return found->second;
    }
    case captionRole:
        // The caption is rebuilt on every call against the current time, so its "used …" text
        // follows the clock whenever the row repaints.
        return QString::fromStdString(appCaption(app, std::chrono::system_clock::now()));
    case sizeRole:
        return QVariant::fromValue<qint64>(app.size);
    case pathRole:
    // An app row reveals and copies the same bundle path.
    case copiedRole:
        return QString::fromStdString(app.url);
    default:
        return {};
    }
}

void AppRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    painter->save();
    paintBackground(painter, option);
    // Row layout: 10 px side margins, a 32 px icon centred vertically, the size right-aligned at
    // its own width, and the two text lines between them, 11 px after the icon and 10 px before
    // the size.
    const QRect row = option.rect.adjusted(10, 0, -10, 0);
    const QRect iconBox(row.left(), row.center().y() - 16, 32, 32);
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    if (!icon.isNull()) {
        icon.paint(painter, iconBox);
    }
    const QString size = appSizeText(index);
    const QFontMetrics metrics(option.font);
    const int sizeWidth = metrics.horizontalAdvance(size);
    painter->setFont(option.font);
    painter->setPen(secondary(option.palette));
    painter->drawText(QRect(row.right() - sizeWidth, row.top(), sizeWidth, row.height()),
                      Qt::AlignRight | Qt::AlignVCenter, size);
    const QRect text(iconBox.right() + 11, row.top(), row.right() - sizeWidth - 10 - iconBox.right() - 11,
                     row.height());
    paintTwoLines(painter, option, text, index.data().toString(), index.data(captionRole).toString());
    painter->restore();
}

QSize AppRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // At least 46 px tall, or taller when two font lines plus 14 px exceed that.
    return {200, std::max(46, QFontMetrics(option.font).height() * 2 + 14)};
}

// ---- The plan --------------------------------------------------------------------------------------

void PlanListModel::setPlan(std::vector<vz::ScanItem> plan, IdentifierSet ticked) {
    // Plan and ticks are replaced inside one reset, so no view sees the new items paired with the
    // old ticks.
    beginResetModel();
    plan_ = std::move(plan);
    ticked_ = std::move(ticked);
    endResetModel();
}

void PlanListModel::setTicked(IdentifierSet ticked) {
    ticked_ = std::move(ticked);
    // Repaints only the check state of every row. It emits no tickedChanged, which setData keeps
    // for changes made by the user.
    if (!plan_.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
    }
}

int PlanListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(plan_.size());
}

QVariant PlanListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& item = plan_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownName(item.title);
    case Qt::CheckStateRole:
        // Ticks are matched by item id. Ids in the set that no plan item carries are simply never
        // shown.
        return ticked_.count(item.id) > 0 ? Qt::Checked : Qt::Unchecked;
    case captionRole:
        return QString::fromStdString(item.reason);
    case sizeRole:
        return QVariant::fromValue<qint64>(item.size);
    case pathRole:
        // A command has no path to reveal; the empty string hides the reveal symbol and makes its
        // click area inert.
        return item.target.is<vz::ItemTarget::Command>()
                   ? QString()
                   : QString::fromStdString(item.anyPath().value_or(""));
    case adminRole:
        return item.target.is<vz::ItemTarget::AdminPath>();
    case copiedRole:
        // Copying falls back to the title when an item has no path.
        return QString::fromStdString(item.anyPath().value_or(item.title));
    default:
        return {};
    }
}

bool PlanListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the check state can be edited; any other role is refused.
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::CheckStateRole) {
        return false;
    }
    const auto& id = plan_[static_cast<std::size_t>(index.row())].id;
    // Any state other than Checked, partial included, unticks the item.
    if (value.value<Qt::CheckState>() == Qt::Checked) {
        ticked_.insert(id);
    } else {
        ticked_.erase(id);
    }
    // The set is updated before the signals fire, so listeners already read the new state through
    // ticked().
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    Q_EMIT tickedChanged();
    return true;
}

Qt::ItemFlags PlanListModel::flags(const QModelIndex& index) const {
    // Every row is checkable; the delegate's editorEvent handles the clicks itself.
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
}

// The check is a 16 px square, 14 px from the left edge and centred vertically.
QRect PlanRowDelegate::checkRect(const QRect& row) {
    return {row.left() + 14, row.center().y() - 8, 16, 16};
}

// The reveal symbol is an 18 px square, 14 px in from the right edge.
QRect PlanRowDelegate::revealRect(const QRect& row) {
    return {row.right() - 14 - 18, row.center().y() - 9, 18, 18};
}

// The lock sits left of the 90 px size column and its gap, 112 px before the reveal symbol: with
// the reveal's left edge at right - 32, the lock's left edge is at right - 144.
QRect PlanRowDelegate::lockRect(const QRect& row) {
    return {revealRect(row).left() - 90 - 22, row.center().y() - 7, 14, 14};
}

void PlanRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    paintBackground(painter, option);
    const QRect row = option.rect;
    QStyleOptionButton check;
    check.rect = checkRect(row);
    check.state = QStyle::State_Enabled |
                  (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On
                                                                                         : QStyle::State_Off);
    const QWidget* widget = option.widget;
    // Draws the checkbox with the view's own style when a widget is known, otherwise with the
    // application's style.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);

    const QColor dim = secondary(option.palette);
    const QRect reveal = revealRect(row);
    if (!index.data(pathRole).toString().isEmpty()) {
        Symbols::paint(*painter, reveal, "magnifyingglass.circle", dim);
    }
    const QString size = appSizeText(index);
    // The size column is 90 px wide and ends 6 px before the reveal symbol.
    const QRect sizeBox(reveal.left() - 90 - 6, row.top(), 90, row.height());
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(sizeBox, Qt::AlignRight | Qt::AlignVCenter, size);
    if (index.data(adminRole).toBool()) {
        Symbols::paint(*painter, lockRect(row), "lock", dim);
    }
    // The title and reason run from the check to the lock's place, with 10 px and 8 px gaps. The
    // width is the same whether or not a lock is drawn, so text lines up across rows.
    const QRect text(check.rect.right() + 10, row.top(), lockRect(row).left() - 8 - check.rect.right() - 10,
                     row.height());
    paintTwoLines(painter, option, text, index.data().toString(), index.data(captionRole).toString());
    painter->restore();
}

QSize PlanRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Two font lines plus 14 px, with no minimum height, unlike app rows.
    return {300, QFontMetrics(option.font).height() * 2 + 14};
}

bool PlanRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Only mouse releases are handled here; every other event takes the default path.
    if (event->type() != QEvent::MouseButtonRelease) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const QPoint at = mouse->position().toPoint();
    // The hit area is the check grown 6 px on each side, 28 px square. It toggles through setData,
    // so tickedChanged fires.
    if (checkRect(option.rect).adjusted(-6, -6, 6, 6).contains(at)) {
        const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    const QString path = index.data(pathRole).toString();
    // The reveal area is grown by 4 px, and it is ignored on rows that have no path.
    if (!path.isEmpty() && revealRect(option.rect).adjusted(-4, -4, 4, 4).contains(at)) {
        Q_EMIT revealRequested(path);
        return true;
    }
    // Clicks anywhere else are left unconsumed for the view.
    return false;
}

bool PlanRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The password tooltip appears only over an admin item's lock, grown by 4 px; anywhere else
    // the default tooltip handling applies.
    if (event && index.data(adminRole).toBool() &&
        lockRect(option.rect).adjusted(-4, -4, 4, 4).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Needs your password"), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace kelvara
