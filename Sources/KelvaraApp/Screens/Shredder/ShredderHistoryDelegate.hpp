#pragma once

// Paints the Shredder's history with no widget per row: the rule's chalk tile, the name cut in the middle
// over the reason, the age, the size and "Restore" (or "gone"), a faint line under every row but the last.
// Rows enter one after another as the cards do, each 45 ms after the one above, the ninth and later
// together.

#include <QFont>
#include <QStyledItemDelegate>

namespace kelvara {

class ShredderHistoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 46;

    explicit ShredderHistoryDelegate(QObject* parent = nullptr);

    // Where the row's "Restore" is drawn; empty when the row offers none.
    QRect restoreRect(const QRect& row, const QModelIndex& index) const;
    // Milliseconds since the rows began to enter; negative once they all stand.
    void setAppearElapsed(int milliseconds) { appearElapsed_ = milliseconds; }
    // How long the entrance of every row takes.
    static int appearDuration();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    void restoreRequested(const QModelIndex& index);

private:
    struct Layout {
        QRect icon, name, reason, age, size, action;
    };
    Layout layout(const QRect& row, const QModelIndex& index) const;
    double appearProgress(int row) const;

    struct RowFonts {
        QFont name, reason, age, size, link, gone;
    };
    RowFonts fonts_;
    int appearElapsed_ = -1;
};

} // namespace kelvara
