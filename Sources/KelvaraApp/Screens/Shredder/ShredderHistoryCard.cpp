/*
 * Builds the history card: a header, a line shown when there is nothing to list, and a list view
 * drawn by ShredderHistoryDelegate over ShredderHistoryModel. Each model reset runs follow, which
 * swaps the empty line and the list, sizes the list to its rows and restarts the rows' entrance,
 * whose elapsed time the card feeds to the delegate frame by frame. A click and a row key both
 * reach the delegate's restoreRequested, which the card turns into ShredderModel::restore on that
 * row's event.
 */
#include "KelvaraApp/Screens/Shredder/ShredderHistoryCard.hpp"

#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Screens/Shared/RowLayout.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryDelegate.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kelvara {

namespace T = ShredderTexts;

ShredderHistoryCard::ShredderHistoryCard(ShredderModel& model, QWidget* parent)
    : QWidget(parent), model_(model), list_(new QListView), rows_(new ShredderHistoryModel(model, this)),
      delegate_(new ShredderHistoryDelegate(this)), appear_(new QVariantAnimation(this)) {
    auto* column = Card::fill(this, {Chalk::lilac(), "history", 16, true, false, 1.4}, 18, 10);
    QWidget* panel = column->parentWidget();

    auto* header = new QHBoxLayout;
    header->addWidget(chalkLabel("Shredder History", Fonts::rounded(14, QFont::Bold), Chalk::ink(), panel));
    header->addStretch(1);
    header->addWidget(chalkLabel("Newest first", Fonts::rounded(10.5), Chalk::dust(), panel));
    column->addLayout(header);

    empty_ = chalkLabel({}, Fonts::rounded(12), Chalk::dust(), panel);
    empty_->setContentsMargins(0, 14, 0, 14);
    column->addWidget(empty_);

    // The card grows with its rows and the screen scrolls: the list itself never does.
    list_->setParent(panel);
    list_->setAccessibleName("Shredder History");
    list_->setModel(rows_);
    list_->setItemDelegate(delegate_);
    // Every row has the delegate's fixed height, so the view need not ask each row for its size.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tracking delivers hover with no button held, which the delegate needs to underline Restore
    // under the cursor.
    list_->setMouseTracking(true);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_);

    // The animation counts from 0 to the full duration over that many milliseconds, so its value
    // is the elapsed time itself.
    appear_->setStartValue(0);
    appear_->setEndValue(ShredderHistoryDelegate::appearDuration());
    appear_->setDuration(ShredderHistoryDelegate::appearDuration());
    connect(appear_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        delegate_->setAppearElapsed(value.toInt());
        list_->viewport()->update();
    });
    connect(appear_, &QVariantAnimation::finished, this, [this] {
        delegate_->setAppearElapsed(-1);
        list_->viewport()->update();
    });

    RowKeys keys;
    // Offers Restore as a row key only where the row can be restored; pressing it goes down the
    // same signal as a click.
    keys.actions = [](const QModelIndex& index) {
        return index.data(ShredderHistoryModel::RestorableRole).toBool()
                   ? QStringList{QStringLiteral("Restore")}
                   : QStringList();
    };
    keys.press = [this](const QModelIndex& index, const QString&) {
        Q_EMIT delegate_->restoreRequested(index);
    };
    answerRowKeys(list_, std::move(keys));
    copyRowsRaw(list_, [this](const QModelIndex& index) {
        const vz::ShredEvent* event = rows_->event(index);
        // An index that names no event yields an empty string rather than a path.
        return event != nullptr ? event->path : std::string();
    });
    connect(delegate_, &ShredderHistoryDelegate::restoreRequested, this, [this](const QModelIndex& index) {
        if (const vz::ShredEvent* event = rows_->event(index)) {
            model_.restore(*event);
        }
    });
    connect(rows_, &QAbstractItemModel::modelReset, this, &ShredderHistoryCard::follow);
    connect(&model_, &ShredderModel::shredderChanged, this,
            [this] { empty_->setText(T::historyEmptyText(model_.shredder().approved)); });
    follow();
}

int ShredderHistoryCard::rowCount() const {
    return rows_->rowCount();
}

int ShredderHistoryCard::separatorCount() const {
    // One line between each pair of rows: 3 rows give 2, and none gives 0 rather than -1.
    return std::max(0, rowCount() - 1);
}

void ShredderHistoryCard::follow() {
    const int rows = rowCount();
    empty_->setText(T::historyEmptyText(model_.shredder().approved));
    empty_->setVisible(rows == 0);
    list_->setVisible(rows > 0);
    // The list never scrolls, so its own height holds every row: 3 rows make it 138 px tall.
    list_->setFixedHeight(rows * ShredderHistoryDelegate::rowHeight);
    if (rows > 0 && Motion::enabled()) {
        // Set to 0 before the restart so a paint that comes ahead of the first frame already shows
        // the rows at their start.
        delegate_->setAppearElapsed(0);
        appear_->stop();
        appear_->start();
    }
}

} // namespace kelvara
