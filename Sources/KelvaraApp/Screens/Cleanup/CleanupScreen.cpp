/*
 * Shows one cleanup section of the sidebar: a header with Scan, a stack of four pages chosen by
 * the list's state, the result tree with its filter, and a footer that sums up the selection and
 * asks to clean. CleanupModel's signals drive refresh and refreshFooter. The filter goes into the
 * window's toolbar on the first show. Cleaning runs as askToClean, then a plan from a future, then
 * confirm, and on acceptance CleanupModel::clean. While the dialog is open, followLists trims what
 * it asked about as other operations remove items, and restate words it anew; the counter
 * restatements_ drops plans that arrive too late.
 */
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Shared/ResultListDelegate.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Shell/SectionStyle.hpp"
#include "KelvaraApp/Shell/ShredderShortcut.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBar.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"

#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// The footer's ground: the deep board, a little see-through, under a faint line.
class FooterBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The whole bar at 85% opacity, then a one-pixel line along the top edge at 18%.
        p.fillRect(rect(), Chalk::withOpacity(Chalk::boardDeep(), 0.85));
        p.fillRect(QRect(0, 0, width(), 1), Chalk::withOpacity(Chalk::dust(), 0.18));
    }
};

} // namespace

// Sections other than these five get an empty subtitle.
QString CleanupScreen::subtitle(SidebarItem section) {
    switch (section) {
    case SidebarItem::systemJunk:
        return "Caches, logs, crash reports and leftovers macOS never cleans up by itself.";
    case SidebarItem::developer:
        return "Xcode, simulators, Docker, 25+ package managers and dependencies of projects you've stopped "
               "touching.";
    case SidebarItem::personal:
        return "Big files you forgot, old downloads, installers and device backups. Everything goes to Undo "
               "first.";
    case SidebarItem::clutter:
        return "Byte-identical duplicates and near-identical photos. The best copy is always kept.";
    case SidebarItem::cloud:
        return "Files already safe in iCloud, Dropbox, Google Drive or OneDrive that also take space here. "
               "Offload them; nothing is deleted.";
    default:
        return {};
    }
}

CleanupScreen::CleanupScreen(AppModel* model, CleanupModel* cleanup, SidebarItem section, QWidget* parent)
    : QWidget(parent), model_(model), cleanup_(cleanup), section_(section), categories_(categories(section)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scanButton_ = new HeaderButton("Scan", "magnifyingglass");
    connect(scanButton_, &QPushButton::clicked, this, &CleanupScreen::scan);
    column->addWidget(new PageHeader(QString::fromStdString(title(section)), subtitle(section), icon(section),
                                     scanButton_));

    // The pages in the order of the list's states: scanning, not scanned yet, nothing found, the list.
    states_ = new QStackedWidget;
    column->addWidget(states_, 1);
    scanningPage_ = makeScanningPage();
    states_->addWidget(scanningPage_);
    emptyPage_ = new EmptyScanState(section, [this] { scan(); });
    states_->addWidget(emptyPage_);
    cleanPage_ = new ContentUnavailable("checkmark.seal", "All clean", "Nothing to remove here right now.");
    states_->addWidget(cleanPage_);
    listPage_ = makeListPage();
    states_->addWidget(listPage_);

    // filter_, results_ and delegate_ only exist once makeListPage has run above, so these
    // connections must come after the pages are built.
    connect(filter_, &QLineEdit::textChanged, results_, &ResultListModel::setFilter);
    connect(results_, &QAbstractItemModel::modelReset, this, &CleanupScreen::reapplyExpanded);
    connect(delegate_, &ResultListDelegate::expandToggled, this, &CleanupScreen::toggleExpanded);
    connect(delegate_, &ResultListDelegate::revealRequested, this, &CleanupScreen::revealRequested);
    for (auto signal : {&CleanupModel::resultsChanged, &CleanupModel::scanningCategoriesChanged}) {
        connect(cleanup, signal, this, &CleanupScreen::refresh);
    }
    connect(cleanup, &CleanupModel::selectedChanged, this, &CleanupScreen::refreshFooter);
    connect(cleanup, &CleanupModel::itemsLeft, this, &CleanupScreen::followLists);
    connect(cleanup, &CleanupModel::cleanFinished, this, &CleanupScreen::focusAfterClean);
    connect(model, &AppModel::opsChanged, this, &CleanupScreen::refreshFooter);
    connect(cleanup, &CleanupModel::cleanProgressChanged, this, &CleanupScreen::refreshFooter);
    // Sets the expansion of any rows the result model already holds before the first refresh picks
    // a page.
    reapplyExpanded();
    refresh();
}

