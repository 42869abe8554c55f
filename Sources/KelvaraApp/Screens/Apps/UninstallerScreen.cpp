/*
 * Builds the uninstaller screen: a header with Refresh, a switch between the applications view and
 * a leftovers panel, and, in the applications view, a splitter with the searchable, sortable app
 * list on the left and the chosen app's removal plan on the right. Choosing an app starts an
 * asynchronous plan search. Its answer is kept only if it is still the newest one counted by
 * planLoads_ and still for the app shown. The footer's Uninstall and the confirmed Exterminate
 * both go through runUninstall, which clears the plan and the choice once the model is done. The
 * model's uninstall report drives a result sheet that opens, follows retries in place and clears
 * the report when it closes.
 */
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"

#include "KelvaraApp/Model/Counted.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Apps/AppsLists.hpp"
#include "KelvaraApp/Screens/Apps/LeftoversPanel.hpp"
#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"
#include "KelvaraApp/Screens/Shared/RowLayout.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Shell/SectionStyle.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/SegmentedControl.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "KelvaraApp/Style/Widgets/Switch.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kelvara {

namespace {

// Each enum's values are the indexes of its stack's pages in the order they are added. pane_ gets
// the pick placeholder, then the plan. middle_ gets the running page, the loading box, then the
// plan list. listArea_ gets the measuring placeholder, then the app list. Reordering an addWidget
// call without reordering its enum shows the wrong page.
enum PanePage { pickPage, planPage };
enum MiddlePage { uninstallingPage, loadingPage, listPage };
enum ListPage { measuringPage, appsPage };

// A row as Ctrl+C copies it: the app's or the file's path, as a file manager's copy pastes.
std::string copiedText(const QModelIndex& index) {
    return index.data(copiedRole).toString().toStdString();
}

} // namespace

UninstallerScreen::UninstallerScreen(const ScreenContext& context, AppsModel& apps, QWidget* parent)
    : QWidget(parent), model_(apps), core_(context.model), workspace_(context.workspace) {
    setObjectName(QStringLiteral("uninstaller"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageHeader(
        QStringLiteral("Uninstaller"),
        QStringLiteral(
            "Removes apps with every trace: preferences, containers, launch agents, helpers, receipts. "
            "Protected files are retried with your password instead of failing."),
        "xmark.app", makeHeaderControls()));
    // The switch between the two lists heads them, under the header: beside the title it left the
    // sentence too little room at the window's smallest width.
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(24, 0, 24, 12);
    tabRow->addWidget(makeTabSwitch());
    tabRow->addStretch(1);
    column->addLayout(tabRow);

    body_ = new QStackedWidget(this);
    splitter_ = new QSplitter(Qt::Horizontal, body_);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(makeAppPane());
    splitter_->addWidget(makePlanPane());
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    body_->addWidget(splitter_);
    // The second body page is a leftovers panel for the single orphaned-leftovers category, over
    // the apps model's own leftovers results; its reveal requests open the path through the
    // workspace, as the plan rows do.
    auto* leftovers = new LeftoversPanel(&core_, &model_.leftovers(), {vz::CleanCategory::orphanedLeftovers},
                                         QStringLiteral("No leftovers from deleted apps found."));
    connect(leftovers, &LeftoversPanel::revealRequested, this,
            [this](const QString& path) { workspace_.reveal({path}); });
    // The splitter is body_ page 0 and the leftovers panel is page 1, matching the segment ids the
    // tab switch emits.
    body_->addWidget(leftovers);
    column->addWidget(body_, 1);

    // A new app list and a change in loading state both re-run refreshList, which switches between
    // the measuring placeholder and the list and applies the search and sort again.
    connect(&model_, &AppsModel::appsChanged, this, &UninstallerScreen::refreshList);
    connect(&model_, &AppsModel::appsLoadingChanged, this, &UninstallerScreen::refreshList);
    // An uninstall starting or ending re-runs showPane, which shows the running page and, through
    // showFooter, turns off the footer's buttons while one runs.
    connect(&model_, &AppsModel::uninstallingChanged, this, &UninstallerScreen::showPane);
    connect(&model_, &AppsModel::uninstallStageChanged, this,
            [this] { stage_->setText(QString::fromStdString(model_.uninstallStage())); });
    // A config change can change the retention days in the undo note, so the footer is rebuilt.
    connect(&core_, &AppModel::configChanged, this, &UninstallerScreen::showFooter);
    connect(&model_, &AppsModel::uninstallReportChanged, this, &UninstallerScreen::followReport);
    // One pass of each at construction, so the screen matches a model that has already loaded
    // apps, is uninstalling or holds a report; followReport then opens the sheet for a report
    // already waiting.
    refreshList();
    showPane();
    followReport();
}

QWidget* UninstallerScreen::makeHeaderControls() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // An application installed or put back behind the app's back shows up on demand.
    refresh_ = new HeaderButton(QStringLiteral("Refresh"), "arrow.clockwise", box);
    // While loadApps runs, appsLoadingChanged leads refreshList to turn this button off until the
    // load ends.
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.loadApps(); });
    row->addWidget(refresh_);
    return box;
}

