#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kelvara {

QString sessionCaption(const vz::QuarantineSession& session, vz::Date now) {
    return QString::fromStdString(vz::DateFormat::abbreviatedDateTime(session.createdAt)) + " \u00B7 " +
           QString::number(session.activeCount()) + " items \u00B7 deleted for good " +
           QString::fromStdString(vz::DateFormat::relative(session.expiresAt, now));
}

UndoHistoryScreen::UndoHistoryScreen(AppModel* model, CleanupModel* cleanup, QWidget* parent)
    : QWidget(parent), model_(model), cleanup_(cleanup),
      clock_([] { return std::chrono::system_clock::now(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The segmented picker of the two tabs.
    auto* picker = new QWidget;
    picker->setFixedWidth(240);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    int id = 0;
    for (const char* name : {"Quarantine", "Activity log"}) {
        auto* segment = new QToolButton;
        segment->setText(name);
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tabs_->addButton(segment, id++);
        segments->addWidget(segment);
    }
    tabs_->button(0)->setChecked(true);
    // Two segments that read as one control, the chosen one lit.
    picker->setStyleSheet(QString("QToolButton { padding: 3px 10px; border: 1px solid %1; color: %2; }"
                                  "QToolButton:checked { background: %2; color: %3; }")
                              .arg(Chalk::withOpacity(Chalk::ink(), 0.35).name(QColor::HexArgb),
                                   Chalk::ink().name(), Chalk::board().name()));

    const QString subtitle = "Everything " + QString(vz::AppInfo::name) +
                             " quarantined, with one-click restore, plus a log of every action ever taken.";
    column->addWidget(new PageHeader("Undo & History", subtitle, "arrow.uturn.backward.circle", picker));

    pages_ = new QStackedWidget;
    column->addWidget(pages_, 1);

    quarantinePages_ = new QStackedWidget;
    sessions_ = new QTreeWidget;
    sessions_->setHeaderHidden(true);
    sessions_->setColumnCount(1);
    sessions_->setSelectionMode(QAbstractItemView::NoSelection);
    sessions_->setAccessibleName("Quarantine sessions");
    quarantinePages_->addWidget(sessions_);
    pages_->addWidget(quarantinePages_);

    audit_ = new AuditTableModel(model, cleanup, this);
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
    pages_->addWidget(log_);

    connect(tabs_, &QButtonGroup::idClicked, this, &UndoHistoryScreen::setTab);
    connect(sessions_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* group) {
        const std::string id = group->data(0, Qt::UserRole).toString().toStdString();
        open_.insert(id);
        if (!cleanup_) {
            return;
        }
        for (const auto& session : cleanup_->sessions()) {
            if (session.id == id) {
                fillEntries(group, session);
            }
        }
    });
    connect(sessions_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* group) {
        open_.erase(group->data(0, Qt::UserRole).toString().toStdString());
    });
    // Queued: a click on a row button may be what changed the sessions, and the rebuild deletes that row.
    connect(cleanup, &CleanupModel::sessionsChanged, this, &UndoHistoryScreen::rebuildSessions,
            Qt::QueuedConnection);
    connect(model, &AppModel::configChanged, this, &UndoHistoryScreen::rebuildSessions, Qt::QueuedConnection);

    // Every visit shows what the quarantine folder and the log hold now.
    cleanup->refreshSafety();
    rebuildSessions();
}

int UndoHistoryScreen::tab() const {
    return tabs_->checkedId();
}

void UndoHistoryScreen::setTab(int tab) {
    tabs_->button(tab == 0 ? 0 : 1)->setChecked(true);
    pages_->setCurrentIndex(tab == 0 ? 0 : 1);
}

void UndoHistoryScreen::rebuildSessions() {
    if (!model_) {
        return;
    }
    const auto& sessions = cleanup_->sessions();
    // The retention days come from the settings, which may change while the screen is shown.
    delete emptyPage_;
    emptyPage_ = new ContentUnavailable("tray", "Quarantine is empty",
                                        "Files that aren't caches are held here for " +
                                            QString::number(model_->config().quarantineRetentionDays) +
                                            " days before they're deleted for good.");
    quarantinePages_->insertWidget(0, emptyPage_);
    quarantinePages_->setCurrentWidget(sessions.empty() ? emptyPage_ : static_cast<QWidget*>(sessions_));
    sessions_->clear();
    const vz::Date now = clock_();
    for (const auto& session : sessions) {
        auto* group = new QTreeWidgetItem(sessions_);
        group->setData(0, Qt::UserRole, QString::fromStdString(session.id));
        group->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);

        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 6, 8, 6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* trigger = new QLabel(QString::fromStdString(session.trigger.label()));
        QFont headline = trigger->font();
        headline.setBold(true);
        trigger->setFont(headline);
        texts->addWidget(trigger);
        auto* caption = new QLabel(sessionCaption(session, now));
        QFont small = caption->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        caption->setFont(small);
        QPalette palette = caption->palette();
        palette.setColor(QPalette::WindowText, Chalk::dust());
        caption->setPalette(palette);
        texts->addWidget(caption);
        line->addLayout(texts);
        line->addStretch(1);
        line->addWidget(makeSizeText(session.totalSize()));
        auto* restoreAll = new QPushButton("Restore all");
        auto* deleteNow = new QPushButton("Delete now");
        QPalette red = deleteNow->palette();
        red.setColor(QPalette::ButtonText, failureRed());
        deleteNow->setPalette(red);
        line->addWidget(restoreAll);
        line->addWidget(deleteNow);
        connect(restoreAll, &QPushButton::clicked, this, [this, session] {
            if (cleanup_) {
                cleanup_->restore(session, std::nullopt);
            }
        });
        connect(deleteNow, &QPushButton::clicked, this, [this, session] {
            if (cleanup_) {
                cleanup_->purge(session);
            }
        });
        group->setSizeHint(0, row->sizeHint());
        sessions_->setItemWidget(group, 0, row);
        if (open_.count(session.id) != 0) {
            group->setExpanded(true);
            fillEntries(group, session);
        }
    }
}

void UndoHistoryScreen::fillEntries(QTreeWidgetItem* group, const vz::QuarantineSession& session) {
    if (group->childCount() > 0) {
        return;
    }
    for (const auto& entry : session.entries) {
        if (entry.restored) {
            continue;
        }
        auto* child = new QTreeWidgetItem(group);
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 8, 2);
        auto* symbol = new QLabel;
        symbol->setFixedWidth(18);
        symbol->setPixmap(Symbols::pixmap(vz::systemImage(entry.category), 14,
                                          palette().color(QPalette::Text), devicePixelRatioF()));
        line->addWidget(symbol);
        line->addWidget(new ElidedLabel(QString::fromStdString(vz::PathText::abbreviatingHome(
                                            entry.originalPath, model_->paths().home)),
                                        Qt::ElideMiddle),
                        1);
        line->addWidget(makeSizeText(entry.size));
        auto* restore = new QPushButton("Restore");
        line->addWidget(restore);
        const std::string storedName = entry.storedName;
        connect(restore, &QPushButton::clicked, this, [this, session, storedName] {
            if (cleanup_) {
                cleanup_->restore(session, std::set<std::string>{storedName});
            }
        });
        child->setSizeHint(0, row->sizeHint());
        sessions_->setItemWidget(child, 0, row);
    }
}

} // namespace kelvara

KELVARA_SCREEN(kelvara::SidebarItem::quarantine, [](const kelvara::ScreenContext& context) {
    return new kelvara::UndoHistoryScreen(&context.model, &context.cleanup);
})
