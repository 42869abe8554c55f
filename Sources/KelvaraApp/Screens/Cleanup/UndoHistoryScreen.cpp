#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Platform/Clipboard.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListDelegate.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Screens/Shared/RowLayout.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Shell/SectionStyle.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/SegmentedControl.hpp"

#include "VoradezEdad/Core/Paths.hpp"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvara {

namespace {

// The log's Item column: the path, then what became of a failed action in the failures' red, so a failed
// row reads as one at a glance. The path is cut in its middle, the outcome at its end; each keeps half the
// room when both are long. Rows that succeeded are drawn as the view draws any cell.
class LogItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString outcome = index.data(AuditTableModel::OutcomeRole).toString();
        if (outcome.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        const QString path = cell.text;
        cell.text.clear();
        const QStyle* style = cell.widget != nullptr ? cell.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget); // background and focus
        const int inset = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget)
                               .adjusted(inset, 0, -inset, 0);
        const QFontMetrics metrics(cell.font);
        // Whole widths, rounded up: a text given exactly its advance may still be cut by a fraction.
        const auto width = [&cell](const QString& shown) {
            return static_cast<int>(std::ceil(QFontMetricsF(cell.font).horizontalAdvance(shown))) + 1;
        };
        const int gap = width(QStringLiteral("  "));
        const int room = std::max(0, text.width() - gap);
        const int outcomeWidth = std::min(width(outcome), std::max(room / 2, room - width(path)));
        const QRect pathRect(text.left(), text.top(), room - outcomeWidth, text.height());
        const QRect outcomeRect(pathRect.right() + 1 + gap, text.top(), outcomeWidth, text.height());
        painter->save();
        painter->setFont(cell.font);
        painter->setPen(cell.palette.color(QPalette::Text));
        painter->drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(path, Qt::ElideMiddle, pathRect.width()));
        painter->setPen(failureRed());
        painter->drawText(outcomeRect, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(outcome, Qt::ElideRight, outcomeRect.width()));
        painter->restore();
    }
};

} // namespace

UndoHistoryScreen::UndoHistoryScreen(AppModel* model, CleanupModel* cleanup, QWidget* parent)
    : QWidget(parent), model_(model), cleanup_(cleanup) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The two tabs.
    tabs_ = new SegmentedControl({QStringLiteral("Quarantine"), QStringLiteral("Activity log")});
    tabs_->setFixedWidth(240);
    const QString subtitle = "Everything " + QString(vz::AppInfo::name) +
                             " quarantined, with one-click restore, plus a log of every action ever taken.";
    column->addWidget(new PageHeader("Undo & History", subtitle, "arrow.uturn.backward.circle", tabs_));

    pages_ = new QStackedWidget;
    // Off the window's edge, so no row's button sits flush against it.
    pages_->setContentsMargins(8, 0, 16, 16);
    column->addWidget(pages_, 1);
    quarantinePages_ = new QStackedWidget;
    quarantinePages_->addWidget(makeSessionList());
    pages_->addWidget(quarantinePages_);
    pages_->addWidget(makeLog());

    connect(tabs_, &SegmentedControl::chosen, this, &UndoHistoryScreen::setTab);
    connectSessionActions();
    connect(model, &AppModel::sessionsChanged, this, &UndoHistoryScreen::showSessionsOrEmpty,
            Qt::QueuedConnection);
    connect(model, &AppModel::configChanged, this, &UndoHistoryScreen::showSessionsOrEmpty,
            Qt::QueuedConnection);

    // Every visit shows what the quarantine folder and the log hold now.
    model->refreshSafety();
    showSessionsOrEmpty();
}