QWidget* UninstallerScreen::makeTabSwitch() {
    auto* tabs =
        new SegmentedControl({QStringLiteral("Applications"), QStringLiteral("Leftovers of deleted apps")});
    tabs->setFixedWidth(340);
    // A segment's id is used directly as body_'s page index.
    connect(tabs, &SegmentedControl::chosen, this, [this](int id) { body_->setCurrentIndex(id); });
    return tabs;
}

QWidget* UninstallerScreen::makeAppPane() {
    auto* pane = new QWidget;
    pane->setMinimumWidth(340);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    search_ = new QLineEdit(pane);
    search_->setPlaceholderText(QStringLiteral("Search apps"));
    search_->setAccessibleName(search_->placeholderText());
    search_->setClearButtonEnabled(true);
    bar->addWidget(search_, 1);
    sort_ = new QComboBox(pane);
    sort_->setFixedWidth(120);
    sort_->setAccessibleName(QStringLiteral("Sort apps by"));
    // Sorts are added in allAppSorts' order, so the combo's index maps back to a sort when it
    // changes.
    for (AppSort sort : allAppSorts) {
        sort_->addItem(QString::fromStdString(label(sort)));
    }
    bar->addWidget(sort_);
    column->addLayout(bar);

    listArea_ = new QStackedWidget(pane);
    listArea_->addWidget(new ScanningPlaceholder(QStringLiteral("Measuring apps…")));
    appList_ = new QListView;
    appList_->setAccessibleName(QStringLiteral("Apps"));
    appList_->setSelectionMode(QAbstractItemView::SingleSelection);
    appList_->setUniformItemSizes(true);
    appList_->setMouseTracking(true);
    apps_ = new AppListModel(workspace_, appList_);
    appList_->setModel(apps_);
    appList_->setItemDelegate(new AppRowDelegate(appList_));
    // Ctrl+C on the app list copies each row's copiedRole text, through copiedText.
    copyRowsRaw(appList_, copiedText);
    listArea_->addWidget(appList_);
    column->addWidget(listArea_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchText_ = text.toStdString();
        refreshList();
    });
    connect(sort_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is clamped into 0 to 2, so the -1 that a cleared combo reports, or any index
        // past the third, still picks an entry of allAppSorts.
        sortOrder_ = allAppSorts[static_cast<std::size_t>(std::clamp(index, 0, 2))];
        refreshList();
    });
    // The current index, not the selection, picks the app; choose ignores changes made while
    // refreshList or runUninstall hold restoringSelection_.
    connect(appList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { choose(current); });
    return pane;
}

QWidget* UninstallerScreen::makePlanPane() {
    pane_ = new QStackedWidget;
    pane_->setMinimumWidth(400);
    pane_->addWidget(new ContentUnavailable(
        "app.dashed", QStringLiteral("Pick an app"),
        QStringLiteral(
            "You'll see the app and everything it scattered across your Mac before anything is removed.")));

    auto* plan = new QWidget;
    auto* column = new QVBoxLayout(plan);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // makePlanHeader runs here, before the connect below, because it creates deep_.
    column->addLayout(makePlanHeader(plan));
    middle_ = new QStackedWidget(plan);
    middle_->addWidget(makeRunningPage());
    loadingBox_ = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loadingBox_);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    middle_->addWidget(loadingBox_);
    middle_->addWidget(makePlanList());
    column->addWidget(middle_, 1);
    column->addWidget(hairline(Chalk::withOpacity(Chalk::ink(), 0.15), plan));
    column->addWidget(makeFooter());
    pane_->addWidget(plan);

    // Turning deep find on or off searches the chosen app's plan again; load's new tag drops any
    // search still running with the old setting.
    connect(deep_, &QCheckBox::toggled, this, [this](bool on) {
        deepFind_ = on;
        if (selectedApp_) {
            load(*selectedApp_);
        }
    });
    return pane_;
}

