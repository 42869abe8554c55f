/*
 * Lays out, paints and hit-tests the rows of a two-level list of sessions and their entries,
 * reading each row's kind, texts, size and identifiers from the model's roles. One private layout
 * computes every rectangle from the row's rectangle and index; paint draws into it, and buttonRect
 * and editorEvent test points against it, so a click lands on what was drawn. A left release on a
 * button goes through press, which turns the button's label into one of the request signals; a
 * release elsewhere on a session row asks for it to be opened or closed.
 */
#include "KelvaraApp/Screens/Cleanup/SessionListDelegate.hpp"

#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Screens/Shared/RowLayout.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace kelvara {

namespace {

using RowKind = SessionListModel::Kind;

// Sizes in pixels; sessionGap also separates neighbouring buttons, at half its width, 4 px.
constexpr int margin = 8;
constexpr int chevronSide = 14;
constexpr int entryIndent = 26; // entries sit under their session's texts
constexpr int symbolFrame = 18;
constexpr int sessionSymbolSide = 14;
constexpr int sessionGap = 8;
constexpr int buttonHeight = 24;
constexpr int buttonPadding = 12;

// The labels double as the keys that press, actions and buttonRect match on, so a label must stay
// the same across painting and hit-testing.
const QString restoreAll = QStringLiteral("Restore all");
const QString deleteNow = QStringLiteral("Delete now");
const QString restore = QStringLiteral("Restore");

RowKind rowKindOf(const QModelIndex& index) {
    return static_cast<RowKind>(index.data(SessionListModel::KindRole).toInt());
}

} // namespace

SessionListDelegate::SessionListDelegate(QObject* parent)
    : QStyledItemDelegate(parent), fonts_{Fonts::rounded(13, QFont::Bold), Fonts::rounded(10.5),
                                          Fonts::digits(12, QFont::Medium), Fonts::rounded(12)} {}

// Works right to left: each button is set against the current right edge, which then moves 4 px
// left of it; the size sits 8 px before the last button, and the texts fill what remains. Example:
// in a 400 px row r spans x 8 to 391, so placing starts at 392; a label 60 px wide gives an 84 px
// button at x 308, and the next edge is 304.
SessionListDelegate::Layout SessionListDelegate::layout(const QRect& row, const QModelIndex& index) const {
    Layout l;
    const QRect r = row.adjusted(margin, 0, -margin, 0);
    const bool session = rowKindOf(index) == RowKind::session;
    // From the right: the buttons, then the size.
    int right = r.right() + 1;
    const QFont buttonFont = QApplication::font();
    const auto place = [&](const QString& text) {
        const int width = QFontMetrics(buttonFont).horizontalAdvance(text) + 2 * buttonPadding;
        const QRect button(right - width, r.center().y() - buttonHeight / 2 + 1, width, buttonHeight);
        l.buttons.emplace_back(text, button);
        right = button.left() - sessionGap / 2;
    };
    // "Delete now" is placed first, so it ends up rightmost with "Restore all" to its left.
    if (session) {
        place(deleteNow);
        place(restoreAll);
    } else {
        place(restore);
    }
    const int sizeWidth =
        QFontMetrics(fonts_.size).horizontalAdvance(index.data(SessionListModel::SizeTextRole).toString());
    // The size rect is as wide as its measured text, so a longer size pushes the texts further
    // left.
    l.size = QRect(right - sessionGap - sizeWidth, r.top(), sizeWidth, r.height());
    const int textRight = l.size.left() - sessionGap;
    if (session) {
        l.chevron = QRect(r.left(), r.center().y() - chevronSide / 2, chevronSide, chevronSide);
        const int left = l.chevron.right() + 1 + sessionGap;
        // In a 54 px session row half is 27: the title takes the top 26 px, bottom-aligned, and
        // the caption starts 28 px down, leaving a 2 px gap.
        const int half = r.height() / 2;
        // std::max keeps a text width at zero rather than negative when buttons and size leave no
        // room.
        l.title = QRect(left, r.top(), std::max(0, textRight - left), half - 1);
        l.caption = QRect(left, r.top() + half + 1, std::max(0, textRight - left), half - 1);
    } else {
        l.symbol = QRect(r.left() + entryIndent, r.top(), symbolFrame, r.height());
        const int left = l.symbol.right() + 1 + sessionGap / 2;
        l.title = QRect(left, r.top(), std::max(0, textRight - left), r.height());
    }
    return l;
}

QRect SessionListDelegate::buttonRect(const QRect& row, const QModelIndex& index, const QString& text) const {
    for (const auto& [name, rect] : layout(row, index).buttons) {
        if (name == text) {
            return rect;
        }
    }
    return {};
}