QWidget* CleanupScreen::makeScanningPage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->setSpacing(18);
    l->addStretch(1);
    l->addWidget(new Spinner(32), 0, Qt::AlignHCenter);
    const QString title = QString::fromStdString(kelvara::title(section_));
    const QString caption = "Scanning " + title.toLower() + "\u2026";
    l->addWidget(chalkLabel(caption, Fonts::rounded(13), Chalk::dust()), 0, Qt::AlignHCenter);
    // What a reader hears when the page holds the focus of the control that started the scan.
    page->setAccessibleName(caption);
    auto* ticker = new ScanTicker(*model_, *cleanup_, false);
    ticker->setMaximumWidth(520);
    l->addWidget(ticker, 0, Qt::AlignHCenter);
    l->addStretch(1);
    return page;
}

QWidget* CleanupScreen::makeListPage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    filter_ = new QLineEdit;
    filter_->setPlaceholderText("Filter items");
    filter_->setAccessibleName("Filter items");
    filter_->setClearButtonEnabled(true);
    filter_->setFixedWidth(220);

    results_ = new ResultListModel(model_, cleanup_, categories_, false, this);
    delegate_ = new ResultListDelegate(this);
    list_ = makeResultList(results_, delegate_, "Results");
    l->addWidget(list_, 1);
    l->addWidget(makeFooter());
    return page;
}

// The selection's count and size, the clean's progress and the button that asks to clean.
QWidget* CleanupScreen::makeFooter() {
    auto* footer = new FooterBar;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    selectedCount_ = chalkLabel("0 selected", Fonts::rounded(13, QFont::Bold), Chalk::ink());
    texts->addWidget(selectedCount_);
    texts->addWidget(chalkLabel("Every item is re-checked against your protected paths right before removal.",
                                Fonts::rounded(10.5), Chalk::dust()));
    row->addLayout(texts);
    row->addStretch(1);
    progress_ = new ChalkBar(0, Chalk::mint(), 7);
    progress_->setFixedWidth(120);
    row->addWidget(progress_);
    selectedSize_ = chalkLabel(QString::fromStdString(vz::ByteFormat::string(0)),
                               Fonts::digits(19, QFont::Bold), Chalk::ink());
    row->addWidget(selectedSize_);
    // The cloud section offloads rather than cleans, so its button has its own label, symbol and
    // colour.
    const bool offload = section_ == SidebarItem::cloud;
    cleanButton_ =
        new ChalkButton(offload ? "Offload" : "Clean", offload ? "icloud.and.arrow.up" : "sparkles",
                        offload ? Chalk::mint() : Chalk::pink(), true);
    // The button is only dimmed through this effect, never disabled: refreshFooter sets the
    // opacity, and askToClean ignores clicks while nothing is selected.
    cleanButton_->setGraphicsEffect(new QGraphicsOpacityEffect(cleanButton_));
    connect(cleanButton_, &QAbstractButton::clicked, this, &CleanupScreen::askToClean);
    row->addWidget(cleanButton_);
    return footer;
}

CleanupScreen::~CleanupScreen() {
    // The filter lives in the window's toolbar only as long as this screen (the toolbar may be gone
    // already when the whole window closes).
    delete filterAction_.data();
    // A filter placed in the fallback holder belongs to the list page and goes with the screen.
    // Only one with no parent, never placed at all, is deleted here.
    if (filter_ && filter_->parent() == nullptr) {
        delete filter_.data(); // never placed
    }
}

void CleanupScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeFilter();
}

// Runs on every show but places the filter once: it returns early after a toolbar action exists or
// the filter already has a parent.
void CleanupScreen::placeFilter() {
    if (filterAction_ || !filter_ || filter_->parent() != nullptr) {
        return;
    }
    auto* window = qobject_cast<QMainWindow*>(this->window());
    auto* toolbar = window ? window->findChild<QToolBar*>() : nullptr;
    if (toolbar) {
        // Before the Shredder chip, clear of it: the chip keeps its place at the right end whether the
        // filter is there or not. The holder goes with the action.
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 14, 0);
        row->addWidget(filter_);
        QAction* chip = nullptr;
        // Keeps the last action whose widget is a ShredderShortcut. With none found, chip stays
        // null and the filter is added at the toolbar's end.
        for (QAction* action : toolbar->actions()) {
            if (qobject_cast<ShredderShortcut*>(toolbar->widgetForAction(action)) != nullptr) {
                chip = action;
            }
        }
        filterAction_ = toolbar->insertWidget(chip, holder);
    } else {
        // Without a toolbar (a screen shown on its own) the filter heads the list.
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(24, 4, 24, 4);
        row->addStretch(1);
        row->addWidget(filter_);
        // Index 0 puts the holder above the result tree on the list page.
        static_cast<QVBoxLayout*>(listPage_->layout())->insertWidget(0, holder);
    }
    // Brings the new toolbar action's visibility into line with the current state right away.
    refresh();
}

