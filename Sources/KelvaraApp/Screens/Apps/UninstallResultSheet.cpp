#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Screens/Apps/AppListing.hpp"
#include "KelvaraApp/Screens/Apps/AppsLists.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {

const QColor systemGreen(52, 199, 89);
const QColor systemOrange(255, 149, 0);
const QColor systemRed(255, 59, 48);

// A status mark, named by what it tells (empty where the words beside it say it all).
QLabel* resultSymbolLabel(const std::string& name, int side, const QColor& color, QWidget* parent,
                          const QString& says) {
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(name, side, color, parent ? parent->devicePixelRatioF() : 1));
    label->setFixedSize(side, side);
    label->setAccessibleName(says);
    return label;
}

void addSection(QListWidget* list, const QString& title) {
    auto* item = new QListWidgetItem(title, list);
    QFont font = list->font();
    font.setBold(true);
    item->setFont(font);
    item->setFlags(Qt::ItemIsEnabled);
}

// One outcome: its status mark, the path (or the command's title) over the status, and the size.
QWidget* outcomeRow(const vz::RemovalOutcome& outcome, const std::string& home) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 4, 12, 4);
    line->setSpacing(10);
    const bool ok = outcome.status.ok();
    line->addWidget(resultSymbolLabel(ok ? "checkmark.circle" : "xmark.octagon", 18,
                                      ok ? systemGreen : systemRed, row,
                                      ok ? QStringLiteral("Removed") : QStringLiteral("Not removed")));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Cut in the middle, keeping the path's both ends, and whole in its tooltip where it is cut.
    auto* title = new ElidedLabel(QString::fromStdString(outcomeTitle(outcome, home)), Qt::ElideMiddle, row);
    title->setMinimumWidth(80);
    texts->addWidget(title);
    texts->addWidget(secondaryLabel(QString::fromStdString(outcomeDetail(outcome)), 0.85, row));
    line->addLayout(texts, 1);
    QLabel* size = makeSizeText(outcome.item.size, row);
    line->addWidget(size);
    return row;
}

void addOutcome(QListWidget* list, const vz::RemovalOutcome& outcome, const std::string& home) {
    auto* item = new QListWidgetItem(list);
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(Qt::AccessibleTextRole, QString::fromStdString(outcomeTitle(outcome, home)));
    QWidget* row = outcomeRow(outcome, home);
    item->setSizeHint(row->sizeHint());
    list->setItemWidget(item, row);
}

} // namespace

UninstallResultSheet::UninstallResultSheet(AppsModel& model, AppModel& core, QWidget* parent)
    : QDialog(parent), model_(model), core_(core) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(720, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    header->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setFixedSize(40, 40);
    header->addWidget(icon_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    // It opens with the application's name: plain text, cut in the middle where the sheet is too narrow.
    title_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    QFont big = title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    title_->setFont(big);
    titles->addWidget(title_);
    // It opens with the application's name too: over up to three lines, a name too long for them cut in the
    // middle (whole in its tooltip and accessible name), so it never runs off the sheet.
    auto* summary = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    summary->setMaximumLines(3);
    summary->setFont(scaledFont(this, 1.0));
    setTextColor(summary, Chalk::dust());
    summary_ = summary;
    titles->addWidget(summary_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setAccessibleName(QStringLiteral("Results"));
    // A long list is read and scrolled with the keys: it takes the focus, the arrows move through its rows
    // and the current row wears the focus ring.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A panel inset from the sheet's edges, in line with the header's symbol above it, so the section
    // headers do not sit on the edge.
    auto* inset = new QVBoxLayout;
    inset->setContentsMargins(18, 0, 18, 12);
    inset->addWidget(list_);
    column->addLayout(inset, 1);

    column->addWidget(hairline(Chalk::withOpacity(Chalk::ink(), 0.15), this));
    auto* footer = new QWidget(this);
    // A grid, so the line under the retry button ends where the button ends while the buttons and the
    // undo line share one row.
    auto* bar = new QGridLayout(footer);
    bar->setContentsMargins(14, 14, 14, 14);
    bar->setHorizontalSpacing(8);
    bar->setVerticalSpacing(3);
    bar->setColumnStretch(1, 1);
    undo_ = new QWidget(footer);
    auto* undoLine = new QHBoxLayout(undo_);
    undoLine->setContentsMargins(0, 0, 0, 0);
    undoLine->setSpacing(6);
    undoLine->addWidget(resultSymbolLabel("arrow.uturn.backward", 14, Chalk::dust(), undo_, QString()));
    undoText_ = secondaryLabel(QString(), 0.85, undo_);
    undoLine->addWidget(undoText_);
    bar->addWidget(undo_, 0, 0);
    retry_ = new QPushButton(QStringLiteral("Retry with admin rights"), footer);
    retry_->setAutoDefault(false);
    bar->addWidget(retry_, 0, 2);
    // The retry deletes: the sheet says so under its button, before the click.
    retryLine_ = secondaryLabel(QString::fromStdString(retryNote()), 0.78, footer);
    bar->addWidget(retryLine_, 1, 1, 1, 2, Qt::AlignRight);
    done_ = new QPushButton(QStringLiteral("Done"), footer);
    done_->setDefault(true);
    bar->addWidget(done_, 0, 3);
    column->addWidget(footer);

    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    connect(retry_, &QPushButton::clicked, this, [this] { model_.retryFailedUninstall(); });
    connect(&model_, &AppsModel::uninstallingChanged, this, &UninstallResultSheet::followUninstalling);
}

void UninstallResultSheet::setReport(const vz::UninstallReport& report) {
    const auto failures = report.failures();
    hasFailures_ = !failures.empty();
    // No retry with administrator rights where no password can help (a locked item, a folder outside
    // those rights): the list says why each failed.
    retryMayHelp_ = report.retryMayHelp();
    icon_->setPixmap(Symbols::pixmap(hasFailures_ ? "exclamationmark.triangle.fill" : "checkmark.circle.fill",
                                     40, hasFailures_ ? systemOrange : systemGreen, devicePixelRatioF()));
    icon_->setAccessibleName(hasFailures_ ? QStringLiteral("Not everything was removed")
                                          : QStringLiteral("Uninstalled"));
    title_->setText(QString::fromStdString(resultTitle(report)));
    setWindowTitle(title_->text());
    summary_->setText(shownName(report.summary())); // it opens with the application's name

    const std::string& home = core_.paths().home;
    list_->clear();
    if (!report.notes.empty()) {
        addSection(list_, QStringLiteral("Notes"));
        for (const auto& note : report.notes) {
            auto* item = new QListWidgetItem(QString::fromStdString(note), list_);
            item->setFlags(Qt::ItemIsEnabled);
        }
    }
    if (hasFailures_) {
        addSection(list_, QStringLiteral("Could not be removed"));
        for (const auto& outcome : failures) {
            addOutcome(list_, outcome, home);
        }
    }
    addSection(list_, QStringLiteral("Removed"));
    for (const auto& outcome : report.succeeded()) {
        addOutcome(list_, outcome, home);
    }

    undo_->setVisible(report.quarantineSessionID.has_value());
    undoText_->setText(QStringLiteral("Undo available for %1 days in Undo & History")
                           .arg(core_.config().quarantineRetentionDays));
    followUninstalling();
}

void UninstallResultSheet::followUninstalling() {
    retry_->setVisible(retryMayHelp_);
    retryLine_->setVisible(retryMayHelp_);
    retry_->setEnabled(!model_.uninstalling());
}

} // namespace kelvara
