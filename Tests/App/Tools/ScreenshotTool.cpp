// Test-only tool: shows the real main window at 1280 × 800 (with --minimum at the 1040 × 680 minimum, the
// pictures named <name>-min.png) over the home in $HOME and writes one picture per section,
// <folder>/<section raw value>.png, once the section's loading has ended, then the sheets, dialogs and the
// context menu as a user reaches them. With --check it only verifies such a folder: every picture of both
// sizes present, the sections at their window's size, and none one flat colour.
//
// Usage: kelvara-screenshots [--sections-only | --section NAME [--after-run]] [--minimum] OUTPUT_FOLDER |
//        kelvara-screenshots --check FOLDER

#include "App/Support/RecordingWorkspace.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/SettingsWindow.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Protection/ProtectionScreen.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/SmartCare/BoostPanel.hpp"
#include "KelvaraApp/Screens/SmartCare/ResultCard.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Shell/MenuBarView.hpp"
#include "KelvaraApp/Shell/OnboardingPresenter.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"
#include "Support/RefusedRemovals.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFuture>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

using namespace kelvara;

namespace {

const QSize windowSize(1280, 800);
const QSize minimumSize(1040, 680);
// "-min" while the pictures are taken at the minimum size.
QString suffix;

// Waits for what a section's screen loads when opened (the Updater's feeds, the process list), as a user
// would before looking.
void waitFor(const QFuture<void>& loading) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && !loading.isFinished()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void settle(const AppModel& model) {
    QElapsedTimer clock;
    clock.start();
    // A section's loading on a small fixture home takes moments; the cap keeps a stuck one from hanging CI.
    while (clock.elapsed() < 60000 &&
           (!model.ops().empty() || !model.cleanupModel().scanningCategories().empty() ||
            model.appsModel().appsLoading() || model.appsModel().updatesLoading() ||
            model.appsModel().uninstalling())) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 150) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Makes `window` the active one and waits until the window system agrees, so the focused control wears
// its ring as it does for a user (Xvfb has no window manager to activate a window that shows).
void activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && !window->isActiveWindow()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!window->isActiveWindow()) {
        std::cerr << "the window did not become active; focus rings are not drawn\n";
    }
}