std::vector<vz::ScanItem> CleanupScreen::selectedItems() const {
    return cleanup_ ? cleanup_->selectedItems(categories_) : std::vector<vz::ScanItem>{};
}

void CleanupScreen::refresh() {
    if (!cleanup_) {
        return;
    }
    const ListState state = listState(cleanup_->results(), cleanup_->scanningCategories(), categories_);
    // count tests only for an entry, so a category scanned with nothing found still counts. Rescan
    // shows once any category of this section has an entry.
    const bool scanned = std::any_of(categories_.begin(), categories_.end(),
                                     [&](auto c) { return cleanup_->results().count(c) != 0; });
    scanButton_->setText(scanned ? "Rescan" : "Scan");
    // The pages were added in the order of the states; a control that goes with its page hands the focus to
    // what the next one shows. So does the header's Rescan, which keeps the focus dimmed while its scan runs:
    // the page that shows what the scan found takes it, told once.
    turnToPage(states_, states_->widget(static_cast<int>(state)));
    scanButton_->setEnabled(state != ListState::scanning);
    if (filterAction_) {
        // The toolbar filter shows only while the list page does; the fallback holder sits on that
        // page and needs no switching.
        filterAction_->setVisible(state == ListState::list);
    }
    refreshFooter();
}

void CleanupScreen::refreshFooter() {
    if (!model_) {
        return;
    }
    const SelectionFigures chosen = cleanup_->selectedFigures(categories_);
    selectedCount_->setText(QString::number(chosen.count) + " selected");
    selectedSize_->setText(QString::fromStdString(vz::ByteFormat::string(chosen.bytes)));
    // The bar shows only while a clean operation runs. It is filled from the clean's progress
    // fraction.
    progress_->setVisible(model_->runningAny(Operation::clean));
    progress_->setFraction(cleanup_->cleanProgress());
    static_cast<QGraphicsOpacityEffect*>(cleanButton_->graphicsEffect())
        ->setOpacity(chosen.count == 0 ? 0.45 : 1.0);
}

void CleanupScreen::focusAfterClean() {
    // With nothing left ticked the Clean button acts no more: the focus it had goes on to the list, or to
    // Rescan once the list is gone.
    // The window's focus widget, also while another window is active: the focus it gets back.
    if (!cleanup_ || window()->focusWidget() != cleanButton_ ||
        cleanup_->selectedFigures(categories_).count != 0) {
        return;
    }
    // refresh first, so the current page already shows the state after the clean before the focus
    // target is chosen.
    refresh();
    if (states_->currentWidget() == listPage_) {
        list_->setFocus(Qt::OtherFocusReason);
    } else {
        scanButton_->setFocus(Qt::OtherFocusReason);
    }
}

// A model reset collapses the tree, so each row's expansion is set again from expanded_.
void CleanupScreen::reapplyExpanded() {
    for (int row = 0; row < results_->rowCount(); ++row) {
        const QModelIndex index = results_->index(row, 0);
        const auto* listing = results_->listing(index);
        // errorsShown_ opens a category with an error only the first time its error appears. If
        // the user then collapses it, later resets keep it collapsed.
        if (listing->error && errorsShown_.insert(listing->category).second) {
            expanded_.insert(listing->category);
        }
        list_->setExpanded(index, expanded_.count(listing->category) != 0);
    }
}

void CleanupScreen::toggleExpanded(const QModelIndex& index) {
    const auto* listing = results_->listing(index);
    if (!listing) {
        return;
    }
    // erase returns 0 when the category was not expanded, so the pair flips the state in both
    // directions.
    if (expanded_.erase(listing->category) == 0) {
        expanded_.insert(listing->category);
    }
    list_->setExpanded(index, expanded_.count(listing->category) != 0);
}

void CleanupScreen::scan() {
    if (cleanup_) {
        cleanup_->scan(categories_, true);
    }
}

void CleanupScreen::askToClean() {
    // Nothing selected, a dialog already open or a plan still being made: the click is ignored, so
    // only one plan and one dialog exist at a time.
    if (!cleanup_ || cleanup_->selectedFigures(categories_).count == 0 || confirmation_ || planning_) {
        return;
    }
    // The dialog keeps what it counted: scans running behind it may tick more, which it never named.
    planning_ = true;
    // Records itemsLeft signals that arrive while the plan is made; they are replayed once the
    // dialog exists to trim.
    leftWhilePlanning_ = false;
    auto* watcher = new QFutureWatcher<vz::CleanPlan>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        planning_ = false;
        // A future that finishes without a result opens no dialog.
        if (model_ && watcher->future().resultCount() > 0) {
            // Taken, not copied: a plan holds every item twice over.
            confirm(CleanConfirmation::make(watcher->future().takeResult(), section_ == SidebarItem::cloud,
                                            model_->config()));
            // Called only after confirm, when asked_ and confirmation_ are set, so followLists can
            // trim the new dialog's items.
            if (leftWhilePlanning_) {
                followLists();
            }
        }
    });
    watcher->setFuture(cleanup_->planSelected(categories_));
}