// The chosen app's icon, name and bundle, and the deep-find switch.
QHBoxLayout* UninstallerScreen::makePlanHeader(QWidget* plan) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(12);
    appIcon_ = new QLabel(plan);
    appIcon_->setFixedSize(56, 56);
    appIcon_->setAlignment(Qt::AlignCenter);
    header->addWidget(appIcon_);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // A bundle's name: plain text, cut in the middle where the header is too narrow for it.
    appName_ = new ElidedLabel(QString(), Qt::ElideMiddle, plan);
    QFont big = appName_->font();
    big.setPointSizeF(big.pointSizeF() * 1.45);
    big.setBold(true);
    appName_->setFont(big);
    names->addWidget(appName_);
    bundleID_ = secondaryLabel(QString(), 0.85, plan);
    QFont mono = bundleID_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    bundleID_->setFont(mono);
    names->addWidget(bundleID_);
    header->addLayout(names, 1);
    deep_ = new Switch(QStringLiteral("Deep find"), Switch::Look::labelled, plan);
    deep_->setChecked(true);
    deep_->setToolTip(
        QStringLiteral("Also matches vendor-prefixed and squashed-name files, and plug-in folders"));
    header->addWidget(deep_);
    return header;
}

// A spinner and the uninstall's stage while it runs.
QWidget* UninstallerScreen::makeRunningPage() {
    auto* running = new QWidget;
    auto* runningColumn = new QVBoxLayout(running);
    runningColumn->setSpacing(10);
    runningColumn->addStretch(1);
    runningColumn->addWidget(new Spinner(32), 0, Qt::AlignHCenter);
    stage_ = secondaryLabel(QString(), 1.0, running);
    runningColumn->addWidget(stage_, 0, Qt::AlignHCenter);
    runningColumn->addStretch(1);
    return running;
}

// The plan's items with their ticks, under the select-all toggle and the count found.
QWidget* UninstallerScreen::makePlanList() {
    auto* listBox = new QWidget;
    auto* listColumn = new QVBoxLayout(listBox);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 0, 16, 4);
    selectToggle_ = new QPushButton(listBox);
    selectToggle_->setFlat(true);
    selectToggle_->setCursor(Qt::PointingHandCursor);
    QPalette link = selectToggle_->palette();
    link.setColor(QPalette::ButtonText, Chalk::sky());
    selectToggle_->setPalette(link);
    toolbar->addWidget(selectToggle_);
    toolbar->addStretch(1);
    foundCount_ = secondaryLabel(QString(), 0.85, listBox);
    toolbar->addWidget(foundCount_);
    listColumn->addLayout(toolbar);
    planList_ = new QListView(listBox);
    planList_->setAccessibleName(QStringLiteral("Files to remove"));
    planList_->setSelectionMode(QAbstractItemView::NoSelection);
    planList_->setUniformItemSizes(true);
    planModel_ = new PlanListModel(planList_);
    planList_->setModel(planModel_);
    auto* rows = new PlanRowDelegate(planList_);
    planList_->setItemDelegate(rows);
    listColumn->addWidget(planList_, 1);
    sharedNote_ = secondaryLabel(QString(), 0.85, listBox);
    sharedNote_->setWordWrap(true);
    sharedNote_->setContentsMargins(16, 6, 16, 0);
    sharedNote_->hide();
    listColumn->addWidget(sharedNote_);

    connect(selectToggle_, &QPushButton::clicked, this, &UninstallerScreen::selectAllOrNone);
    // Every change of ticks rebuilds the footer: the counts, the select toggle's text and the
    // selected size.
    connect(planModel_, &PlanListModel::tickedChanged, this, &UninstallerScreen::showFooter);
    connect(rows, &PlanRowDelegate::revealRequested, this,
            [this](const QString& path) { workspace_.reveal({path}); });
    RowKeys keys;
    // The tick key flips the row's check state, writing it through the plan model.
    keys.tick = [this](const QModelIndex& index) {
        const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        planModel_->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    };
    // Rows without a path offer no action, so only file rows answer the reveal key.
    keys.actions = [](const QModelIndex& index) {
        return index.data(pathRole).toString().isEmpty() ? QStringList()
                                                         : QStringList{QStringLiteral("Reveal in Finder")};
    };
    keys.spoken = [](const QModelIndex& index, const QString&) {
        return QStringLiteral("Reveal %1 in Finder").arg(index.data(Qt::DisplayRole).toString());
    };
    // The key action emits the delegate's own revealRequested, so keys and clicks take the same
    // path to the workspace.
    keys.press = [rows](const QModelIndex& index, const QString&) {
        Q_EMIT rows->revealRequested(index.data(pathRole).toString());
    };
    answerRowKeys(planList_, std::move(keys));
    copyRowsRaw(planList_, copiedText);
    return listBox;
}

