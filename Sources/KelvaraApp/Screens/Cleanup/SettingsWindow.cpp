#include "KelvaraApp/Screens/Cleanup/SettingsWindow.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Shell/ReadingOrder.hpp"
#include "KelvaraApp/Shell/ScreenFocus.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/RowKey.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

QString SettingsStepper::label(std::int64_t value) const {
    return QString(before) + QString::number(value) + QString(after);
}

std::vector<vz::CleanCategory> SettingsWindow::pickerCategories() {
    std::vector<vz::CleanCategory> categories;
    for (auto category : vz::allCleanCategories()) {
        if (category != vz::CleanCategory::docker && category != vz::CleanCategory::cloudLocalCopies) {
            categories.push_back(category);
        }
    }
    return categories;
}

const std::vector<SettingsStepper>& SettingsWindow::safetySteppers() {
    static const std::vector<SettingsStepper> steppers{
        {"Keep quarantined files ", " days", &vz::AppConfig::quarantineRetentionDays, vz::minRetentionDays,
         vz::maxRetentionDays, 1},
        {"Ignore items modified in the last ", " h", &vz::AppConfig::minItemAgeHours, 0, 72, 1},
    };
    return steppers;
}

const std::vector<SettingsStepper>& SettingsWindow::thresholdSteppers() {
    static const std::vector<SettingsStepper> steppers{
        {"Project is stale after ", " days", &vz::AppConfig::staleProjectDays, 7, 365, 1},
        {"Old download: not opened for ", " days", &vz::AppConfig::oldDownloadsDays, 14, 730, 7},
        {"Large file: over ", " MB", &vz::AppConfig::largeFileMinMB, 50, 10000, 50},
        {"\u2026and unopened for ", " days", &vz::AppConfig::largeFileAgeDays, 7, 730, 7},
        {"Xcode archives older than ", " days", &vz::AppConfig::xcodeArchiveAgeDays, 30, 1000, 30},
        {"Logs untouched for ", " days", &vz::AppConfig::logAgeDays, 0, 90, 1},
    };
    return steppers;
}

SettingsWindow::SettingsWindow(AppModel* model, Chooser choose, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), choose_(std::move(choose)) {
    setWindowTitle("Settings");
    setFixedSize(560, 520);
    protected_.field = &vz::AppConfig::protectedPaths;
    roots_.field = &vz::AppConfig::developerRoots;

    auto* column = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    column->addWidget(tabs_);
    tabs_->addTab(chalkScrollArea(makeSafetyTab(), nullptr, ScrollGround::Window),
                  QIcon(Symbols::pixmap("lifepreserver", 16, palette().color(QPalette::Text), 2)), "Safety");
    tabs_->addTab(chalkScrollArea(makeRulesTab(), nullptr, ScrollGround::Window),
                  QIcon(Symbols::pixmap("slider.horizontal.3", 16, palette().color(QPalette::Text), 2)),
                  "Rules");
    // The main window's rule for a focused control that goes, each tab a screen of its own: a path's
    // "Remove" hands the focus to the path now in its place, else to the list's field, never nowhere.
    focus_ = new ScreenFocus(this, tabs_->tabBar());
    focus_->setScreen(tabs_->currentWidget());
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { focus_->setScreen(tabs_->currentWidget()); });

    // A window of its own, not a dialog: Escape (see keyPressEvent), Ctrl+W and the desktop's own Close key
    // close it as they close a dialog. Every edit is already saved, so closing loses nothing.
    QList<QKeySequence> closing{QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!closing.contains(key)) {
            closing << key;
        }
    }
    for (const QKeySequence& key : closing) {
        auto* shortcut = new QShortcut(key, this, this, &QWidget::close);
        shortcut->setContext(Qt::WindowShortcut);
    }

    // Queued: a click on a list's "Remove" changes the settings, and the refresh rebuilds that row.
    connect(model, &AppModel::configChanged, this, &SettingsWindow::refresh, Qt::QueuedConnection);
    refresh();
}

