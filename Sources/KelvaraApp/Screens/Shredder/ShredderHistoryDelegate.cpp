/*
 * Paints each history row from the model's roles and turns a left release on the Restore text into
 * restoreRequested. layout places the pieces from the right edge inward, and both paint and the
 * hit test in editorEvent use it, so the clickable area is where the word is drawn. While the
 * card's animation runs, appearElapsed_ sets each row's progress, which fades the row in and lifts
 * it into place; at -1 every row is painted in full.
 */
#include "KelvaraApp/Screens/Shredder/ShredderHistoryDelegate.hpp"

#include "KelvaraApp/Screens/Shared/RowLayout.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkAppear.hpp"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kelvara {

namespace {

constexpr int iconSide = 26;
constexpr int iconFrame = iconSide + 4; // room for the tile's hand-drawn edge
constexpr int spacing = 10;
// How long one row takes to enter once its own delay has passed.
constexpr int entranceMilliseconds = 320;
// Pixels a row starts below its place.
constexpr double rise = 8;

const QString restoreText = QStringLiteral("Restore");
const QString goneText = QStringLiteral("gone");

using Role = ShredderHistoryModel::Role;

} // namespace

ShredderHistoryDelegate::ShredderHistoryDelegate(QObject* parent)
    : QStyledItemDelegate(parent), fonts_{Fonts::rounded(12.5), Fonts::rounded(10.5),
                                          Fonts::rounded(10.5), Fonts::digits(12, QFont::Medium),
                                          Fonts::rounded(11),   Fonts::rounded(10)} {}

int ShredderHistoryDelegate::appearDuration() {
    // The delay of the last staggered row plus one entrance, so the animation ends when that row
    // stands.
    return ChalkAppear::delayMilliseconds(ShredderTexts::appearIndexCap) + entranceMilliseconds;
}

ShredderHistoryDelegate::Layout ShredderHistoryDelegate::layout(const QRect& row,
                                                                const QModelIndex& index) const {
    Layout l;
    // Five pixels off top and bottom: a 46 px row leaves 36 px, split into an 18 px name line and,
    // after a one-pixel gap, a 17 px reason line.
    const QRect r = row.adjusted(0, 5, 0, -5);
    // From the right: the action, the size, the age; the texts take what is left.
    const bool restorable = index.data(Role::RestorableRole).toBool();
    const QFontMetrics actionMetrics(restorable ? fonts_.link : fonts_.gone);
    // The action is as wide as its own word plus 2 px; in a row reaching x = 399, a 50 px action
    // starts at x = 350.
    const int actionWidth = actionMetrics.horizontalAdvance(restorable ? restoreText : goneText) + 2;
    l.action = QRect(r.right() + 1 - actionWidth, r.top(), actionWidth, r.height());
    const int sizeWidth =
        QFontMetrics(fonts_.size).horizontalAdvance(index.data(Role::SizeTextRole).toString()) + 1;
    l.size = QRect(l.action.left() - spacing - sizeWidth, r.top(), sizeWidth, r.height());
    const int ageWidth = QFontMetrics(fonts_.age).horizontalAdvance(index.data(Role::AgeRole).toString()) + 1;
    l.age = QRect(l.size.left() - spacing - ageWidth, r.top(), ageWidth, r.height());
    l.icon = QRect(r.left(), r.center().y() - iconFrame / 2, iconFrame, iconFrame);
    const int left = l.icon.right() + 1 + spacing;
    // Clamped at 0 so a narrow row gives the texts no width instead of a negative one.
    const int width = std::max(0, l.age.left() - spacing - left);
    const int half = r.height() / 2;
    l.name = QRect(left, r.top(), width, half);
    l.reason = QRect(left, r.top() + half + 1, width, r.height() - half - 1);
    return l;
}

QRect ShredderHistoryDelegate::restoreRect(const QRect& row, const QModelIndex& index) const {
    if (!index.data(Role::RestorableRole).toBool()) {
        return {};
    }
    return layout(row, index).action;
}