bool isFlat(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

// Pictures beyond the sections: the onboarding sheet's two pages and the window with the Full Disk Access
// banner, the opened System Junk list, the same with the keyboard on its first item, its confirmation (and
// again with the keyboard on Cancel), Undo & History with a session and its log (and the tooltip of a
// file whose name looks like markup), a rule with a 310-character name on Schedules, both
// tabs of the settings window, the Uninstaller's plan and result, Smart Care after a run and after a Quick
// Boost, the panel of a boost whose junk stayed, and the menu-bar panel (these have their own sizes);
// scripts/screenshots.sh adds the Updater whose Homebrew failed, the Updater of a Mac without mas whose other
// sources answered, and Smart Care's results when none of the three update tools answered. The keyboard's
// place on Schedules (the third rule's switch, reached by Down and Left), the Updater (the last row's button,
// reached by Tab after the arrows made that row current) and Smart Care (the last card's button, scrolled
// to).
const QStringList extraPictures{"onboarding",
                                "onboarding-permissions",
                                "banner",
                                "systemJunk-list",
                                "systemJunk-focused",
                                "systemJunk-confirmation",
                                "systemJunk-confirmation-cancel",
                                "quarantine-sessions",
                                "quarantine-log",
                                "quarantine-log-tooltip",
                                "quarantine-log-failed",
                                "settings-safety",
                                "settings-rules",
                                "uninstaller-plan",
                                "uninstall-result",
                                "smartCare-results",
                                "smartCare-boost",
                                "smartCare-boost-panel",
                                "smartCare-boost-junk-failed",
                                "menuBar",
                                "schedules-editor",
                                "schedules-menu",
                                "schedules-long-rule",
                                "uninstaller-exterminate",
                                "security-removal",
                                "updater-unchecked",
                                "updater-mas-missing",
                                "smartCare-updates-three-unchecked",
                                "schedules-keys",
                                "updater-keys",
                                "smartCare-keys"};

// The window with its open dialog drawn where a sheet hangs: centred, just below the toolbar.
QImage withSheet(QWidget& window, QWidget& sheet) {
    QImage image = window.grab().toImage();
    QPainter painter(&image);
    const QImage dialog = sheet.grab().toImage();
    painter.fillRect(image.rect(), QColor(0, 0, 0, 90));
    painter.drawImage(QPoint((image.width() - dialog.width()) / 2, 40), dialog);
    return image;
}

bool save(const QImage& image, const QString& folder, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name + suffix + ".png";
    if (image.isNull() || !image.save(path)) {
        std::cerr << "could not write " << path.toStdString() << "\n";
        return false;
    }
    return true;
}

bool save(QWidget* widget, const QString& folder, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name + suffix + ".png";
    if (!widget || !widget->grab().toImage().save(path)) {
        std::cerr << "could not write " << path.toStdString() << "\n";
        return false;
    }
    return true;
}

QAbstractButton* buttonShowing(QWidget* root, const QString& text) {
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(root) && button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// The confirmation a press asked for: a cleanup screen opens it once the cleaner's plan arrived.
QMessageBox* awaitConfirmation(const std::function<QMessageBox*()>& confirmation) {
    QElapsedTimer clock;
    clock.start();
    while (confirmation() == nullptr && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return confirmation();
}

// Presses `button` on `screen`, pictures the confirmation it asks for, and leaves it with Cancel.
bool confirmationPicture(AppModel& model, QWidget* screen, const QString& button,
                         const std::function<QMessageBox*()>& confirmation, const QString& folder,
                         const QString& name) {
    QAbstractButton* press = buttonShowing(screen, button);
    if (press == nullptr) {
        std::cerr << "no \"" << button.toStdString() << "\" to press\n";
        return false;
    }
    press->click();
    settle(model);
    QMessageBox* box = awaitConfirmation(confirmation);
    if (box == nullptr || !save(box, folder, name)) {
        std::cerr << "no confirmation after " << button.toStdString() << "\n";
        return false;
    }
    box->reject();
    settle(model);
    return true;
}

// The tooltip of the log's row whose file is named "<font color=red size=7>BIG", drawn over the window
// where it shows: the name as written, not big red markup.
bool hostileTipPicture(AppModel& model, MainWindow& window, QAbstractItemView* log, const QString& folder) {
    QModelIndex cell;
    for (int row = 0; row < log->model()->rowCount() && !cell.isValid(); ++row) {
        const QModelIndex item = log->model()->index(row, AuditTableModel::item);
        cell = item.data().toString().contains(QStringLiteral("size=7>BIG")) ? item : cell;
    }
    if (!cell.isValid()) {
        std::cerr << "the log lists no file named like markup\n";
        return false;
    }
    log->scrollTo(cell);
    const QPoint at = log->visualRect(cell).center();
    QHelpEvent hover(QEvent::ToolTip, at, log->viewport()->mapToGlobal(at));
    QApplication::sendEvent(log->viewport(), &hover);
    settle(model);
    QWidget* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        tip = top->inherits("QTipLabel") && top->isVisible() ? top : tip;
    }
    if (tip == nullptr) {
        std::cerr << "no tooltip came up over the log\n";
        return false;
    }
    QImage picture = window.grab().toImage();
    QPainter painter(&picture);
    painter.drawImage(tip->mapToGlobal(QPoint()) - window.mapToGlobal(QPoint()), tip->grab().toImage());
    painter.end();
    QToolTip::hideText();
    return save(picture, folder, "quarantine-log-tooltip");
}

// The log with the keyboard on its first failed row, which says why beside its path.
bool failedRowPicture(AppModel& model, MainWindow& window, QAbstractItemView* log, const QString& folder) {
    QModelIndex failed;
    for (int row = 0; row < log->model()->rowCount() && !failed.isValid(); ++row) {
        const QModelIndex item = log->model()->index(row, AuditTableModel::item);
        failed = item.data(AuditTableModel::OutcomeRole).toString().isEmpty() ? failed : item;
    }
    if (!failed.isValid()) {
        std::cerr << "the log lists no failed action\n";
        return false;
    }
    activate(&window);
    log->setFocus(Qt::TabFocusReason);
    log->setCurrentIndex(failed);
    log->scrollTo(failed);
    settle(model);
    return save(&window, folder, "quarantine-log-failed");
}

// Schedules with a rule whose name runs to 310 characters, and the toast its run gives; the rule goes again.
bool longRulePicture(AppModel& model, MainWindow& window, const QString& folder) {
    std::string name = "Weekly sweep of";
    while (name.size() < 310) {
        name += " the stale downloads, installers, screenshots and caches of every watched folder,";
    }
    name.resize(310);
    const vz::ScheduleRule rule(name, vz::ScheduleTrigger::weekly(1, 3, 0), {vz::CleanCategory::userCaches});
    waitFor(model.automationModel().saveRule(rule));
    waitFor(model.open(SidebarItem::schedules));
    model.flash(vz::Text::nameForDisplay(name) + ": Nothing was removed.");
    settle(model);
    const bool saved = save(&window, folder, "schedules-long-rule");
    model.setToast(std::nullopt);
    waitFor(model.automationModel().removeRule(rule.id));
    settle(model);
    return saved;
}

// Walks through the cleanup, history and settings pictures, as a user would reach them.
bool extras(AppModel& model, MainWindow& window, const QString& folder) {
    waitFor(model.open(SidebarItem::systemJunk));
    settle(model);
    auto* junk = qobject_cast<CleanupScreen*>(window.screen());
    if (!junk) {
        std::cerr << "System Junk shows no cleanup screen\n";
        return false;
    }
    for (int row = 0; row < junk->results()->rowCount(); ++row) {
        junk->list()->expand(junk->results()->index(row, 0));
    }
    settle(model);
    if (!save(&window, folder, "systemJunk-list")) {
        return false;
    }
    // The keyboard's place: the list has the focus and its first item is the current row.
    activate(&window);
    junk->list()->setFocus(Qt::TabFocusReason);
    junk->list()->setCurrentIndex(junk->results()->index(0, 0, junk->results()->index(0, 0)));
    settle(model);
    if (!save(&window, folder, "systemJunk-focused")) {
        return false;
    }
    if (auto* clean = buttonShowing(junk, "Clean")) {
        clean->click();
    }
    settle(model);
    QMessageBox* box = awaitConfirmation([junk] { return junk->confirmation(); });
    if (!box) {
        std::cerr << "no confirmation after Clean (" << model.cleanupModel().selected().size()
                  << " selected)\n";
        return false;
    }
    activate(box);
    if (!save(box, folder, "systemJunk-confirmation")) {
        return false;
    }
    // The keyboard on Cancel, as Tab from the action puts it.
    // A real Tab, so the window knows the keyboard moved the focus and the style draws the ring.
    for (int k = 0; k < 4 && QApplication::focusWidget() != box->button(QMessageBox::Cancel); ++k) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : box, &tab);
    }
    settle(model);
    if (!save(box, folder, "systemJunk-confirmation-cancel")) {
        return false;
    }
    if (auto* accept = buttonShowing(box, "Clean")) {
        accept->click();
    }
    settle(model);
    activate(&window);

    waitFor(model.open(SidebarItem::quarantine));
    settle(model);
    auto* history = qobject_cast<UndoHistoryScreen*>(window.screen());
    if (!history) {
        std::cerr << "Undo & History shows no history screen\n";
        return false;
    }
    if (QAbstractItemModel* sessions = history->sessionsList()->model();
        sessions && sessions->rowCount() > 0) {
        history->sessionsList()->expand(sessions->index(0, 0));
    }
    settle(model);
    if (!save(&window, folder, "quarantine-sessions")) {
        return false;
    }
    history->setTab(1);
    settle(model);
    if (!save(&window, folder, "quarantine-log")) {
        return false;
    }
    if (!hostileTipPicture(model, window, history->logTable(), folder)) {
        return false;
    }
    if (!failedRowPicture(model, window, history->logTable(), folder)) {
        return false;
    }

    for (QAction* menu : window.menuBar()->actions()) {
        for (QAction* action : menu->menu() ? menu->menu()->actions() : QList<QAction*>{}) {
            if (action->text() == QStringLiteral("Settings\u2026")) {
                action->trigger();
            }
        }
    }
    settle(model);
    auto* settings = window.findChild<SettingsWindow*>();
    if (!settings) {
        std::cerr << "Settings\u2026 opened no settings window\n";
        return false;
    }
    settings->tabs()->setCurrentIndex(0);
    settle(model);
    if (!save(settings, folder, "settings-safety")) {
        return false;
    }
    settings->tabs()->setCurrentIndex(1);
    settle(model);
    return save(settings, folder, "settings-rules");
}