void CleanupScreen::confirm(CleanConfirmation counted) {
    // Shared with the dialog's handler, which keeps its own pointer. A trim by followLists changes
    // the items that acceptance will clean.
    asked_ = std::make_shared<CleanConfirmation>(std::move(counted));
    // Raising the counter makes any plan still pending from an earlier dialog's trim stale.
    ++restatements_;
    auto* box =
        new ChalkConfirmation(icon(section_), Chalk::color(section_), QString::fromStdString(asked_->title),
                              QString::fromStdString(asked_->message), this);
    box->setAction(QString::fromStdString(asked_->action), asked_->destructive, asked_->permanent);
    connect(box, &QMessageBox::finished, this, [this, box, asked = asked_] {
        confirmation_.clear(); // asked and answered: a new Clean may ask again before this one is deleted
        // Clears asked_ only if it still points to this dialog's confirmation, so an older dialog
        // finishing late leaves a newer one's state alone.
        if (asked_ == asked) {
            asked_.reset();
        }
        if (box->clickedButton() == box->action() && cleanup_) {
            // Cleans the items as last trimmed, which may be fewer than when the dialog first
            // opened.
            cleanup_->clean(std::move(asked->items), vz::TriggerSource::manual());
        }
    });
    confirmation_ = box;
    box->open();
}

void CleanupScreen::followLists() {
    // Without a dialog yet there is nothing to trim; the flag makes askToClean call this again
    // once the dialog is up.
    if (planning_) {
        leftWhilePlanning_ = true;
        return;
    }
    if (!confirmation_ || !asked_ || !cleanup_ || !model_) {
        return;
    }
    std::vector<vz::ScanItem> left = cleanup_->stillListed(asked_->items);
    // Nothing of what was asked has gone, so the dialog stays as it is.
    if (left.size() == asked_->items.size()) {
        return;
    }
    if (left.empty()) {
        // Another operation removed all it asked about: nothing is left to agree to.
        confirmation_->reject();
        return;
    }
    // Accepted before the new plan arrives, it already cleans only these.
    asked_->items = left;
    auto* watcher = new QFutureWatcher<vz::CleanPlan>(this);
    // The ticket is the counter after this increment. A later trim or a new confirm raises it, and
    // then this plan is dropped unused.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket = ++restatements_] {
        watcher->deleteLater();
        if (model_ && ticket == restatements_ && confirmation_ && watcher->future().resultCount() > 0) {
            restate(CleanConfirmation::make(watcher->future().takeResult(), section_ == SidebarItem::cloud,
                                            model_->config()));
        }
    });
    watcher->setFuture(cleanup_->cleanPlan(std::move(left)));
}

void CleanupScreen::restate(CleanConfirmation counted) {
    *asked_ = std::move(counted);
    confirmation_->restate(QString::fromStdString(asked_->title), QString::fromStdString(asked_->message));
    confirmation_->setAction(QString::fromStdString(asked_->action), asked_->destructive, asked_->permanent);
}

} // namespace kelvara

namespace {

// Screen factory: besides building the screen, it sends each reveal request to the workspace as a
// one-path list.
QWidget* makeCleanupScreen(const kelvara::ScreenContext& context, kelvara::CleanupModel& cleanup) {
    auto* screen = new kelvara::CleanupScreen(&context.model, &cleanup, context.section);
    kelvara::Workspace* workspace = &context.workspace;
    QObject::connect(screen, &kelvara::CleanupScreen::revealRequested, screen,
                     [workspace](const QString& path) { workspace->reveal({path}); });
    return screen;
}

} // namespace

// The same factory serves all five sections; each screen takes its section from the context.
KELVARA_SCREEN(kelvara::SidebarItem::systemJunk, kelvara::CleanupModel, makeCleanupScreen)
KELVARA_SCREEN(kelvara::SidebarItem::developer, kelvara::CleanupModel, makeCleanupScreen)
KELVARA_SCREEN(kelvara::SidebarItem::personal, kelvara::CleanupModel, makeCleanupScreen)
KELVARA_SCREEN(kelvara::SidebarItem::clutter, kelvara::CleanupModel, makeCleanupScreen)
KELVARA_SCREEN(kelvara::SidebarItem::cloud, kelvara::CleanupModel, makeCleanupScreen)
