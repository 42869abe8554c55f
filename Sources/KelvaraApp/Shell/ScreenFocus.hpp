#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QEvent;
class QKeyEvent;
class QWidget;

namespace kelvara {

// Where the keyboard goes when the control that has it greys out, hides or goes, in every screen of a window
// (the main window's sections, the settings window's tabs): one rule, so no screen hands it to the header,
// the sidebar or nowhere, and a reader is told only of the control the focus lands on, once.
//
// - A control that greys out where it stands keeps the focus, dimmed, as the desktop's own buttons do, also
//   a row's control while what it started works: nothing is told, Tab and the arrows go on from it, and it
//   acts again under the keys once what it started is over.
// - A control that goes (hidden, deleted, or made anew with its screen or its row) hands the focus, once the
//   screen is made anew, to what took its place in the same screen: the control it had handed the focus to,
//   when that one acts again; the nearest control of its row or list (`ListFocus`); the control that
//   replaces it, known by the item its row shows (`RowKey`) and by its object name, else its spoken name (a
//   row's one greyed out as it comes, made anew while what it started works, takes the focus dimmed; any
//   other greyed out leaves it with the next step until it acts, and takes it back); where its item is gone,
//   the same control of the row now in its place; the list's first control; the screen's first control that
//   acts; else the screen's ground. Never another item's control because it is called the same.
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
    // A control that had the focus, as what takes its place is known: the item its row shows, its own name,
    // and where its row stood among the rows beside it.
    struct Place {
        QPointer<QWidget> control;
        QPointer<QWidget> screen;
        QString objectName;
        QString name;           // what a reader calls it
        QString item;           // the key of the row it lies in; empty outside rows
        QPointer<QWidget> rows; // what holds that row and the rows beside it
        int row = -1;           // that row's place among them
    };
    Place placeOf(QWidget* control) const;
    static bool sameControl(const QWidget* widget, const Place& place);

    bool ours(const QObject* object) const;
    QWidget* focused() const;

    // What each event the rule watches tells it; true where the event is taken.
    void focusTaken(QWidget* widget);
    void hidden(QWidget* widget);
    void shown(QWidget* widget);
    bool deleting(QWidget* widget);
    bool keyPressed(QWidget* widget, QKeyEvent* key);
    void activating(QWidget* widget);

    void handOnLater(QWidget* gone);
    void settle(bool activating = false);
    // The steps of a hand-off from the control at `from`, in order: each gives the control that takes the
    // focus, or null where it finds none.
    QWidget* backToItself(const Place& handedFrom, bool& dimmed) const;
    QWidget* inItsList(QWidget* control) const;
    QWidget* replacementOf(const Place& from, bool& dimmed) const;
    QWidget* rowInPlaceOf(const Place& from) const;
    QWidget* firstOfItsList(const Place& from) const;
    QWidget* firstOfScreen() const;

    // The control of `row` of that object name, else its first that acts; null where none acts.
    QWidget* controlOf(QWidget* row, const QString& objectName) const;
    // The keyed rows `rows` holds, in the order shown: those shown and not going, and `also` in its place.
    QList<QWidget*> rowsIn(const QWidget* rows, const QWidget* also = nullptr) const;
    // Whether `widget` lies in what is to be deleted once the hand-off is done.
    bool going(const QWidget* widget) const;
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