// The Uninstaller with Foo's removal plan, then the result sheet of an uninstall whose preferences file was
// held back, so the sheet shows both of its lists and the retry.
bool appsPictures(AppModel& model, MainWindow& window, const QString& folder) {
    waitFor(model.open(SidebarItem::uninstaller));
    settle(model);
    auto* uninstaller = qobject_cast<UninstallerScreen*>(window.screen());
    if (!uninstaller) {
        std::cerr << "the Uninstaller shows no uninstaller screen\n";
        return false;
    }
    QAbstractItemModel* rows = uninstaller->appList()->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (rows->index(row, 0).data().toString() == QStringLiteral("Foo")) {
            uninstaller->appList()->setCurrentIndex(rows->index(row, 0));
        }
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && (!uninstaller->selectedApp() || uninstaller->loadingPlan())) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    settle(model);
    if (!uninstaller->selectedApp() || !save(&window, folder, "uninstaller-plan")) {
        std::cerr << "no plan for Foo\n";
        return false;
    }
    if (!confirmationPicture(
            model, uninstaller, "Exterminate", [&] { return uninstaller->exterminateConfirmation(); }, folder,
            "uninstaller-exterminate")) {
        return false;
    }
    std::string held;
    for (const auto& item : uninstaller->plan()) {
        if (item.path() && item.path()->find("/Preferences/") != std::string::npos) {
            held = *item.path();
        }
    }
    vz::UninstallService::setSeamsForTesting(
        {[](double) {},
         {},
         [held](const std::string& path) -> std::optional<vz::SafetyPolicy::Verdict> {
             if (path == held) {
                 return vz::SafetyPolicy::Verdict::blocked("Another program holds it open");
             }
             return std::nullopt;
         }});
    if (auto* uninstall = buttonShowing(uninstaller, "Uninstall")) {
        uninstall->click();
    }
    settle(model);
    vz::UninstallService::setSeamsForTesting({});
    UninstallResultSheet* sheet = uninstaller->resultSheet();
    if (!sheet) {
        std::cerr << "no result sheet after Uninstall\n";
        return false;
    }
    const bool saved = save(sheet, folder, "uninstall-result");
    sheet->accept();
    settle(model);
    return saved;
}

