#pragma once

#include "KelvaraApp/Screens/Shared/RowLayout.hpp"

#include "VoradezEdad/Base/Dates.hpp"

#include <QStyledItemDelegate>

class QTreeView;

#include <functional>

namespace kelvara {

// Paints the result list: category headers (tri-state checkbox, icon tile, name and caption, size,
// chevron) and item rows (checkbox, title cut in the middle, risk badge, reason, age, size, reveal), with
// no widget per row. Clicks are hit-tested against the same layout the painting used.
class ResultListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ResultListDelegate(QObject* parent = nullptr);

    HeaderLayout headerLayoutFor(const QRect& rect, const QModelIndex& index) const;
    ItemLayout itemLayoutFor(const QRect& rect, const QModelIndex& index) const;

    // The moment ages are measured from, read at every paint (tests fix it).
    void setClock(std::function<vz::Date()> clock) { clock_ = std::move(clock); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    // A click on a header anywhere but its checkbox.
    void expandToggled(const QModelIndex& index);
    void revealRequested(const QString& path);

private:
    void paintHeader(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintItem(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintCaption(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index,
                      bool error) const;
    QString ageText(const QModelIndex& index) const;

    std::function<vz::Date()> clock_;
};

class ResultListModel;

// The one list view of results: painted rows on the board, no selection, expansion left to the screen.
QTreeView* makeResultList(ResultListModel* model, ResultListDelegate* delegate,
                          const QString& accessibleName);

// The chalk checkbox of lists: an outline, filled with a tick, or a dash when only some are ticked.
void paintCheckbox(QPainter& p, const QRectF& box, Qt::CheckState state);

} // namespace kelvara
