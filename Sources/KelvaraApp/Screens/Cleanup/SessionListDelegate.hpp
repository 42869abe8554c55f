#pragma once

#include <QFont>
#include <QStringList>
#include <QStyledItemDelegate>

#include <utility>
#include <vector>

namespace kelvara {

// Paints the quarantine list with no widget per row: a session row (chevron, trigger and caption, size,
// "Restore all", a red "Delete now") and an entry row (category symbol, home-shortened path cut in the
// middle, size, "Restore"). Clicks are hit-tested against the same layout the painting used and name
// what they act on by identifier: the session's id, and the entry's stored name.
class SessionListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int sessionHeight = 54;
    static constexpr int entryHeight = 30;

    explicit SessionListDelegate(QObject* parent = nullptr);

    // Where the row's button showing `text` is drawn; empty when the row has no such button.
    QRect buttonRect(const QRect& row, const QModelIndex& index, const QString& text) const;

    // The row's buttons, its main one first: "Restore all" and "Delete now" on a session, "Restore" on an
    // entry; and what pressing one does, whether clicked or chosen from the keyboard.
    static QStringList actions(const QModelIndex& index);
    void press(const QModelIndex& index, const QString& text);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    // A click on a session row anywhere but its buttons.
    void expandToggled(const QModelIndex& index);
    void restoreEntryRequested(const QString& sessionID, const QString& storedName);
    void restoreAllRequested(const QString& sessionID);
    void purgeRequested(const QString& sessionID);

private:
    struct Layout {
        QRect chevron, symbol, title, caption, size;
        std::vector<std::pair<QString, QRect>> buttons;
    };
    Layout layout(const QRect& row, const QModelIndex& index) const;

    // The rows' fonts, made once.
    struct RowFonts {
        QFont title, caption, size, path;
    };
    RowFonts fonts_;
};

} // namespace kelvara