// The fresh home's onboarding sheet, its permissions page, then the window with the Full Disk Access
// banner once onboarding is done.
bool onboardingPictures(AppModel& model, MainWindow& window, const QString& folder) {
    QDialog* sheet = onboardingSheet(&window);
    if (sheet == nullptr) {
        std::cerr << "the onboarding sheet is not shown on a fresh home\n";
        return false;
    }
    if (!save(sheet, folder, "onboarding")) {
        return false;
    }
    if (auto* setUp = buttonShowing(sheet, "Set up")) {
        setUp->click();
    }
    settle(model);
    if (!save(sheet, folder, "onboarding-permissions")) {
        return false;
    }
    if (auto* start = buttonShowing(
            sheet, QStringLiteral("Start using %1").arg(QString::fromUtf8(vz::AppInfo::name)))) {
        start->click();
    }
    waitFor(model.open(SidebarItem::smartCare));
    settle(model);
    return save(&window, folder, "banner");
}

// Smart Care after a run, then after a Quick Boost, and the menu-bar panel on its own.
bool smartCarePictures(AppModel& model, MainWindow& window, const QString& folder) {
    // The boost's pauses before its second reading are for real memory to settle; fake tools need none.
    vz::QuickBoost::setSleepForTesting([](std::chrono::milliseconds) {});
    waitFor(model.open(SidebarItem::smartCare));
    settle(model);
    model.smartCareModel().runSmartCare();
    settle(model);
    if (!save(&window, folder, "smartCare-results")) {
        return false;
    }
    model.smartCareModel().runBoost();
    settle(model);
    if (!save(&window, folder, "smartCare-boost")) {
        return false;
    }
    // The fixture has no qlmanage: the panel on its own shows the reset as a failed step with its reason.
    if (!save(window.findChild<BoostPanel*>(), folder, "smartCare-boost-panel")) {
        return false;
    }
    MenuBarView panel(model, [] {});
    panel.show();
    settle(model);
    return panel.width() == MenuBarView::panelWidth && save(&panel, folder, "menuBar");
}