QTreeView* UndoHistoryScreen::makeSessionList() {
    sessionModel_ = new SessionListModel(model_, this);
    delegate_ = new SessionListDelegate(this);
    sessions_ = new QTreeView;
    sessions_->setModel(sessionModel_);
    sessions_->setItemDelegate(delegate_);
    sessions_->setHeaderHidden(true);
    sessions_->setRootIsDecorated(false); // the delegate draws each session's chevron
    sessions_->setIndentation(0);
    sessions_->setExpandsOnDoubleClick(false);
    sessions_->setItemsExpandable(true);
    sessions_->setSelectionMode(QAbstractItemView::NoSelection);
    sessions_->setMouseTracking(true);
    sessions_->setFrameShape(QFrame::NoFrame);
    sessions_->setAnimated(false);
    sessions_->setAccessibleName("Quarantine sessions");
    RowKeys keys;
    keys.toggleOpen = [this](const QModelIndex& index) {
        Q_EMIT delegate_->expandToggled(index);
    };
    keys.actions = &SessionListDelegate::actions;
    // "Restore ~/Documents/a.txt"; a session's buttons say what they do to the whole session, named with
    // its date, since many sessions share a trigger ("Restore all of Manual, 14 Dec 10:02").
    keys.spoken = [](const QModelIndex& index, const QString& text) {
        QString subject = index.data(Qt::AccessibleTextRole).toString();
        if (const QString created = index.data(SessionListModel::CreatedRole).toString();
            !created.isEmpty()) {
            subject += QStringLiteral(", ") + created;
        }
        if (text == QStringLiteral("Restore all")) {
            return QStringLiteral("Restore all of %1").arg(subject);
        }
        if (text == QStringLiteral("Delete now")) {
            return QStringLiteral("Delete %1 now").arg(subject);
        }
        return text + QLatin1Char(' ') + subject;
    };
    keys.press = [this](const QModelIndex& index, const QString& text) {
        delegate_->press(index, text);
    };
    answerRowKeys(sessions_, std::move(keys));
    // A restore or a deletion lists the sessions anew: the row the user was on stays current, or the one now
    // in its place.
    ListFocus::keepCurrentRow(sessions_, [](const QModelIndex& index) {
        return index.data(SessionListModel::SessionIdRole).toString() + QLatin1Char('/') +
               index.data(SessionListModel::StoredNameRole).toString();
    });
    copyRowsRaw(sessions_, [](const QModelIndex& index) {
        return index.data(SessionListModel::CopiedTextRole).toString().toStdString();
    });
    return sessions_;
}

QWidget* UndoHistoryScreen::makeLog() {
    audit_ = new AuditTableModel(model_, this);
    log_ = new QTableView;
    log_->setModel(audit_);
    log_->setAccessibleName("Activity log");
    log_->setSelectionMode(QAbstractItemView::NoSelection);
    log_->setSortingEnabled(false);
    log_->setWordWrap(false);
    log_->setTextElideMode(Qt::ElideMiddle);
    // A size smaller than the body text, so a date with its time fits the 140-point column.
    QFont small = log_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    log_->setFont(small);
    log_->verticalHeader()->hide();
    for (int c = 0; c < AuditTableModel::columnCount_; ++c) {
        const auto col = static_cast<AuditTableModel::Column>(c);
        if (col == AuditTableModel::item) {
            log_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            log_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
            log_->setColumnWidth(c, AuditTableModel::columnWidth(col));
        }
    }
    log_->setItemDelegateForColumn(AuditTableModel::item, new LogItemDelegate(log_));
    // What a tooltip holds, the keys reach too: the arrows move through the rows, and Copy (also in the
    // row's menu) puts the current row on the clipboard whole, its outcome with it.
    auto* copy = new QAction(QStringLiteral("Copy Row"), log_);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        if (const QModelIndex current = log_->currentIndex(); current.isValid()) {
            copyRawText(audit_->rowText(current.row()));
        }
    });
    log_->addAction(copy);
    // The table's own Ctrl+C, where the shortcut does not reach it, would copy the cell as drawn.
    copyRowsRaw(log_, [this](const QModelIndex& index) { return audit_->rowText(index.row()); });
    log_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(audit_, &QAbstractItemModel::modelReset, this, &UndoHistoryScreen::fitSourceColumn);
    fitSourceColumn();
    logCutShort_ =
        chalkLabel(QStringLiteral("Older entries aren\u2019t shown: the activity log is too long to read "
                                  "back that far."),
                   scaledFont(this, 0.85), Chalk::dust());
    const auto followCutShort = [this] {
        logCutShort_->setVisible(model_ && model_->auditCutShort());
    };
    connect(model_, &AppModel::auditChanged, this, followCutShort);
    followCutShort();
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(log_, 1);
    column->addWidget(logCutShort_);
    return page;
}

void UndoHistoryScreen::fitSourceColumn() {
    // "Schedule: <rule>" read whole where the room allows; a longer one is cut in its middle, whole in its
    // tooltip. The Item column, which stretches, keeps the rest.
    constexpr int widest = 300, padding = 16;
    const int column = AuditTableModel::source;
    int wanted = AuditTableModel::columnWidth(AuditTableModel::source);
    const QFontMetrics metrics(log_->font());
    for (int row = 0; row < audit_->rowCount(); ++row) {
        const QString text = audit_->index(row, column).data().toString();
        wanted = std::max(wanted, metrics.horizontalAdvance(text) + padding);
    }
    log_->setColumnWidth(column, std::min(wanted, widest));
}