double ShredderHistoryDelegate::appearProgress(int row) const {
    // A negative elapsed time means no entrance is running.
    if (appearElapsed_ < 0) {
        return 1;
    }
    const int start = ChalkAppear::delayMilliseconds(ShredderTexts::historyAppearIndex(std::size_t(row)));
    // Time since this row's own start as a share of its entrance: a row starting at 0 is halfway
    // at 160 ms, 0 before its start and 1 from 320 ms on.
    const double t = std::clamp(double(appearElapsed_ - start) / entranceMilliseconds, 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
}

QSize ShredderHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight};
}

void ShredderHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const double progress = appearProgress(index.row());
    // A row that has not begun to enter is left blank.
    if (progress <= 0) {
        return;
    }
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(p.opacity() * progress);
    // The row sinks by rise times what is left of its entrance: at progress 0.5 it is drawn 4 px
    // low.
    p.translate(0, rise * (1 - progress));
    if (option.state & QStyle::State_HasFocus) {
        ChalkPaint::focusRing(p, QRectF(option.rect).adjusted(0, 1, 0, -1), 6);
    }
    const Layout l = layout(option.rect, index);
    const std::string rule = index.data(Role::RuleRole).toString().toStdString();
    // Offset by 2 so the tile sits centred in its larger frame.
    ChalkPaint::iconTile(p, QPointF(l.icon.left() + 2, l.icon.top() + 2), iconSide,
                         ShredderTexts::historyIcon(rule).toStdString(), Chalk::stick(rule), rule);

    const auto line = [&](const QRect& rect, const QFont& font, const QColor& colour, int align,
                          const QString& text, Qt::TextElideMode elide) {
        p.setFont(font);
        p.setPen(colour);
        p.drawText(rect, align, QFontMetrics(font).elidedText(text, elide, rect.width()));
    };
    // Names are cut in the middle so their start and end stay visible; the age, size and action
    // are sized to their text and need no cut.
    line(l.name, fonts_.name, Chalk::ink(), Qt::AlignLeft | Qt::AlignBottom, index.data().toString(),
         Qt::ElideMiddle);
    line(l.reason, fonts_.reason, Chalk::dust(), Qt::AlignLeft | Qt::AlignTop,
         index.data(Role::ReasonRole).toString(), Qt::ElideRight);
    line(l.age, fonts_.age, Chalk::dust(), Qt::AlignRight | Qt::AlignVCenter,
         index.data(Role::AgeRole).toString(), Qt::ElideNone);
    line(l.size, fonts_.size, Chalk::ink(), Qt::AlignRight | Qt::AlignVCenter,
         index.data(Role::SizeTextRole).toString(), Qt::ElideNone);
    if (index.data(Role::RestorableRole).toBool()) {
        QFont link = fonts_.link;
        // Underlined only while the cursor is over the Restore text itself, not anywhere else on
        // the row.
        link.setUnderline(
            option.state & QStyle::State_MouseOver &&
            l.action.contains(option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1)));
        line(l.action, link, Chalk::sky(), Qt::AlignRight | Qt::AlignVCenter, restoreText, Qt::ElideNone);
    } else {
        line(l.action, fonts_.gone, Chalk::withOpacity(Chalk::dust(), 0.6), Qt::AlignRight | Qt::AlignVCenter,
             goneText, Qt::ElideNone);
    }
    // Restored before the separator so the line is drawn at full opacity and in its place while
    // the row is still entering.
    p.restore();

    // A line under every row but the last one shown.
    if (index.row() + 1 < index.model()->rowCount()) {
        p.fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                   Chalk::withOpacity(Chalk::dust(), 0.12));
    }
}

bool ShredderHistoryDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                          const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        return true; // the release decides; rows are never selected
    }
    const std::optional<QPoint> release = leftReleaseAt(event);
    if (!release) {
        // Anything but a left release goes back to the view.
        return false;
    }
    if (restoreRect(option.rect, index).contains(*release)) {
        Q_EMIT restoreRequested(index);
    }
    // A release elsewhere on the row is still taken, and does nothing.
    return true;
}

} // namespace kelvara