// Quick Boost over two old caches that cannot be removed, refused as locked files are: its panel, the junk
// step marked failed with what stayed and why.
bool failedJunkPicture(AppModel& model, MainWindow& window, const QString& folder) {
    const std::string caches = model.paths().home + "/Library/Caches/";
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(72);
    for (const char* name : {"com.example.locked", "com.example.pinned"}) {
        const std::filesystem::path cache = caches + name;
        std::filesystem::create_directories(cache);
        std::ofstream(cache / "Cache.db", std::ios::binary) << std::string(400'000, '\0');
        std::filesystem::last_write_time(cache / "Cache.db", old);
        std::filesystem::last_write_time(cache, old);
    }
    vz::test::RefusedRemovals refused({caches + "com.example.locked", caches + "com.example.pinned"});
    waitFor(model.open(SidebarItem::smartCare));
    waitFor(model.smartCareModel().runBoost());
    settle(model);
    return save(window.findChild<BoostPanel*>(), folder, "smartCare-boost-junk-failed");
}

// The row menu of the rule list, drawn over the window where it opened, then closed with Escape.
bool contextMenuPicture(AppModel& model, MainWindow& window, const QString& folder) {
    QWidget* row = nullptr;
    for (QWidget* widget : window.screen()->findChildren<QWidget*>()) {
        if (!row && widget->isVisible() && widget->contextMenuPolicy() == Qt::CustomContextMenu) {
            row = widget;
        }
    }
    if (row == nullptr) {
        std::cerr << "the rule list shows no row with a menu\n";
        return false;
    }
    QImage picture;
    QTimer catcher;
    QObject::connect(&catcher, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        catcher.stop();
        picture = window.grab().toImage();
        QPainter painter(&picture);
        painter.drawImage(menu->mapToGlobal(QPoint()) - window.mapToGlobal(QPoint()), menu->grab().toImage());
        painter.end();
        menu->close();
    });
    catcher.start(20);
    const QPoint at(row->width() / 3, row->height() / 2);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
    QApplication::sendEvent(row, &request);
    settle(model);
    return save(picture, folder, "schedules-menu");
}

// The removal confirmation of a background item on the Protection screen, left with Cancel.
bool removalPicture(AppModel& model, MainWindow& window, const QString& folder) {
    waitFor(model.open(SidebarItem::security));
    settle(model);
    auto* protection = qobject_cast<ProtectionScreen*>(window.screen());
    return protection != nullptr &&
           confirmationPicture(
               model, protection, "Remove", [&] { return protection->confirmation(); }, folder,
               "security-removal");
}

// One key pressed and let go on whatever has the focus, as the keyboard sends it.
void press(AppModel& model, Qt::Key key) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        if (QWidget* focused = QApplication::focusWidget()) {
            QKeyEvent event(type, key, Qt::NoModifier);
            QApplication::sendEvent(focused, &event);
        }
    }
    settle(model);
}