bool SettingsWindow::focusNextPrevChild(bool next) {
    // Qt moves the focus on this way from a control that greyed out or went too.
    if (focus_->handOn()) {
        return true;
    }
    // A list's rows are made anew as it changes: the order is taken from where things are now.
    orderTabsAsRead(this);
    return QWidget::focusNextPrevChild(next);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Escape reaches the window only when no control took it: an open picker's list closes first, and only
    // the next Escape closes the window (a shortcut would take it from the list).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The safety net and the disposal of each category.
QWidget* SettingsWindow::makeSafetyTab() {
    auto* safety = new QWidget;
    auto* safetyColumn = new QVBoxLayout(safety);
    auto* net = new QGroupBox("Safety net");
    auto* netForm = new QVBoxLayout(net);
    netForm->addWidget(makeStepper(safetySteppers()[0]));
    everything_ = new QCheckBox("Quarantine everything, even caches (uses more space until purged)");
    connect(everything_, &QCheckBox::clicked, this,
            [this](bool on) { edit([on](vz::AppConfig& c) { c.quarantineEverything = on; }); });
    netForm->addWidget(everything_);
    netForm->addWidget(makeStepper(safetySteppers()[1]));
    safetyColumn->addWidget(net);

    auto* perCategory = new QGroupBox("Per-category behaviour");
    auto* pickerForm = new QFormLayout(perCategory);
    // The longest name ("Leftover Installers (.dmg/.pkg)") keeps clear of its picker.
    pickerForm->setHorizontalSpacing(18);
    pickerForm->setVerticalSpacing(8);
    for (auto category : pickerCategories()) {
        auto* picker = new QComboBox;
        for (auto disposal : vz::allDisposals) {
            picker->addItem(QString::fromStdString(vz::label(disposal)));
        }
        picker->setAccessibleName(QString::fromStdString(vz::displayName(category)));
        // A choice is pinned as an override even when it equals the default, so later changes to the
        // defaults or to "quarantine everything" leave it alone.
        connect(picker, &QComboBox::activated, this, [this, category](int index) {
            edit([&](vz::AppConfig& c) {
                c.disposalOverrides[vz::rawValue(category)] = vz::allDisposals[index];
            });
        });
        // A label of its own: "Crash & Diagnostic Reports" is text, not a keyboard mnemonic.
        auto* name = new QLabel(QString::fromStdString(vz::displayName(category)));
        name->setTextFormat(Qt::PlainText);
        pickerForm->addRow(name, picker);
        pickers_.emplace_back(category, picker);
    }
    safetyColumn->addWidget(perCategory);
    safetyColumn->addStretch(1);
    return safety;
}

// The protected paths, the thresholds and the developer folders.
QWidget* SettingsWindow::makeRulesTab() {
    auto* rules = new QWidget;
    auto* rulesColumn = new QVBoxLayout(rules);
    auto* never = new QGroupBox("Never touch these paths");
    auto* neverColumn = new QVBoxLayout(never);
    neverColumn->addWidget(makePathList(protected_, "~/path/to/folder"));
    rulesColumn->addWidget(never);
    auto* thresholds = new QGroupBox("Thresholds");
    auto* thresholdColumn = new QVBoxLayout(thresholds);
    for (const auto& stepper : thresholdSteppers()) {
        thresholdColumn->addWidget(makeStepper(stepper));
    }
    rulesColumn->addWidget(thresholds);
    auto* developer =
        new QGroupBox("Developer folders (empty = auto-detect ~/Developer, ~/Projects, ~/code\u2026)");
    auto* developerColumn = new QVBoxLayout(developer);
    developerColumn->addWidget(makePathList(roots_, "~/work"));
    rulesColumn->addWidget(developer);
    rulesColumn->addStretch(1);
    return rules;
}

QWidget* SettingsWindow::makeStepper(const SettingsStepper& stepper) {
    auto* control = new Stepper(
        [&stepper](int value) { return stepper.label(value); },
        {static_cast<int>(stepper.min), static_cast<int>(stepper.max), static_cast<int>(stepper.step)});
    connect(control, &Stepper::valueChanged, this,
            [this, &stepper](int value) { edit([&](vz::AppConfig& c) { c.*stepper.field = value; }); });
    steppers_.push_back({&stepper, control});
    return control;
}

QWidget* SettingsWindow::makePathList(PathList& list, const QString& placeholder) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* rowsHolder = new QWidget;
    list.rows = new QVBoxLayout(rowsHolder);
    list.rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(rowsHolder);
    auto* adder = new QHBoxLayout;
    list.field_ = new QLineEdit;
    list.field_->setPlaceholderText(placeholder);
    list.field_->setAccessibleName(placeholder);
    auto* add = new QPushButton("Add");
    auto* choose = new QPushButton("Choose\u2026");
    adder->addWidget(list.field_, 1);
    adder->addWidget(add);
    adder->addWidget(choose);
    column->addLayout(adder);
    const auto field = list.field;
    QLineEdit* text = list.field_;
    // Paths are kept exactly as typed: no trimming, no "~" expansion, duplicates allowed.
    connect(add, &QPushButton::clicked, this, [this, field, text] {
        const std::string typed = text->text().toStdString();
        if (typed.empty()) {
            return;
        }
        edit([&](vz::AppConfig& c) { (c.*field).push_back(typed); });
        text->clear();
    });
    connect(choose, &QPushButton::clicked, this, [this, field] {
        const auto chosen = choose_ ? choose_() : std::nullopt;
        if (chosen) {
            edit([&](vz::AppConfig& c) { (c.*field).push_back(chosen->toStdString()); });
        }
    });
    return box;
}

