#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QEvent;
class QWidget;

namespace kelvara {

// Where the keyboard goes when the control that has it greys out, hides or goes, in every screen of the
// main window: one rule, so no screen hands it to the header, the sidebar or nowhere, and a reader is told
// only of the control the focus lands on, once.
//
// - A control that greys out where it stands keeps the focus, dimmed, as the desktop's own buttons do:
//   nothing is told, Tab goes on from it, and it acts again under the keys once what it started is over. A
//   row's control of a list hands it to its row's nearest control instead (`ListFocus`), which the arrows
//   work from, and takes it back when it acts again, unless the keys moved it meanwhile.
// - A control that goes (hidden, deleted, or made anew with its screen) hands the focus, once the screen is
//   made anew, to what took its place in the same screen: the control it had handed the focus to while
//   greyed, when that one acts again; the row now in its place (`ListFocus`); the control that replaces it
//   (of the same object name, else of the same spoken name: one greyed out then keeps it dimmed); the
//   screen's first control that acts; else the screen's ground, named after the section.
// - A window that becomes active again finds its focus where the hand-off left it, also when the control
//   went while another window was active.
// Only the keys scroll: the focus is handed on in place.
class ScreenFocus : public QObject {
    Q_OBJECT
public:
    // Keeps the focus within the screen `window` shows; `ground` takes it where no control of the screen
    // acts.
    ScreenFocus(QWidget* window, QWidget* ground);
    ~ScreenFocus() override;
    ScreenFocus(const ScreenFocus&) = delete;
    ScreenFocus& operator=(const ScreenFocus&) = delete;

    // The screen the window shows now.
    void setScreen(QWidget* screen);
    // For the window's `focusNextPrevChild`, which Qt calls to move the focus on from a control that greyed
    // out or went: true when this rule saw to it; false for a Tab, or for a control outside the screens,
    // which Qt moves on through the window's stops.
    bool handOn();

    // The screen `widget` lies in; null outside every screen.
    static QWidget* screenOf(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    // A control that had the focus, as a replacement would be known by.
    struct Place {
        QPointer<QWidget> control;
        QPointer<QWidget> screen;
        QString objectName;
        QString name; // what a reader calls it
    };
    static Place placeOf(QWidget* control);
    static bool sameControl(const QWidget* widget, const Place& place);

    bool ours(const QObject* object) const;
    QWidget* focused() const;
    void handOnLater(QWidget* gone);
    void settle(bool activating = false);
    // Whether `widget` lies in what is to be deleted once the hand-off is done.
    bool going(const QWidget* widget) const;
    QWidget* replacementOf(const Place& from, bool& dimmed) const;
    void give(QWidget* control);
    bool takeBack(QWidget* candidate);

    QPointer<QWidget> window_;
    QPointer<QWidget> ground_;
    QPointer<QWidget> screen_;
    Place last_;                       // the control of a screen that took the window's focus last
    Place gone_;                       // the control whose hand-off waits for its screen to be made anew
    bool pending_ = false;             // and a settle is on its way
    Place handedFrom_;                 // the control that handed the focus on while it could not act
    QPointer<QWidget> handedTo_;       // and the one that holds it meanwhile
    QList<QPointer<QObject>> delayed_; // deletions put off until the hand-off is done
    bool tabbing_ = false;             // a Tab pressed on a dimmed control is on its way
};

} // namespace kelvara