// Where the keyboard is on the screens whose lists and cards it walks.
bool keyboardPictures(AppModel& model, MainWindow& window, const QString& folder) {
    waitFor(model.open(SidebarItem::schedules));
    settle(model);
    activate(&window);
    QWidget* edit = window.screen()->findChild<QWidget*>(QStringLiteral("edit"));
    if (edit == nullptr) {
        std::cerr << "Schedules shows no rule to edit\n";
        return false;
    }
    edit->setFocus(Qt::TabFocusReason);
    press(model, Qt::Key_Home);
    press(model, Qt::Key_Down);
    press(model, Qt::Key_Down);
    press(model, Qt::Key_Left);
    press(model, Qt::Key_Left);
    if (!save(&window, folder, "schedules-keys")) {
        return false;
    }
    waitFor(model.open(SidebarItem::updater));
    settle(model);
    auto* updates = window.screen()->findChild<QAbstractItemView*>();
    if (updates == nullptr || updates->model()->rowCount() == 0) {
        std::cerr << "the Updater lists no update\n";
        return false;
    }
    updates->setFocus(Qt::TabFocusReason);
    press(model, Qt::Key_End);
    press(model, Qt::Key_Tab);
    if (!save(&window, folder, "updater-keys")) {
        return false;
    }
    waitFor(model.open(SidebarItem::smartCare));
    settle(model);
    QList<QAbstractButton*> buttons = window.screen()->findChildren<QAbstractButton*>();
    if (buttons.isEmpty()) {
        std::cerr << "Smart Care shows no button\n";
        return false;
    }
    buttons.back()->setFocus(Qt::TabFocusReason);
    settle(model);
    return save(&window, folder, "smartCare-keys");
}

int checkPictures(const QString& folder, const QString& ending, QSize size) {
    int problems = 0;
    for (const QString& name : extraPictures) {
        const QString path = folder + QLatin1Char('/') + name + ending + ".png";
        const QImage image(path);
        if (image.isNull()) {
            std::cerr << "missing or unreadable: " << path.toStdString() << "\n";
            ++problems;
        } else if (isFlat(image)) {
            std::cerr << path.toStdString() << " is one flat colour\n";
            ++problems;
        }
    }
    for (SidebarItem item : allSidebarItems) {
        const QString path =
            folder + QLatin1Char('/') + QString::fromStdString(rawValue(item)) + ending + ".png";
        const QImage image(path);
        if (image.isNull()) {
            std::cerr << "missing or unreadable: " << path.toStdString() << "\n";
        } else if (image.size() != size) {
            std::cerr << path.toStdString() << " is " << image.width() << " x " << image.height() << ", not "
                      << size.width() << " x " << size.height() << "\n";
        } else if (isFlat(image)) {
            std::cerr << path.toStdString() << " is one flat colour\n";
        } else {
            continue;
        }
        ++problems;
    }
    return problems;
}

