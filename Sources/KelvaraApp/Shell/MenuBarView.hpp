#pragma once

#include "KelvaraApp/Style/Widgets/ChalkBoard.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <functional>
#include <string>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QTimer;

namespace kelvara {

class AppModel;
class ChalkBar;
class Spinner;

// One action of the menu-bar panel: symbol, title and subtitle in a tinted rounded row; a spinner in
// place of the chevron while its operation runs, and no clicks then.
class MenuBarAction : public QAbstractButton {
    Q_OBJECT
public:
    MenuBarAction(QString title, QString subtitle, std::string icon, QColor color, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString subtitle_;
    std::string icon_;
    QColor color_;
    bool busy_ = false;
    bool hovering_ = false;
    int spinStep_ = 0;
    QTimer* spin_;
};

// The panel under the menu-bar icon: the startup disk, memory, and the three quick actions that make sense
// without the main window, then links to the main window and to quit. Everything comes from the model;
// each time it comes on screen it refreshes the basics and the memory sample.
class MenuBarView : public ChalkBoard {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    // `showMainWindow` brings the main window back (it may be hidden).
    MenuBarView(AppModel& model, std::function<void()> showMainWindow, QWidget* parent = nullptr);

    MenuBarAction* boostRow() const { return boost_; }
    MenuBarAction* memoryRow() const { return freeMemory_; }
    MenuBarAction* junkRow() const { return junk_; }
    QWidget* memoryCard() const { return memoryCard_; }
    ChalkBar* memoryBar() const { return memoryBar_; }
    QWidget* headerSpinner() const { return spinner_; }

    // The memory bar's colour for a pressure reading: coral from 61 %, sky below or without a reading.
    static QColor memoryColor(std::optional<int> pressurePercent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The panel's parts: the memory card, the three actions and the footer's links.
    QWidget* makeMemoryCard();
    QVBoxLayout* makeActions();
    QHBoxLayout* makeFooter();
    void followMemory();
    void followBusy();
    void cleanSystemJunk();

    AppModel& model_;
    std::function<void()> showMainWindow_;
    QWidget* spinner_;
    QWidget* memoryCard_;
    QLabel* memoryFigures_;
    ChalkBar* memoryBar_;
    MenuBarAction* boost_;
    MenuBarAction* freeMemory_;
    MenuBarAction* junk_;
    // From the click on "Clean system junk" until its clean returns, through its scan too.
    bool cleaningJunk_ = false;
};

} // namespace kelvara