QWidget* UninstallerScreen::makeFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 14, 14, 14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    selectionLine_ = secondaryLabel(QString(), 0.85, footer);
    texts->addWidget(selectionLine_);
    undoNote_ = secondaryLabel(QString(), 0.78, footer);
    // In a narrow pane the note wraps onto a second line rather than running under the size.
    undoNote_->setWordWrap(true);
    texts->addWidget(undoNote_);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    selectedSize_ = new QLabel(footer);
    QFont bold = selectedSize_->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    bold.setBold(true);
    selectedSize_->setFont(bold);
    row->addWidget(selectedSize_);
    exterminate_ = new QPushButton(QStringLiteral("Exterminate"), footer);
    exterminate_->setToolTip(
        QStringLiteral("Delete everything now, clear receipts, use admin rights where needed"));
    QPalette red = exterminate_->palette();
    red.setColor(QPalette::ButtonText, SystemColors::red());
    exterminate_->setPalette(red);
    row->addWidget(exterminate_);
    uninstall_ = new QPushButton(QStringLiteral("Uninstall"), footer);
    uninstall_->setMinimumHeight(34);
    QFont strong = uninstall_->font();
    strong.setBold(true);
    uninstall_->setFont(strong);
    row->addWidget(uninstall_);

    // Uninstall acts in safe mode on the ticks as they are at the click; with no app chosen
    // nothing happens.
    connect(uninstall_, &QPushButton::clicked, this, [this] {
        if (selectedApp_) {
            runUninstall(vz::UninstallMode::safe, *selectedApp_, selectedItems());
        }
    });
    connect(exterminate_, &QPushButton::clicked, this, &UninstallerScreen::confirmExterminate);
    return footer;
}

const std::vector<vz::ScanItem>& UninstallerScreen::plan() const {
    return planModel_->plan();
}

const IdentifierSet& UninstallerScreen::planSelection() const {
    return planModel_->ticked();
}

void UninstallerScreen::setPlanSelection(IdentifierSet ticked) {
    planModel_->setTicked(std::move(ticked));
    showFooter();
}

// Walks the plan in its order and keeps each item whose id is ticked, so the result follows list
// order and any ticked id with no item in the plan is left out.
std::vector<vz::ScanItem> UninstallerScreen::selectedItems() const {
    std::vector<vz::ScanItem> chosen;
    for (const auto& item : plan()) {
        if (planSelection().count(item.id) > 0) {
            chosen.push_back(item);
        }
    }
    return chosen;
}

UninstallResultSheet* UninstallerScreen::resultSheet() const {
    return sheet_;
}

ChalkConfirmation* UninstallerScreen::exterminateConfirmation() const {
    return confirmation_;
}

// ---- The application list --------------------------------------------------------------------------

void UninstallerScreen::refreshList() {
    listArea_->setCurrentIndex(model_.appsLoading() ? measuringPage : appsPage);
    refresh_->setEnabled(!model_.appsLoading());
    // Searching, sorting and reloading keep the chosen application chosen; only the user changes it.
    restoringSelection_ = true;
    apps_->setApps(listedApps(model_.apps(), searchText_, sortOrder_));
    if (selectedApp_) {
        const int row = apps_->rowOf(selectedApp_->url);
        // A row below zero leaves the chosen app and its plan in place without a current row in
        // the list.
        if (row >= 0) {
            // The same app again is news to no one: told only by a list that has the focus.
            ListFocus::moveCurrentRow(appList_, apps_->index(row), QItemSelectionModel::ClearAndSelect,
                                      false);
        }
    }
    restoringSelection_ = false;
}

void UninstallerScreen::choose(const QModelIndex& index) {
    if (restoringSelection_) {
        return;
    }
    // The app is looked up again by path in the model's list, so selectedApp_ holds the model's
    // record; an invalid index or an unknown path leaves no app chosen.
    selectedApp_.reset();
    if (index.isValid()) {
        const std::string path = index.data(pathRole).toString().toStdString();
        for (const auto& app : model_.apps()) {
            if (app.url == path) {
                selectedApp_ = app;
                break;
            }
        }
    }
    if (selectedApp_) {
        load(*selectedApp_);
    } else {
        // With no app chosen the counter still moves on, so a plan search still running is
        // discarded when it lands, and the loading flag drops.
        ++planLoads_;
        loadingPlan_ = false;
        showPane();
    }
}

