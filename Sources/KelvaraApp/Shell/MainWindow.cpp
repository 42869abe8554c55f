#include "KelvaraApp/Shell/MainWindow.hpp"

#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Platform/Clipboard.hpp"
#include "KelvaraApp/Shell/ActivityStrip.hpp"
#include "KelvaraApp/Shell/AdminQueueCard.hpp"
#include "KelvaraApp/Shell/FullDiskAccessBanner.hpp"
#include "KelvaraApp/Shell/OnboardingPresenter.hpp"
#include "KelvaraApp/Shell/ReadingOrder.hpp"
#include "KelvaraApp/Shell/ScreenFocus.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Shell/ShredderShortcut.hpp"
#include "KelvaraApp/Shell/Sidebar.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPixmap>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

namespace kelvara {

MainWindow::MainWindow(AppModel& model, Workspace& workspace, QWidget* parent)
    : QMainWindow(parent), model_(model), workspace_(workspace) {
    setWindowTitle(QString::fromUtf8(vz::AppInfo::name));
    setMinimumSize(1040, 680);
    setWindowIcon(QIcon(Symbols::pixmap("sparkles", 64, Chalk::pink())));

    // The File menu offers no second window: the app has one.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Quit"), QKeySequence::Quit, this, [] { quitProgram(); });

    // Smart Care from any section; the section stays as it is.
    QMenu* clean = menuBar()->addMenu(QStringLiteral("&Clean"));
    QAction* smartCare = clean->addAction(QStringLiteral("Run Smart Care"), this,
                                          [this] { model_.smartCareModel().runSmartCare(); });
    smartCare->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));

    auto* toolbar = addToolBar(QStringLiteral("Main"));
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setEnabled(false);
    // A point above and below the style's frame: the row is 46 points high, as the board below expects.
    toolbar->setContentsMargins(0, 1, 0, 1);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    shortcut_ = new ShredderShortcut(model_, toolbar);
    toolbar->addWidget(shortcut_);
    // Menu commands the screens bring (the settings window's "Settings…").
    installWindowCommands(*this, model_, workspace_);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    sidebar_ = new Sidebar(model_, splitter_);
    splitter_->addWidget(sidebar_);
    connect(sidebar_, &Sidebar::entered, this, [this] {
        // Into the section: its first control that acts, or its ground, named after it, where none does.
        QWidget* first = screen_ ? firstTabStop(screen_) : nullptr;
        (first != nullptr ? first : board_)->setFocus(Qt::TabFocusReason);
    });

    board_ = new ChalkBoard(splitter_);
    board_->setObjectName(QStringLiteral("detail"));
    // A click anywhere in a screen takes the keys from the sidebar, so the arrows work where the user is.
    board_->setFocusPolicy(Qt::ClickFocus);
    detailColumn_ = new QVBoxLayout(board_);
    detailColumn_->setContentsMargins(0, 0, 0, 0);
    detailColumn_->setSpacing(0);
    // The strip floats over the top of the board, in the room every screen leaves above its header: an
    // operation that starts or ends never moves the screen under the pointer.
    stripBox_ = new QWidget(board_);
    auto* stripLayout = new QVBoxLayout(stripBox_);
    stripLayout->setContentsMargins(16, 6, 16, 0);
    strip_ = new ActivityStrip(model_, stripBox_);
    stripLayout->addWidget(strip_);
    board_->installEventFilter(this);
    detailColumn_->addWidget(new AdminQueueCard(model_, QMargins(16, 8, 16, 0), board_));
    detailColumn_->addWidget(new FullDiskAccessBanner(model_, board_));
    splitter_->addWidget(board_);
    screenFocus_ = new ScreenFocus(this, board_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({240, 1040});
    setCentralWidget(splitter_);

    toast_ = new Toast(model_, board_);
    // While a toast shows, the screen ends above its lane: the toast lies over no control of any screen.
    connect(toast_, &Toast::footprintChanged, this,
            [this](int lane) { detailColumn_->setContentsMargins(0, 0, 0, lane); });
    detailColumn_->setContentsMargins(0, 0, 0, toast_->footprint());

    connect(&model_, &AppModel::sectionChanged, this, &MainWindow::showSection);
    connect(&model_, &AppModel::opsChanged, this, &MainWindow::followBusy);
    showSection();
    followBusy();

    // The model's grant step puts the program's path on the desktop's clipboard.
    model_.setupModel().setClipboard([](const std::string& text) { copyRawText(text); });
    presentOnboardingWhenAsked(this, model_, workspace_);
}

void MainWindow::showSection() {
    if (screen_) {
        // A screen may be the one that asked for the new section: it goes once its handler returned.
        detailColumn_->removeWidget(screen_);
        screen_->hide();
        screen_->deleteLater();
    }
    screen_ = makeScreen({model_, workspace_, model_.section()});
    screen_->setParent(board_);
    screenFocus_->setScreen(screen_);
    // A click gives the board the focus: a reader then hears which section it is in.
    board_->setAccessibleName(QString::fromStdString(title(model_.section())));
    detailColumn_->addWidget(screen_, 1);
    screen_->show();
    placeStrip();
}

QWidget* MainWindow::detail() const {
    return board_;
}

void MainWindow::followBusy() {
    stripBox_->setVisible(!model_.busyLabels().empty());
    placeStrip();
}

void MainWindow::placeStrip() {
    stripBox_->setGeometry(0, 0, board_->width(), stripBox_->sizeHint().height());
    stripBox_->raise();
    if (toast_ != nullptr) {
        toast_->raise();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == board_ && event->type() == QEvent::Resize) {
        placeStrip();
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::focusNextPrevChild(bool next) {
    // Qt moves the focus on this way from a control that greyed out or went too: it stays in its screen, on
    // what took the control's place, never on a stop elsewhere in the window.
    if (screenFocus_->handOn()) {
        return true;
    }
    // Screens fill in rows and buttons as their loads end: the order is taken from where things are now.
    orderTabsAsRead(this);
    return QMainWindow::focusNextPrevChild(next);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Shift-F10 asks the focused control for its menu, as the menu key does where the keyboard has one.
    QWidget* focused = QApplication::focusWidget();
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && focused != nullptr &&
        isAncestorOf(focused)) {
        const QPoint at = focused->rect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at));
        QApplication::sendEvent(focused, &request);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (hidesOnClose_) {
        hide();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace kelvara
