#pragma once

#include <QObject>
#include <QPointer>

class QMainWindow;
class QSystemTrayIcon;

namespace kelvara {

class AppModel;
class MenuBarView;

// The app's icon in the desktop's tray: a click drops the menu-bar panel under it, the context menu is a
// second way to the same actions. While the icon is shown, closing the main window only hides it.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    MenuBarExtra(AppModel& model, QMainWindow& window, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Whether the desktop has a tray to put the icon in.
    static bool available();
    void show();

    MenuBarView* panel() const { return panel_; }
    // Drops the panel at `anchor` (the icon's area, or the pointer when the tray tells none).
    void showPanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMainWindow();

    QMainWindow& window_;
    QSystemTrayIcon* icon_;
    MenuBarView* panel_; // a window of its own, deleted with the extra
};

} // namespace kelvara