// ---- The plan ----------------------------------------------------------------------------------------

void UninstallerScreen::load(const vz::InstalledApp& app) {
    // Each load takes a fresh tag from planLoads_, and the answer compares it with the counter, so
    // only the last load started lands. Example: loads 4 then 5 start; when 4's answer arrives
    // planLoads_ is 5, so it is dropped.
    const std::uint64_t tag = ++planLoads_;
    loadingPlan_ = true;
    // Deleting the previous placeholder, which does nothing while the pointer is null, keeps one
    // placeholder in the loading box, naming the app now being searched.
    delete loadingPlaceholder_;
    loadingPlaceholder_ =
        new ScanningPlaceholder(QStringLiteral("Finding everything %1 installed…").arg(shownName(app.name)));
    loadingBox_->layout()->addWidget(loadingPlaceholder_);
    showPane();
    // The callback may run after the screen is destroyed, so it holds a QPointer and checks it
    // first; the path is copied so the check compares against the app this load was for.
    QPointer<UninstallerScreen> self(this);
    const std::string path = app.url;
    model_.uninstallPlan(app, deepFind_).then([self, tag, path](const vz::LeftoverFinder::Search& found) {
        // Only the newest load for the application shown lands: an older one would show, and let the user
        // remove, another application's files.
        if (!self || tag != self->planLoads_ || !self->selectedApp_ || self->selectedApp_->url != path) {
            return;
        }
        // Every found item starts ticked.
        IdentifierSet all;
        for (const auto& item : found.items) {
            all.insert(item.id);
        }
        self->planModel_->setPlan(found.items, std::move(all));
        self->showShared(found.shared);
        self->loadingPlan_ = false;
        self->showPane();
    });
}

void UninstallerScreen::showShared(const std::vector<vz::LeftoverFinder::SharedEntry>& shared) {
    QStringList lines;
    // Example: an entry titled X shared with A and B reads "X — shared with A, B". Any such lines
    // get a heading line above them; with no entries the note is empty and hidden.
    for (const auto& entry : shared) {
        QStringList others;
        for (const auto& name : entry.with) {
            others << shownName(name);
        }
        lines << QStringLiteral("%1 — shared with %2").arg(shownName(entry.title), others.join(", "));
    }
    if (!lines.isEmpty()) {
        lines.prepend(QStringLiteral("Kept, as other apps use them too:"));
    }
    sharedNote_->setText(lines.join('\n'));
    sharedNote_->setVisible(!lines.isEmpty());
}

void UninstallerScreen::showPane() {
    // With no app chosen, the plan pane shows the pick placeholder, and its header and footer are
    // left untouched.
    if (!selectedApp_) {
        pane_->setCurrentIndex(pickPage);
        return;
    }
    pane_->setCurrentIndex(planPage);
    const QString path = QString::fromStdString(selectedApp_->url);
    appIcon_->setPixmap(appIcon(workspace_, path).pixmap(56, 56));
    appName_->setText(shownName(selectedApp_->name));
    bundleID_->setText(QString::fromStdString(selectedApp_->bundleID.value_or("")));
    // A running uninstall wins over a loading plan, and both win over the list; the stage text is
    // set here as well, because the screen may turn to this page after the last stage change.
    if (model_.uninstalling()) {
        stage_->setText(QString::fromStdString(model_.uninstallStage()));
        middle_->setCurrentIndex(uninstallingPage);
    } else if (loadingPlan_) {
        middle_->setCurrentIndex(loadingPage);
    } else {
        middle_->setCurrentIndex(listPage);
    }
    showFooter();
}

void UninstallerScreen::showFooter() {
    const auto count = plan().size();
    const auto ticked = planSelection().size();
    foundCount_->setText(QString::fromStdString(counted(count, "item", "items") + " found"));
    // Equal counts, which include an empty plan, offer Select none. Example: with 5 found and 3
    // ticked the toggle shows Select all and the selection line is built from 3 and 5.
    selectToggle_->setText(ticked == count ? QStringLiteral("Select none") : QStringLiteral("Select all"));
    selectionLine_->setText(QString::fromStdString(selectionLine(ticked, count)));
    undoNote_->setText(QString::fromStdString(undoNote(core_.config().quarantineRetentionDays)));
    selectedSize_->setText(QString::fromStdString(vz::ByteFormat::string(vz::totalSize(selectedItems()))));
    // Both buttons follow the plan's size and whether an uninstall runs, not how many items are
    // ticked.
    const bool enabled = count > 0 && !model_.uninstalling();
    uninstall_->setEnabled(enabled);
    exterminate_->setEnabled(enabled);
}

