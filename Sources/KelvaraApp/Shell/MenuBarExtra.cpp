/*
 * Puts the app's sparkles icon in the desktop tray and ties it to two ways in. A left click places
 * and opens the MenuBarView panel, and the context menu offers the same commands. The panel is a
 * separate top-level window that this object owns. An event filter hides it on deactivation or
 * Escape, and showMainWindow() hides it again before bringing the main window forward. show() must
 * be called for the icon to appear. It also switches the app to stay running when the main window
 * closes.
 */
#include "KelvaraApp/Shell/MenuBarExtra.hpp"

#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Shell/MenuBarView.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

namespace kelvara {

MenuBarExtra::MenuBarExtra(AppModel& model, QMainWindow& window, QObject* parent)
    : QObject(parent), window_(window), icon_(new QSystemTrayIcon(this)) {
    const QString name = QString::fromUtf8(vz::AppInfo::name);
    QIcon sparkles;
    // The icon carries several pixmap sizes so the tray can pick whichever suits its bar height.
    for (int side : {16, 22, 32, 64}) {
        sparkles.addPixmap(Symbols::pixmap("sparkles", side, Chalk::pink()));
    }
    icon_->setIcon(sparkles);
    icon_->setToolTip(name);

    // Created without a parent, so it becomes a window of its own; the destructor deletes it.
    panel_ = new MenuBarView(model, [this] { showMainWindow(); });
    // A tool window rather than a popup: a screen reader's tree leaves popups out, and the panel is a
    // place a listener works in. It goes as a popup would: when another window takes the focus, or on
    // Escape.
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Hiding rather than deleting on close lets later clicks reuse the same panel.
    panel_->setAttribute(Qt::WA_DeleteOnClose, false);
    panel_->installEventFilter(this);

    auto* menu = new QMenu;
    // The parent makes the menu be destroyed with the window. Passing Qt::Popup again keeps its
    // popup flag, which setParent replaces otherwise.
    menu->setParent(&window_, Qt::Popup);
    menu->addAction(QStringLiteral("Open ") + name, this, [this] { showMainWindow(); });
    menu->addSeparator();
    // These entries click the panel's own rows, so both paths share one handler. A row disabled
    // while busy ignores the click.
    menu->addAction(QStringLiteral("Quick Boost"), panel_->boostRow(), &QAbstractButton::click);
    menu->addAction(QStringLiteral("Free memory now"), panel_->memoryRow(), &QAbstractButton::click);
    menu->addAction(QStringLiteral("Clean system junk"), panel_->junkRow(), &QAbstractButton::click);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"), this, [] { quitProgram(); });
    icon_->setContextMenu(menu);

    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain activation opens the panel; the context menu is left to the tray's own
        // handling.
        if (reason == QSystemTrayIcon::Trigger) {
            showPanel();
        }
    });
}

MenuBarExtra::~MenuBarExtra() {
    delete panel_;
}

bool MenuBarExtra::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MenuBarExtra::show() {
    icon_->show();
    // The icon keeps the app reachable, so closing the window hides it and the model lives on.
    QApplication::setQuitOnLastWindowClosed(false);
    // The window may be a plain QMainWindow, which has no hide-on-close switch.
    if (auto* main = qobject_cast<MainWindow*>(&window_)) {
        main->setHidesOnClose(true);
    }
}

void MenuBarExtra::showPanel() {
    // Resizing to the current content first, such as a hidden memory card, lets sizeHint reflect
    // the panel as it is now.
    panel_->adjustSize();
    const QSize size = panel_->sizeHint().expandedTo(panel_->size());
    const QRect anchor = icon_->geometry();
    // The panel is centred under the icon, 4 points below it. Without valid icon geometry, its
    // top-left corner goes at the pointer.
    const QPoint at = anchor.isValid() ? QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 4)
                                       : QCursor::pos();
    QRect placed(at, size);
    if (const QScreen* screen =
            QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : QCursor::pos())) {
        const QRect free = screen->availableGeometry();
        if (placed.bottom() > free.bottom()) {
            // A tray at the bottom of the screen: the panel rises above the icon instead.
            placed.moveBottom((anchor.isValid() ? anchor.top() : at.y()) - 4);
        }
        // The upper bound keeps the right edge on screen. For example, with free space 0–1919 and
        // a panel 300 wide, a left of 1800 becomes 1619. The max() keeps the bound at the left
        // edge when the panel is wider than the screen.
        placed.moveLeft(
            std::clamp(placed.left(), free.left(), std::max(free.left(), free.right() - size.width())));
        placed.moveTop(
            std::clamp(placed.top(), free.top(), std::max(free.top(), free.bottom() - size.height())));
    }
    panel_->move(placed.topLeft());
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

bool MenuBarExtra::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_) {
        const bool away = event->type() == QEvent::WindowDeactivate;
        const bool escape =
            event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (away || escape) {
            panel_->hide();
            // Escape is consumed here. Deactivation is passed on so the window still handles it.
            return escape;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarExtra::showMainWindow() {
    if (panel_) {
        panel_->hide();
    }
    // showNormal() brings back a minimized window, which show() alone would leave minimized.
    if (window_.isMinimized()) {
        window_.showNormal();
    } else {
        window_.show();
    }
    window_.raise();
    window_.activateWindow();
}

} // namespace kelvara
