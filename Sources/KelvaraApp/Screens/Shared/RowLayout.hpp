#pragma once

#include <QPoint>
#include <QRect>

#include <QModelIndex>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QEvent;
class QPainter;
class QStyleOptionViewItem;
class QAbstractItemView;

namespace kelvara {

// Where each part of a result-list row sits. Painting, hit-testing and tests all ask these, so a click
// lands where the part was drawn.
struct HeaderLayout {
    QRect checkbox, icon, title, caption, size, chevron;
};
struct ItemLayout {
    QRect checkbox, title, badge, reason, date, size, reveal; // date and reveal empty when absent
};

namespace RowMetrics {
inline constexpr int headerHeight = 50;
inline constexpr int itemHeight = 56;
inline constexpr int captionHeight = 26;
inline constexpr int margin = 12;     // the list's inset on both sides
inline constexpr int itemIndent = 28; // item rows sit under their header's checkbox column
inline constexpr int checkboxSide = 16;
inline constexpr int iconSide = 26;
inline constexpr int chevronSide = 20;
inline constexpr int revealSide = 20;
inline constexpr int sizeColumn = 80;
inline constexpr int spacing = 10;
} // namespace RowMetrics

// `sizeWidth`: the width of the header's size text.
HeaderLayout headerLayout(const QRect& row, int sizeWidth);
// `titleWidth`: the title's natural width (it is cut to what is left); `dateWidth` 0 without a date.
ItemLayout itemLayout(const QRect& row, int titleWidth, int badgeWidth, int dateWidth, bool reveal);

// Opens a painted row: saves the painter (the caller restores it), smooths its edges and tints the row
// under the pointer.
void beginRow(QPainter& painter, const QStyleOptionViewItem& option);

// Where a painted row's click lands: the position of a left-button release, none for any other event
// (the press is swallowed by the delegates, so the release alone decides).
std::optional<QPoint> leftReleaseAt(const QEvent* event);

// What the keys do on a list of painted rows. Each part may be empty when the list has no such thing.
struct RowKeys {
    std::function<void(const QModelIndex&)> tick;           // Space
    std::function<void(const QModelIndex&)> toggleOpen;     // Right opens, Left closes a row with children
    std::function<QStringList(const QModelIndex&)> actions; // a row's buttons, main one first
    std::function<void(const QModelIndex&, const QString&)> press; // presses one of them
    // A button's name for a screen reader, where "<label> <row's name>" is not what a person would say.
    std::function<QString(const QModelIndex&, const QString&)> spoken;
};

// Makes `list` a keyboard list: it takes the focus (its current row then wears the focus ring), the arrows
// move the current row, Space ticks it, Right and Left open and close it (Left on a child goes up to its
// parent), Return presses the row's main button (or opens and closes a row without one), and the menu key
// (or Shift-F10) offers all of the row's buttons in a menu. A screen reader meets the rows and their
// buttons by name (`announceRows`).
void answerRowKeys(QAbstractItemView* list, RowKeys keys);

// Makes Ctrl+C on `list` copy its current row as `raw` spells it (a file's whole path as the file system
// does), in place of Qt's own copy of the shown text, which carries the marks a name is drawn with.
void copyRowsRaw(QAbstractItemView* list, std::function<std::string(const QModelIndex&)> raw);

} // namespace kelvara