void UninstallerScreen::selectAllOrNone() {
    IdentifierSet ticked;
    // Unless every item is ticked, every plan id is ticked; with every item ticked the set stays
    // empty, which unticks them all.
    if (planSelection().size() != plan().size()) {
        for (const auto& item : plan()) {
            ticked.insert(item.id);
        }
    }
    setPlanSelection(std::move(ticked));
}

void UninstallerScreen::runUninstall(vz::UninstallMode mode, const vz::InstalledApp& app,
                                     std::vector<vz::ScanItem> items) {
    QPointer<UninstallerScreen> self(this);
    // When the model finishes, the callback first checks that the screen still exists. It then
    // bumps planLoads_ so a plan search still running is dropped, empties the plan and the shared
    // note, and forgets the app.
    model_.uninstall(app, items, mode).then([self] {
        if (!self) {
            return;
        }
        ++self->planLoads_;
        self->loadingPlan_ = false;
        self->planModel_->setPlan({}, {});
        self->showShared({});
        self->selectedApp_.reset();
        // The selection is cleared under restoringSelection_, so choose does not run for the
        // cleared current index; showPane then shows the pick placeholder.
        self->restoringSelection_ = true;
        self->appList_->selectionModel()->clear();
        self->restoringSelection_ = false;
        self->showPane();
    });
}

void UninstallerScreen::confirmExterminate() {
    // One confirmation at a time: confirmation_ is set while the box is open and cleared when it
    // finishes.
    if (!selectedApp_ || confirmation_) {
        return;
    }
    // The dialog acts on what it counted: a plan that lands behind it must not widen the deletion.
    const vz::InstalledApp app = *selectedApp_;
    const std::vector<vz::ScanItem> items = selectedItems();
    const QString title = QStringLiteral("Exterminate %1?").arg(shownName(app.name));
    auto* box = new ChalkConfirmation(
        icon(SidebarItem::uninstaller), Chalk::color(SidebarItem::uninstaller), title,
        QString::fromStdString(exterminateMessage(items.size(), vz::totalSize(items))), this);
    QPushButton* destroy = box->setAction(QStringLiteral("Exterminate — no undo"), true, true);
    // Only the destructive action button runs the exterminate, with the app and items captured
    // when the box opened; any other button just closes the box.
    connect(box, &QMessageBox::buttonClicked, this, [this, destroy, app, items](QAbstractButton* button) {
        if (button == destroy) {
            runUninstall(vz::UninstallMode::exterminate, app, items);
        }
    });
    connect(box, &QDialog::finished, this, [this] { confirmation_.clear(); });
    confirmation_ = box;
    box->open();
}

// ---- The result sheet ----------------------------------------------------------------------------------

void UninstallerScreen::followReport() {
    const auto& report = model_.uninstallReport();
    // With no report, an open sheet is closed, and its finished handler clears sheet_.
    if (!report) {
        if (sheet_) {
            sheet_->close();
        }
        return;
    }
    if (!sheet_) {
        // The sheet is created when a report arrives with none open, and it deletes itself on
        // close.
        sheet_ = new UninstallResultSheet(model_, core_, this);
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        // However the sheet closes, the report is done with.
        connect(sheet_, &QDialog::finished, this, [this] {
            sheet_.clear(); // a closed sheet is gone for the screen, whenever Qt deletes it
            // The check skips the reset when the report is already gone, as when followReport
            // closed the sheet because the report was cleared.
            if (model_.uninstallReport()) {
                model_.setUninstallReport(std::nullopt);
            }
        });
        sheet_->setReport(*report);
        sheet_->open();
        return;
    }
    // A sheet already open takes the new report in place, as after a retry.
    sheet_->setReport(*report);
}

// Builds the uninstaller screen for its sidebar item from the screen context and the apps model.
KELVARA_SCREEN(SidebarItem::uninstaller, AppsModel,
               [](const ScreenContext& c, AppsModel& apps) { return new UninstallerScreen(c, apps); });

} // namespace kelvara