// Width follows the view; the heights are the ones layout divides.
QSize SessionListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {option.rect.width(), rowKindOf(index) == RowKind::session ? sessionHeight : entryHeight};
}

void SessionListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QPainter& p = *painter;
    beginRow(p, option);
    const Layout l = layout(option.rect, index);
    if (rowKindOf(index) == RowKind::session) {
        const bool open = option.state & QStyle::State_Open;
        Symbols::paint(p, QRectF(l.chevron), open ? "chevron.down" : "chevron.right", Chalk::dust());
        p.setFont(fonts_.title);
        p.setPen(Chalk::ink());
        p.drawText(
            l.title, Qt::AlignLeft | Qt::AlignBottom,
            QFontMetrics(p.font()).elidedText(index.data().toString(), Qt::ElideRight, l.title.width()));
        p.setFont(fonts_.caption);
        p.setPen(Chalk::dust());
        p.drawText(l.caption, Qt::AlignLeft | Qt::AlignTop,
                   QFontMetrics(p.font()).elidedText(index.data(SessionListModel::CaptionRole).toString(),
                                                     Qt::ElideRight, l.caption.width()));
    } else {
        // The 14 px symbol is centred in its 18 px frame, 2 px in from the frame's left.
        const QRectF icon(l.symbol.left() + (symbolFrame - sessionSymbolSide) / 2.0,
                          l.symbol.center().y() - sessionSymbolSide / 2.0, sessionSymbolSide,
                          sessionSymbolSide);
        Symbols::paint(p, icon, index.data(SessionListModel::SymbolRole).toString().toStdString(),
                       option.palette.color(QPalette::Text));
        p.setFont(fonts_.path);
        p.setPen(Chalk::ink());
        // Paths are cut in the middle so both the start and the file name stay visible, while
        // session titles are cut at the end.
        p.drawText(
            l.title, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(p.font()).elidedText(index.data().toString(), Qt::ElideMiddle, l.title.width()));
    }
    p.setFont(fonts_.size);
    p.setPen(Chalk::ink());
    p.drawText(l.size, Qt::AlignRight | Qt::AlignVCenter,
               index.data(SessionListModel::SizeTextRole).toString());

    // The buttons in the style's own look, "Delete now" in red.
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    for (const auto& [text, rect] : l.buttons) {
        QStyleOptionButton button;
        // Without a widget the option keeps its defaults and the application style draws the
        // button.
        if (option.widget) {
            button.initFrom(option.widget);
        }
        button.rect = rect;
        button.text = text;
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        button.fontMetrics = QFontMetrics(QApplication::font());
        if (text == deleteNow) {
            button.palette.setColor(QPalette::ButtonText, failureRed());
        }
        // The application font is the one layout measured button widths with, so labels fit the
        // rects.
        p.setFont(QApplication::font());
        style->drawControl(QStyle::CE_PushButton, &button, &p, option.widget);
    }
    p.restore();
}

QStringList SessionListDelegate::actions(const QModelIndex& index) {
    return rowKindOf(index) == RowKind::session ? QStringList{restoreAll, deleteNow} : QStringList{restore};
}

// Any text other than the three labels emits nothing. The session id is read for every row, so an
// entry's restore names both its session and its stored name.
void SessionListDelegate::press(const QModelIndex& index, const QString& text) {
    const QString session = index.data(SessionListModel::SessionIdRole).toString();
    if (text == restore) {
        Q_EMIT restoreEntryRequested(session, index.data(SessionListModel::StoredNameRole).toString());
    } else if (text == restoreAll) {
        Q_EMIT restoreAllRequested(session);
    } else if (text == deleteNow) {
        Q_EMIT purgeRequested(session);
    }
}

bool SessionListDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        return true; // the release decides; the view neither selects nor opens rows itself
    }
    // When leftReleaseAt yields no point the event is returned to the view unhandled, so keys and
    // other events keep their default handling.
    const std::optional<QPoint> release = leftReleaseAt(event);
    if (!release) {
        return false;
    }
    const QPoint pos = *release;
    // Buttons do not overlap, since each starts 4 px left of the one before, so at most one
    // contains the point.
    for (const auto& [text, rect] : layout(option.rect, index).buttons) {
        if (rect.contains(pos)) {
            press(index, text);
            return true;
        }
    }
    // A release on an entry outside its button is still consumed, doing nothing.
    if (rowKindOf(index) == RowKind::session) {
        Q_EMIT expandToggled(index);
    }
    return true;
}

} // namespace kelvara
