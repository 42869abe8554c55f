/*
 * Paints every row of the result list by hand and turns clicks, keys and hovers on those rows into
 * model changes or signals. Rows are told apart by the model's kind role: category headers, item
 * rows, and one-line captions for a "more" count or a category error. The header and item layouts,
 * computed from the row rect and measured text widths, serve both painting and hit-testing, so a
 * click lands where its part was drawn. makeResultList wires view, delegate and model together:
 * ticks go to the model, while header opening and reveal go out as the delegate's signals.
 */
#include "KelvaraApp/Screens/Shared/ResultListDelegate.hpp"

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Platform/Clipboard.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "KelvaraApp/Style/Widgets/RiskBadge.hpp"

#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <QTreeView>

#include <cmath>

namespace kelvara {

namespace {

using Kind = ResultListModel::Kind;

// The same fonts measure text for the layouts and draw it, so measured widths match what is
// painted.
QFont headerTitleFont() {
    return Fonts::rounded(13.5, QFont::Bold);
}
QFont headerCaptionFont() {
    return Fonts::rounded(10.5);
}
QFont sizeFont() {
    return Fonts::digits(12, QFont::Medium);
}
QFont resultTitleFont() {
    return Fonts::rounded(12.5);
}
QFont reasonFont() {
    return Fonts::rounded(10.5);
}
QFont captionFont() {
    return Fonts::rounded(10);
}

// A row's actions, as its menu lists them.
const QString revealAction = QStringLiteral("Reveal in Finder");
const QString copyReasonAction = QStringLiteral("Copy Reason");

Kind kindOf(const QModelIndex& index) {
    return static_cast<Kind>(index.data(ResultListModel::KindRole).toInt());
}

const ResultListModel* resultModel(const QModelIndex& index) {
    return qobject_cast<const ResultListModel*>(index.model());
}

QString sizeText(const QModelIndex& index) {
    return QString::fromStdString(vz::ByteFormat::string(index.data(ResultListModel::SizeRole).toLongLong()));
}

// Rounded up so a measured width never falls short of the text by a fraction of a pixel.
int textWidth(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// At most two lines, the second cut with an ellipsis when the text goes on.
void drawTwoLines(QPainter& p, const QRect& rect, const QString& text) {
    const QFontMetricsF metrics(p.font());
    QTextLayout layout(text, p.font());
    layout.beginLayout();
    double y = rect.top();
    for (int line = 0; line < 2; ++line) {
        QTextLine textLine = layout.createLine();
        // A short or empty text yields no further line, so the loop stops after one line or none.
        if (!textLine.isValid()) {
            break;
        }
        textLine.setLineWidth(rect.width());
        // The first line shows only its own span. The second takes everything from its start to
        // the end, so a text needing three lines ends in an ellipsis on the second. Each piece is
        // trimmed of the spaces at the break before eliding.
        const QString piece = text.mid(textLine.textStart(), line == 1 ? -1 : textLine.textLength());
        const QString shown = metrics.elidedText(piece.trimmed(), Qt::ElideRight, rect.width());
        p.drawText(QRectF(rect.left(), y, rect.width(), metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                   shown);
        y += metrics.lineSpacing();
    }
    layout.endLayout();
}

} // namespace

void paintCheckbox(QPainter& p, const QRectF& box, Qt::CheckState state) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Inset by half the 1.5-pixel outline pen, so the stroke stays inside the box.
    const QRectF r = box.adjusted(0.75, 0.75, -0.75, -0.75);
    if (state == Qt::Checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(Chalk::mint());
        p.drawRoundedRect(r, 4, 4);
        QPainterPath tick;
        // The tick's three points are fractions of the box, so it scales with any box size.
        tick.moveTo(r.left() + r.width() * 0.24, r.top() + r.height() * 0.52);
        tick.lineTo(r.left() + r.width() * 0.43, r.top() + r.height() * 0.72);
        tick.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
        p.setPen(QPen(Chalk::board(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(Chalk::withOpacity(Chalk::ink(), 0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 4, 4);
        // A partial state keeps the outline and adds a mint dash across the middle.
        if (state == Qt::PartiallyChecked) {
            p.setPen(QPen(Chalk::mint(), 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(r.left() + r.width() * 0.28, r.center().y()),
                       QPointF(r.right() - r.width() * 0.28, r.center().y()));
        }
    }
    p.restore();
}

QTreeView* makeResultList(ResultListModel* model, ResultListDelegate* delegate,
                          const QString& accessibleName) {
    auto* list = new QTreeView;
    list->setModel(model);
    list->setItemDelegate(delegate);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setIndentation(0);
    list->setExpandsOnDoubleClick(false);
    // Rows are never selected. Ticks are the model's own check state, changed through the row keys
    // and clicks.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // Opening goes through the delegate's signal, so the screen that keeps which categories are open hears
    // of it as of a click.
    RowKeys keys;
    // Space on a header ticks or unticks its whole visible category, on an item just that item;
    // caption rows ignore it.
    keys.tick = [model](const QModelIndex& index) {
        if (kindOf(index) == Kind::category) {
            model->toggleCategory(index);
        } else if (kindOf(index) == Kind::item) {
            model->toggleItem(index);
        }
    };
    keys.toggleOpen = [delegate](const QModelIndex& index) {
        Q_EMIT delegate->expandToggled(index);
    };
    keys.actions = [model](const QModelIndex& index) {
        const auto* item = kindOf(index) == Kind::item ? model->item(index) : nullptr;
        QStringList actions;
        // Reveal is offered only for non-command items that have a path.
        if (item != nullptr && !item->target.is<vz::ItemTarget::Command>() && item->anyPath()) {
            actions << revealAction;
        }
        // The whole reason, which the row may have to cut, for a bug report or a search.
        if (item != nullptr && !index.data(ResultListModel::LeftReasonRole).toString().isEmpty()) {
            actions << copyReasonAction;
        }
        return actions;
    };
    // Read aloud for an action: the copy action names the row as left behind, and any other action
    // is read as revealing it.
    keys.spoken = [](const QModelIndex& index, const QString& action) {
        const QString row = index.data(Qt::AccessibleTextRole).toString();
        return action == copyReasonAction ? QStringLiteral("Copy why %1 was left").arg(row)
                                          : QStringLiteral("Reveal %1 in Finder").arg(row);
    };
    keys.press = [model, delegate](const QModelIndex& index, const QString& action) {
        if (action == copyReasonAction) {
            // Copies the reason as recorded, not the display form the row shows.
            copyRawText(index.data(ResultListModel::RecordedLeftReasonRole).toString().toStdString());
        } else if (const auto* item = model->item(index); item != nullptr && item->anyPath()) {
            Q_EMIT delegate->revealRequested(QString::fromStdString(*item->anyPath()));
        }
    };
    answerRowKeys(list, std::move(keys));
    // A row is copied as a file manager copies a file: its path, to paste into a terminal or a search.
    copyRowsRaw(list, [](const QModelIndex& index) {
        return index.data(ResultListModel::CopiedTextRole).toString().toStdString();
    });
    // A rescan, a clean or a filter lists the results anew: the row the user was on stays current.
    ListFocus::keepCurrentRow(list, [](const QModelIndex& index) {
        return index.data(ResultListModel::CategoryRole).toString() + QLatin1Char('/') +
               index.data(ResultListModel::ItemIdRole).toString();
    });
    list->setMouseTracking(true);
    // Per-pixel scrolling, since header, item and caption rows differ in height.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setAccessibleName(accessibleName);
    // The chalkboard shows through the list.
    showBoardThrough(list);
    return list;
}

ResultListDelegate::ResultListDelegate(QObject* parent)
    : QStyledItemDelegate(parent), clock_([] { return std::chrono::system_clock::now(); }) {}

HeaderLayout ResultListDelegate::headerLayoutFor(const QRect& rect, const QModelIndex& index) const {
    // The header layout needs only the width of its size text, measured in the size font.
    return headerLayout(rect, textWidth(sizeFont(), sizeText(index)));
}

ItemLayout ResultListDelegate::itemLayoutFor(const QRect& rect, const QModelIndex& index) const {
    // Only for item rows: the model returns null for other kinds, and the item is dereferenced
    // below.
    const auto* item = resultModel(index)->item(index);
    const QString age = ageText(index);
    // The widths passed are those of the title, the risk badge and the age text (zero when there
    // is none). The last flag asks for a reveal button on every item that is not a command.
    return itemLayout(rect, textWidth(resultTitleFont(), index.data().toString()),
                      static_cast<int>(std::ceil(RiskBadge::size(item->risk).width())),
                      age.isEmpty() ? 0 : textWidth(captionFont(), age),
                      !item->target.is<vz::ItemTarget::Command>());
}

QString ResultListDelegate::ageText(const QModelIndex& index) const {
    const auto* item = resultModel(index)->item(index);
    // No item or no last-used date gives an empty age, which itemLayoutFor measures as zero width.
    if (!item || !item->lastUsed) {
        return {};
    }
    return QString::fromStdString(vz::DateFormat::relative(*item->lastUsed, clock_()));
}

QSize ResultListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Headers, items and captions each have one fixed height; the width follows the view.
    switch (kindOf(index)) {
    case Kind::category:
        return {option.rect.width(), RowMetrics::headerHeight};
    case Kind::item:
        return {option.rect.width(), RowMetrics::itemHeight};
    case Kind::more:
    case Kind::error:
        return {option.rect.width(), RowMetrics::captionHeight};
    }
    // Reached only for a kind value outside the enumeration, giving an empty size.
    return {};
}

void ResultListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QPainter& p = *painter;
    beginRow(p, option);
    switch (kindOf(index)) {
    case Kind::category:
        paintHeader(p, option, index);
        break;
    case Kind::item:
        paintItem(p, option, index);
        break;
    case Kind::more:
        paintCaption(p, option, index, false);
        break;
    case Kind::error:
        paintCaption(p, option, index, true);
        break;
    }
    p.restore();
}

void ResultListDelegate::paintHeader(QPainter& p, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const HeaderLayout l = headerLayoutFor(option.rect, index);
    // An unknown raw category still draws the checkbox and text, but skips the icon tile.
    const auto category =
        vz::cleanCategoryFromRaw(index.data(ResultListModel::CategoryRole).toString().toStdString());
    paintCheckbox(p, l.checkbox, index.data(Qt::CheckStateRole).value<Qt::CheckState>());
    if (category) {
        ChalkPaint::iconTile(p, l.icon.topLeft(), l.icon.width(), vz::systemImage(*category),
                             Chalk::color(*category), vz::rawValue(*category));
    }
    p.setFont(headerTitleFont());
    p.setPen(Chalk::ink());
    p.drawText(l.title, Qt::AlignLeft | Qt::AlignBottom,
               QFontMetrics(p.font()).elidedText(index.data().toString(), Qt::ElideRight, l.title.width()));
    p.setFont(headerCaptionFont());
    p.setPen(Chalk::dust());
    p.drawText(l.caption, Qt::AlignLeft | Qt::AlignTop,
               QFontMetrics(p.font()).elidedText(index.data(ResultListModel::CaptionRole).toString(),
                                                 Qt::ElideRight, l.caption.width()));
    p.setFont(sizeFont());
    p.setPen(Chalk::ink());
    p.drawText(l.size, Qt::AlignRight | Qt::AlignVCenter, sizeText(index));
    // Points up while the view reports the header open, down while closed.
    const bool open = option.state & QStyle::State_Open;
    Symbols::paint(p, QRectF(l.chevron).adjusted(4, 4, -4, -4), open ? "chevron.up" : "chevron.down",
                   Chalk::dust());
}

void ResultListDelegate::paintItem(QPainter& p, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const auto* item = resultModel(index)->item(index);
    const ItemLayout l = itemLayoutFor(option.rect, index);
    paintCheckbox(p, l.checkbox, index.data(Qt::CheckStateRole).value<Qt::CheckState>());
    p.setFont(resultTitleFont());
    p.setPen(Chalk::ink());
    // Cut in the middle, so both ends of a long name or path stay readable.
    p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(index.data().toString(), Qt::ElideMiddle, l.title.width()));
    RiskBadge::paint(p, QRectF(l.badge.topLeft(), RiskBadge::size(item->risk)), item->risk);
    p.setFont(reasonFont());
    // The reason may quote a name (the kept copy of a duplicate): it may no more break or turn the row.
    if (const QString left = index.data(ResultListModel::LeftReasonRole).toString(); !left.isEmpty()) {
        // Why the last clean left it comes first, in the failures' red; the scan's reason under it.
        const QFontMetrics metrics(p.font());
        // Two single lines of fixed height: the left reason on the first, the scan's reason one
        // line spacing below, each cut at the end.
        const QRect first(l.reason.left(), l.reason.top(), l.reason.width(), metrics.height());
        p.setPen(failureRed());
        p.drawText(first, Qt::AlignLeft | Qt::AlignTop,
                   metrics.elidedText(left, Qt::ElideRight, first.width()));
        p.setPen(Chalk::dust());
        p.drawText(first.translated(0, metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop,
                   metrics.elidedText(shownName(item->reason), Qt::ElideRight, first.width()));
    } else {
        p.setPen(Chalk::dust());
        // With nothing left behind, the scan's reason alone may use both lines.
        drawTwoLines(p, l.reason, shownName(item->reason));
    }
    // The date rect is empty when there is no age to show. The date keeps the dust pen set for the
    // reason.
    if (!l.date.isEmpty()) {
        p.setFont(captionFont());
        p.drawText(l.date, Qt::AlignRight | Qt::AlignVCenter, ageText(index));
    }
    p.setFont(sizeFont());
    p.setPen(Chalk::ink());
    p.drawText(l.size, Qt::AlignRight | Qt::AlignVCenter, sizeText(index));
    // Drawn only where the layout left room for a reveal button.
    if (!l.reveal.isEmpty()) {
        Symbols::paint(p, QRectF(l.reveal).adjusted(1, 1, -1, -1), "magnifyingglass.circle", Chalk::dust());
    }
}

void ResultListDelegate::paintCaption(QPainter& p, const QStyleOptionViewItem& option,
                                      const QModelIndex& index, bool error) const {
    QRect r = option.rect.adjusted(RowMetrics::margin + RowMetrics::itemIndent, 0, -RowMetrics::margin, 0);
    p.setFont(captionFont());
    // An error row puts a 14-pixel coral warning sign centred on the row and moves the text 22
    // pixels right: 14 for the sign plus an 8-pixel gap.
    if (error) {
        const QRectF mark(r.left(), r.center().y() - 7, 14, 14);
        Symbols::paint(p, mark, "exclamationmark.triangle", Chalk::coral());
        r.setLeft(r.left() + 14 + 8);
    }
    p.setPen(Chalk::dust());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(index.data().toString(), Qt::ElideRight, r.width()));
}

bool ResultListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    auto* results = qobject_cast<ResultListModel*>(model);
    // Only the result model's rows are handled; for any other model, returning false leaves the
    // event unhandled.
    if (!results) {
        return false;
    }
    const Kind kind = kindOf(index);
    // Presses and double-clicks on headers and items are reported as handled; the action itself
    // waits for the left release.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        return kind == Kind::category || kind == Kind::item;
    }
    const std::optional<QPoint> release = leftReleaseAt(event);
    if (!release) {
        return false;
    }
    const QPoint pos = *release;
    if (kind == Kind::category) {
        // The checkbox hit area is grown by 4 pixels on each side. A release anywhere else on the
        // header toggles its expansion.
        if (headerLayoutFor(option.rect, index).checkbox.adjusted(-4, -4, 4, 4).contains(pos)) {
            results->toggleCategory(index);
        } else {
            Q_EMIT expandToggled(index);
        }
        return true;
    }
    if (kind == Kind::item) {
        const ItemLayout l = itemLayoutFor(option.rect, index);
        // Item releases are consumed even when they miss both checkbox and reveal, so a click on
        // the row body does nothing.
        if (l.checkbox.adjusted(-4, -4, 4, 4).contains(pos)) {
            results->toggleItem(index);
        } else if (!l.reveal.isEmpty() && l.reveal.contains(pos)) {
            // Administrator paths and cloud copies have a place on disk just as plain paths do.
            Q_EMIT revealRequested(QString::fromStdString(*results->item(index)->anyPath()));
        }
        return true;
    }
    return false;
}

bool ResultListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Other help events and invalid indexes go to the default handling.
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QString tip = index.data(Qt::ToolTipRole).toString();
    // Over the reveal button, the tip names the action instead of showing the row's own tooltip.
    if (kindOf(index) == Kind::item && itemLayoutFor(option.rect, index).reveal.contains(event->pos())) {
        tip = QStringLiteral("Reveal in Finder");
    }
    // An empty tip hides any tip still showing, so one from a previous row does not linger.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace kelvara