int check(const QString& folder) {
    const int problems = checkPictures(folder, QString(), windowSize) +
                         checkPictures(folder, QStringLiteral("-min"), minimumSize);
    std::cout << 2 * (allSidebarItems.size() + extraPictures.size()) << " screenshots checked, " << problems
              << " problems\n";
    return problems == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    vz::Shell::useSearchFoldersForTesting(std::getenv("KELVARA_TEST_TOOL_FOLDERS"));
    QApplication app(argc, argv);
    ChalkStyle::apply();
    const QStringList args = QApplication::arguments();
    if (args.size() == 3 && args[1] == "--check") {
        return check(args[2]);
    }
    // --sections-only: one picture per section and nothing else, for a second home with other fixtures.
    const bool sectionsOnly = args.contains(QStringLiteral("--sections-only"));
    const bool minimum = args.contains(QStringLiteral("--minimum"));
    // --section NAME: that section's picture alone, for tools that fail.
    const qsizetype sectionAt = args.indexOf(QStringLiteral("--section"));
    std::optional<SidebarItem> onlySection;
    if (sectionAt > 0 && sectionAt + 1 < args.size()) {
        onlySection = sidebarItemFromRaw(args[sectionAt + 1].toStdString());
    }
    // --after-run: with --section smartCare, the picture after a Smart Care run, its Updates card in view.
    const bool afterRun =
        onlySection == SidebarItem::smartCare && args.contains(QStringLiteral("--after-run"));
    if (args.size() !=
        2 + (sectionsOnly ? 1 : 0) + (minimum ? 1 : 0) + (onlySection ? 2 : 0) + (afterRun ? 1 : 0)) {
        std::cerr
            << "usage: kelvara-screenshots [--sections-only | --section NAME [--after-run]] [--minimum] "
               "OUTPUT_FOLDER | kelvara-screenshots --check FOLDER\n";
        return 2;
    }
    suffix = minimum ? QStringLiteral("-min") : QString();
    const QString folder = args.last();
    QDir().mkpath(folder);
    Motion::setEnabled(false);

    test::RecordingWorkspace workspace;
    AppModel model;
    model.setWorkspace(&workspace);
    // The window opens on the settings as stored, as the program's does.
    waitFor(model.started());
    MainWindow window(model, workspace);
    window.resize(minimum ? minimumSize : windowSize);
    window.show();
    activate(&window);
    settle(model);
    for (SidebarItem item : allSidebarItems) {
        if (onlySection && item != *onlySection) {
            continue;
        }
        waitFor(model.open(item));
        settle(model);
        if (afterRun) {
            waitFor(model.smartCareModel().runSmartCare());
            settle(model);
            // The Updates card in view, as a user scrolls to it in a small window.
            auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("smartCareScroll"));
            for (ResultCard* card : window.findChildren<ResultCard*>()) {
                if (scroll != nullptr && card->accessibleName() == QStringLiteral("Updates")) {
                    scroll->ensureWidgetVisible(card);
                }
            }
            settle(model);
        }
        const QString path =
            folder + QLatin1Char('/') + QString::fromStdString(rawValue(item)) + suffix + ".png";
        if (!window.grab().toImage().save(path)) {
            std::cerr << "could not write " << path.toStdString() << "\n";
            return 1;
        }
    }
    if (sectionsOnly || onlySection) {
        return 0;
    }
    if (!onboardingPictures(model, window, folder)) {
        std::cerr << "could not walk through the onboarding pictures\n";
        return 1;
    }
    // The rule editor, as "New rule" opens it over the Schedules screen.
    waitFor(model.open(SidebarItem::schedules));
    settle(model);
    if (!contextMenuPicture(model, window, folder)) {
        return 1;
    }
    if (QAbstractButton* newRule = buttonShowing(&window, QStringLiteral("New rule"))) {
        newRule->click();
        settle(model);
        for (QDialog* editor : window.findChildren<QDialog*>()) {
            if (editor->isVisible()) {
                save(withSheet(window, *editor), folder, "schedules-editor");
                editor->reject();
                settle(model);
                break;
            }
        }
    }
    if (!longRulePicture(model, window, folder)) {
        return 1;
    }
    if (!removalPicture(model, window, folder)) {
        return 1;
    }
    if (!appsPictures(model, window, folder)) {
        std::cerr << "could not walk through the uninstaller pictures\n";
        return 1;
    }
    if (!extras(model, window, folder)) {
        std::cerr << "could not walk through the cleanup, history and settings pictures\n";
        return 1;
    }
    if (!smartCarePictures(model, window, folder)) {
        std::cerr << "could not walk through the Smart Care pictures\n";
        return 1;
    }
    if (!failedJunkPicture(model, window, folder)) {
        std::cerr << "could not show a Quick Boost whose junk stayed\n";
        return 1;
    }
    // The process table with the keyboard on a Force button, after the table was shown anew.
    waitFor(model.open(SidebarItem::performance));
    settle(model);
    activate(&window);
    const QList<QAbstractButton*> forces = window.screen()->findChildren<QAbstractButton*>("force");
    if (forces.isEmpty()) {
        std::cerr << "Performance shows no Force button\n";
        return 1;
    }
    forces.front()->setFocus(Qt::TabFocusReason);
    waitFor(model.protectionModel().loadPerformance());
    settle(model);
    if (!save(&window, folder, "performance-focus-after-refresh")) {
        return 1;
    }
    if (!keyboardPictures(model, window, folder)) {
        std::cerr << "could not show where the keyboard is\n";
        return 1;
    }
    return 0;
}
