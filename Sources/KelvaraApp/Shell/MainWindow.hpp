#pragma once

#include "KelvaraApp/Model/SidebarItem.hpp"

#include <QMainWindow>
#include <QPointer>

class QSplitter;
class QVBoxLayout;

namespace kelvara {

class ActivityStrip;
class AppModel;
class ChalkBoard;
class ScreenFocus;
class ShredderShortcut;
class Sidebar;
class Toast;
class Workspace;

// The main window: the sectioned sidebar beside the detail column (board, activity strip, the section's
// screen) with the toast floating over its foot, in a lane the screen gives up while it shows, and the
// Shredder chip in the toolbar.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel& model, Workspace& workspace, QWidget* parent = nullptr);

    Sidebar* sidebar() const { return sidebar_; }
    ActivityStrip* activityStrip() const { return strip_; }
    Toast* toast() const { return toast_; }
    ShredderShortcut* shredderShortcut() const { return shortcut_; }
    QWidget* detail() const;
    QSplitter* splitter() const { return splitter_; }
    // The screen of the current section; made anew each time the section changes.
    QWidget* screen() const { return screen_; }

    // Places a bar between the activity strip and the screen (the administrator card, the Full Disk Access
    // banner); bars keep the order in which they were added, and show and hide themselves.
    void addAboveScreen(QWidget* bar);

    // Whether closing the window only hides it (while a menu-bar icon keeps the app reachable).
    void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showSection();
    void followBusy();
    void placeStrip();

    AppModel& model_;
    Workspace& workspace_;
    QSplitter* splitter_;
    Sidebar* sidebar_;
    ChalkBoard* board_;
    QVBoxLayout* detailColumn_;
    QWidget* stripBox_;
    ActivityStrip* strip_;
    QPointer<QWidget> screen_;
    Toast* toast_ = nullptr;
    ShredderShortcut* shortcut_;
    ScreenFocus* screenFocus_ = nullptr;
    bool hidesOnClose_ = false;
};

} // namespace kelvara