void UndoHistoryScreen::connectSessionActions() {
    connect(delegate_, &SessionListDelegate::expandToggled, this, [this](const QModelIndex& index) {
        sessions_->setExpanded(index, !sessions_->isExpanded(index));
    });
    connect(sessions_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        open_.insert(index.data(SessionListModel::SessionIdRole).toString().toStdString());
    });
    connect(sessions_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        open_.erase(index.data(SessionListModel::SessionIdRole).toString().toStdString());
    });
    // Each button names what it acts on; the session is looked up when the click is handled. Queued: the
    // action reloads the sessions, which resets the list the click is still being delivered to.
    connect(
        delegate_, &SessionListDelegate::restoreEntryRequested, this,
        [this](const QString& id, const QString& storedName) {
            if (const auto* session = sessionWithID(id)) {
                cleanup_->restore(*session, std::set<std::string>{storedName.toStdString()});
            }
        },
        Qt::QueuedConnection);
    connect(
        delegate_, &SessionListDelegate::restoreAllRequested, this,
        [this](const QString& id) {
            if (const auto* session = sessionWithID(id)) {
                cleanup_->restore(*session, std::nullopt);
            }
        },
        Qt::QueuedConnection);
    connect(delegate_, &SessionListDelegate::purgeRequested, this, &UndoHistoryScreen::confirmPurge,
            Qt::QueuedConnection);
    connect(sessionModel_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { scrolledTo_ = sessions_->verticalScrollBar()->value(); });
    // After the view's own handling of the reset, which forgets what was open.
    connect(sessionModel_, &QAbstractItemModel::modelReset, this, &UndoHistoryScreen::reopen);
}

void UndoHistoryScreen::confirmPurge(const QString& id) {
    const QModelIndex row = sessionModel_->sessionIndex(id.toStdString());
    const auto* session = sessionWithID(id);
    if (purgeConfirmation_ || session == nullptr || !row.isValid()) {
        return;
    }
    const auto count = session->activeCount();
    const QString message =
        QStringLiteral("The session \u201c%1\u201d and its %2 %3 (%4) are deleted from the quarantine. This "
                       "cannot be undone.")
            .arg(row.data().toString())
            .arg(count)
            .arg(count == 1 ? QStringLiteral("item") : QStringLiteral("items"))
            .arg(row.data(SessionListModel::SizeTextRole).toString());
    auto* box = new ChalkConfirmation(icon(SidebarItem::quarantine), Chalk::color(SidebarItem::quarantine),
                                      QStringLiteral("Delete this session for good?"), message, this);
    QPushButton* act = box->setAction(QStringLiteral("Delete now"), true, true);
    connect(box, &QMessageBox::finished, this, [this, box, act, id] {
        // Looked up again: the sessions may have been reloaded while the question was open.
        const auto* chosen = sessionWithID(id);
        if (box->clickedButton() == act && chosen != nullptr) {
            cleanup_->purge(*chosen);
        }
    });
    purgeConfirmation_ = box;
    box->open();
}

int UndoHistoryScreen::tab() const {
    return tabs_->current();
}

void UndoHistoryScreen::setTab(int tab) {
    tabs_->setCurrent(tab == 0 ? 0 : 1);
    pages_->setCurrentIndex(tab == 0 ? 0 : 1);
}

void UndoHistoryScreen::setClock(std::function<vz::Date()> clock) {
    sessionModel_->setClock(std::move(clock));
    sessions_->viewport()->update();
}

void UndoHistoryScreen::showSessionsOrEmpty() {
    if (!model_ || !cleanup_) {
        return;
    }
    // The retention days come from the settings, which may change while the screen is shown.
    const auto days = model_->config().quarantineRetentionDays;
    if (!emptyPage_ || days != emptyPageDays_) {
        delete emptyPage_;
        emptyPage_ =
            new ContentUnavailable("tray", "Quarantine is empty",
                                   "Files that aren't caches are held here for " + QString::number(days) +
                                       " days before they're deleted for good.");
        emptyPageDays_ = days;
        quarantinePages_->insertWidget(0, emptyPage_);
    }
    quarantinePages_->setCurrentWidget(model_->sessions().empty() ? emptyPage_
                                                                  : static_cast<QWidget*>(sessions_));
}

void UndoHistoryScreen::reopen() {
    const std::set<std::string> wanted = std::exchange(open_, {});
    for (const auto& id : wanted) {
        const QModelIndex index = sessionModel_->sessionIndex(id);
        if (index.isValid()) {
            sessions_->expand(index); // records it in open_ again
        }
    }
    // Back where the user was, as far as the rows listed again reach.
    sessions_->doItemsLayout();
    sessions_->verticalScrollBar()->setValue(scrolledTo_);
}

const vz::QuarantineSession* UndoHistoryScreen::sessionWithID(const QString& id) const {
    if (!cleanup_) {
        return nullptr;
    }
    const std::string wanted = id.toStdString();
    for (const auto& session : model_->sessions()) {
        if (session->id == wanted) {
            return session.get();
        }
    }
    return nullptr;
}

} // namespace kelvara

KELVARA_SCREEN(kelvara::SidebarItem::quarantine, kelvara::CleanupModel,
               [](const kelvara::ScreenContext& context, kelvara::CleanupModel& cleanup) {
                   return new kelvara::UndoHistoryScreen(&context.model, &cleanup);
               })