void SettingsWindow::edit(const std::function<void(vz::AppConfig&)>& change) {
    if (!model_) {
        return;
    }
    vz::AppConfig config = model_->config();
    change(config);
    model_->setConfig(std::move(config));
}

void SettingsWindow::refresh() {
    if (!model_) {
        return;
    }
    const auto& config = model_->config();
    for (const auto& shown : steppers_) {
        shown.control->showValue(config.*shown.stepper->field);
    }
    everything_->setChecked(config.quarantineEverything);
    for (const auto& [category, picker] : pickers_) {
        const auto shown = config.disposal(category);
        const auto at = std::find(vz::allDisposals.begin(), vz::allDisposals.end(), shown);
        picker->setCurrentIndex(static_cast<int>(at - vz::allDisposals.begin()));
    }
    refreshPathList(protected_);
    refreshPathList(roots_);
}

void SettingsWindow::refreshPathList(PathList& list) {
    const auto& paths = model_->config().*list.field;
    if (paths == list.shown) {
        return;
    }
    list.shown = paths;
    while (auto* item = list.rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& path : paths) {
        auto* row = new QWidget;
        setRowKey(row, QString::fromStdString(path));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(shownName(path));
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(text, 1);
        auto* remove = new QPushButton("Remove");
        remove->setObjectName(QStringLiteral("remove"));
        remove->setAccessibleName("Remove " + shownName(path));
        line->addWidget(remove);
        const auto field = list.field;
        connect(remove, &QPushButton::clicked, this,
                [this, field, path] { edit([&](vz::AppConfig& c) { std::erase(c.*field, path); }); });
        list.rows->addWidget(row);
    }
}

void addSettingsCommand(QMainWindow* window, AppModel* model, SettingsWindow::Chooser choose) {
    QMenu* file = nullptr;
    for (auto* menu : window->menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (menu->title().remove('&') == "File") {
            file = menu;
        }
    }
    if (!file) {
        file = window->menuBar()->addMenu("&File");
    }
    auto* action = new QAction("Settings\u2026", window);
    // Not every desktop defines a Preferences key; Ctrl+, is the common choice where it does not.
    const QKeySequence preferences(QKeySequence::Preferences);
    action->setShortcut(preferences.isEmpty() ? QKeySequence(QStringLiteral("Ctrl+,")) : preferences);
    action->setMenuRole(QAction::PreferencesRole);
    auto settings = QPointer<SettingsWindow>();
    QObject::connect(action, &QAction::triggered, window, [window, model, choose, settings]() mutable {
        if (!settings) {
            settings = new SettingsWindow(model, choose, window);
            settings->setAttribute(Qt::WA_DeleteOnClose);
        }
        settings->show();
        settings->raise();
        settings->activateWindow();
    });
    const auto actions = file->actions();
    file->insertAction(actions.isEmpty() ? nullptr : actions.constFirst(), action);
}

} // namespace kelvara

// The chooser sets no title, message or start folder, and takes a file or a folder.
KELVARA_WINDOW_COMMAND([](QMainWindow& window, kelvara::AppModel& model, kelvara::Workspace& workspace) {
    kelvara::Workspace* desktop = &workspace;
    kelvara::addSettingsCommand(&window, &model, [desktop] {
        kelvara::ChooseRequest request;
        request.foldersToo = true;
        return desktop->chooseFile(request);
    });
})
