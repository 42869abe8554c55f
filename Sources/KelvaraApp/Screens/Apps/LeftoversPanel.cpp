/*
 * Builds a panel that scans a fixed set of clean categories through a shared ScanResults, lists
 * what it found with ticks, and removes the ticked items. A stacked widget holds four pages:
 * scanning, not yet scanned, all clean and the list. refresh picks one of them from the results
 * and the scanning state, shows the ticked size and turns Remove selected on or off. It runs once
 * at construction and again on every change to the results, the scanning categories, the ticks or
 * the app model's operations. Scan and Rescan both call scan, and Remove selected calls
 * removeSelected, which hands the ticked items straight to the clean.
 */
#include "KelvaraApp/Screens/Apps/LeftoversPanel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "KelvaraApp/Screens/Shared/CleanConfirmation.hpp"
#include "KelvaraApp/Screens/Shared/ResultListDelegate.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/Shared/ResultListing.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace kelvara {

LeftoversPanel::LeftoversPanel(AppModel* model, ScanResults* leftovers,
                               std::vector<vz::CleanCategory> categories, QString emptyText, QWidget* parent)
    : QWidget(parent), model_(model), leftovers_(leftovers), categories_(std::move(categories)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Pages go into the stack in the order scanning, not scanned, clean, list, and refresh uses
    // listState's value as the page index, so adding or moving a page here shifts every state onto
    // the wrong page.
    states_ = new QStackedWidget;
    column->addWidget(states_);

    scanningPage_ = new ScanningPlaceholder("Scanning\u2026");
    states_->addWidget(scanningPage_);

    notScannedPage_ = new QWidget;
    {
        auto* l = new QVBoxLayout(notScannedPage_);
        l->setSpacing(14);
        l->addStretch(1);
        auto* invitation = new QLabel("Find support files left behind by apps you've already deleted.");
        invitation->setFont(Fonts::rounded(12));
        QPalette palette = invitation->palette();
        palette.setColor(QPalette::WindowText, Chalk::dust());
        invitation->setPalette(palette);
        l->addWidget(invitation, 0, Qt::AlignHCenter);
        auto* scanButton = new QPushButton("Scan");
        scanButton->setDefault(true);
        // Scan and the list page's Rescan share one slot, so both scan only the panel's own
        // categories.
        connect(scanButton, &QPushButton::clicked, this, &LeftoversPanel::scan);
        l->addWidget(scanButton, 0, Qt::AlignHCenter);
        l->addStretch(1);
    }
    states_->addWidget(notScannedPage_);

    cleanPage_ = new ContentUnavailable("checkmark.seal", "All clean", emptyText);
    states_->addWidget(cleanPage_);

    listPage_ = new QWidget;
    {
        auto* l = new QVBoxLayout(listPage_);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        // The list model works over the same ScanResults and categories as the panel, so it shows
        // what the pages and selectedItems are computed from.
        results_ = new ResultListModel(model, leftovers, categories_, true, this);
        delegate_ = new ResultListDelegate(this);
        list_ = makeResultList(results_, delegate_, "Leftovers");
        l->addWidget(list_, 1);

        auto* bar = new QWidget;
        bar->setAutoFillBackground(true);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(14, 14, 14, 14);
        auto* rescan = new HeaderButton("Rescan", "magnifyingglass");
        connect(rescan, &QPushButton::clicked, this, &LeftoversPanel::scan);
        row->addWidget(rescan);
        row->addStretch(1);
        selectedSize_ = new QLabel;
        selectedSize_->setFont(Fonts::digits(15, QFont::Bold));
        row->addWidget(selectedSize_);
        removeButton_ = new QPushButton("Remove selected");
        removeButton_->setDefault(true);
        connect(removeButton_, &QPushButton::clicked, this, &LeftoversPanel::removeSelected);
        row->addWidget(removeButton_);
        l->addWidget(bar);
    }
    states_->addWidget(listPage_);

    // Reveal requests from the delegate's rows are passed on unchanged as the panel's own signal.
    connect(delegate_, &ResultListDelegate::revealRequested, this, &LeftoversPanel::revealRequested);
    // Any change to the results, to which categories are scanning or to the ticks re-runs refresh,
    // so the page, the size and the button follow the shared results.
    for (auto signal : {&ScanResults::resultsChanged, &ScanResults::scanningCategoriesChanged,
                        &ScanResults::selectedChanged}) {
        connect(leftovers_, signal, this, &LeftoversPanel::refresh);
    }
    // A clean starting or ending elsewhere changes whether removal is allowed, so the app model's
    // operations refresh the panel too.
    connect(model, &AppModel::opsChanged, this, &LeftoversPanel::refresh);
    // One refresh now, so the panel opens on the page that matches results already present.
    refresh();
}

std::vector<vz::ScanItem> LeftoversPanel::selectedItems() const {
    // Without a ScanResults the answer is an empty list, so nothing is removable.
    return leftovers_ ? leftovers_->selectedItems(categories_) : std::vector<vz::ScanItem>{};
}

void LeftoversPanel::refresh() {
    // With the app model gone (it is held by a QPointer), refresh leaves every widget as it was.
    if (!model_) {
        return;
    }
    // The pages were added in the order of the states. A control that goes with its page hands the focus to
    // what the next one shows: the placeholder that says a scan runs, the list, the page that all is clean.
    turnToPage(states_, states_->widget(static_cast<int>(listState(
                            leftovers_->results(), leftovers_->scanningCategories(), categories_))));
    const auto chosen = selectedItems();
    // The size shown is the sum of the ticked items' sizes, formatted by ByteFormat.
    selectedSize_->setText(QString::fromStdString(vz::ByteFormat::string(vz::totalSize(chosen))));
    // Removal needs at least one ticked item and no clean operation running anywhere in the app
    // model; a change to either reaches refresh, so each one re-evaluates this.
    const bool removable = !chosen.empty() && !model_->runningAny(Operation::clean);
    // The focus of a Remove selected that stops acting stays with the rows it acted on, not the window's
    // next stop; with them gone it goes on to the page that says all is clean.
    if (!removable && removeButton_->hasFocus()) {
        list_->setFocus(Qt::OtherFocusReason);
    }
    removeButton_->setEnabled(removable);
}

void LeftoversPanel::scan() {
    if (leftovers_) {
        // Scans only the panel's categories and does nothing when the ScanResults is gone.
        leftovers_->scan(categories_, false);
    }
}

void LeftoversPanel::removeSelected() {
    auto chosen = selectedItems();
    // The conditions that enable the button are checked again at the click, so a click that
    // arrives after a clean started or the ticks emptied does nothing; there is no confirmation
    // step before the clean.
    if (model_ && !chosen.empty() && !model_->runningAny(Operation::clean)) {
        leftovers_->clean(chosen, vz::TriggerSource::manual());
    }
}

} // namespace kelvara
