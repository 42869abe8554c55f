#include "KelvaraApp/Shell/ScreenFocus.hpp"

#include "KelvaraApp/Shell/ReadingOrder.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "KelvaraApp/Style/Widgets/RowKey.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace kelvara {

namespace {

// On a screen: the focus of a control that goes stays within it.
constexpr const char* screenProperty = "kelvaraScreen";

// The settle a hand-off waits for: posted behind everything the screen asked for in the same turn (its new
// controls shown and laid out), so the control that replaces the one gone is there to take the focus.
const QEvent::Type settleEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// What a reader calls `widget`: its accessible name, or a button's text.
QString spokenName(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty()) {
        return widget->accessibleName();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text().remove(QLatin1Char('&'));
    }
    return {};
}

// Whether `widget` can take the focus now: shown, acting, and taking it by the keys or a click.
bool acts(const QWidget* widget) {
    return widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

bool isTabKey(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
           !(key->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
}

// Whether `rows` is a list's viewport: the list places its rows, and its own rule (`ListFocus`, a rebuild's
// `RowFocus`) finds the row in a row's place.
bool isListViewport(const QWidget* rows) {
    const auto* view = qobject_cast<const QAbstractItemView*>(rows->parentWidget());
    return view != nullptr && view->viewport() == rows;
}

} // namespace

ScreenFocus::ScreenFocus(QWidget* window, QWidget* ground)
    : QObject(window), window_(window), ground_(ground) {
    qApp->installEventFilter(this);
    // A control deleted with the focus (out of the window's chain by then), or greyed out with its part of
    // the screen, leaves it nowhere. One whose focus is cleared on purpose is left so.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (now == nullptr && old != nullptr && window_ && window_->isActiveWindow() &&
            (!old->isEnabled() || old->nextInFocusChain() == nullptr) && ours(old) &&
            screenOf(old) != nullptr) {
            handOnLater(nullptr);
        }
    });
    // Its own widgets go with the window: nothing is handed on then.
    connect(window, &QObject::destroyed, this, [this] {
        qApp->removeEventFilter(this);
        window_ = nullptr;
    });
}

ScreenFocus::~ScreenFocus() {
    qApp->removeEventFilter(this);
}

void ScreenFocus::setScreen(QWidget* screen) {
    screen->setProperty(screenProperty, true);
    screen_ = screen;
}

QWidget* ScreenFocus::screenOf(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr && !at->isWindow(); at = at->parentWidget()) {
        if (at->property(screenProperty).toBool()) {
            return const_cast<QWidget*>(at);
        }
    }
    return nullptr;
}

ScreenFocus::Place ScreenFocus::placeOf(QWidget* control) const {
    Place place{control, screenOf(control), control->objectName(), spokenName(control), {}, {}, -1};
    if (QWidget* row = keyedRowOf(control); row != nullptr && row->parentWidget() != nullptr) {
        place.item = rowKeyOf(row);
        place.rows = row->parentWidget();
        if (!isListViewport(place.rows)) {
            place.row = static_cast<int>(rowsIn(place.rows, row).indexOf(row));
        }
    }
    return place;
}

bool ScreenFocus::sameControl(const QWidget* widget, const Place& place) {
    const bool sameName = !place.objectName.isEmpty()
                              ? widget->objectName() == place.objectName
                              : !place.name.isEmpty() && spokenName(widget) == place.name;
    // Rows call their controls alike: of those, only the same item's.
    return sameName && rowKeyOf(widget) == place.item;
}

bool ScreenFocus::ours(const QObject* object) const {
    return window_ && object->isWidgetType() && static_cast<const QWidget*>(object)->window() == window_;
}

QWidget* ScreenFocus::focused() const {
    // The window's own focus, also while another window is active: the one it gets back.
    return window_ ? window_->focusWidget() : nullptr;
}

bool ScreenFocus::handOn() {
    QWidget* control = focused();
    if (control == nullptr || tabbing_ || (control->isVisible() && control->isEnabled()) ||
        screenOf(control) == nullptr) {
        return false;
    }
    if (control->isVisible()) {
        return true; // greyed out where it stands, a row's control too: it keeps the focus, dimmed
    }
    QWidget* heir = ListFocus::handOnFocus(control);
    if (heir == nullptr || heir == control) {
        handOnLater(control);
    }
    return true;
}

void ScreenFocus::handOnLater(QWidget* gone) {
    gone_ = gone != nullptr ? placeOf(gone) : last_;
    if (!pending_) {
        pending_ = true;
        QCoreApplication::postEvent(this, new QEvent(settleEvent), Qt::LowEventPriority);
    }
}

void ScreenFocus::customEvent(QEvent* event) {
    if (event->type() != settleEvent) {
        return;
    }
    if (pending_) {
        settle();
    }
    for (const QPointer<QObject>& put : std::exchange(delayed_, {})) {
        if (put) {
            put->deleteLater();
        }
    }
}

bool ScreenFocus::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::Hide:
    case QEvent::Show:
    case QEvent::EnabledChange:
    case QEvent::DeferredDelete:
    case QEvent::KeyPress:
    case QEvent::WindowActivate:
        break;
    default:
        return false;
    }
    if (!ours(watched)) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::FocusIn:
        focusTaken(widget);
        return false;
    case QEvent::Hide:
        hidden(widget);
        return false;
    case QEvent::Show:
        shown(widget);
        return false;
    case QEvent::EnabledChange:
        takeBack(widget);
        return false;
    case QEvent::DeferredDelete:
        return deleting(widget);
    case QEvent::KeyPress:
        return keyPressed(widget, static_cast<QKeyEvent*>(event));
    default:
        activating(widget);
        return false;
    }
}

void ScreenFocus::focusTaken(QWidget* widget) {
    // Something took the focus: the keys, a click, a screen's own place for it or this rule.
    pending_ = false;
    last_ = placeOf(widget);
    if (widget != handedTo_) {
        handedFrom_ = {};
        handedTo_ = nullptr;
    }
}

void ScreenFocus::hidden(QWidget* widget) {
    // Qt hands the focus on from a control that hides only in the active window: one that hides while another
    // window is active is seen to here, so that the window gets it back in its screen.
    QWidget* control = focused();
    if (!window_->isActiveWindow() && control != nullptr && !pending_ &&
        (control == widget || widget->isAncestorOf(control)) && screenOf(control) != nullptr) {
        handOnLater(control);
    }
}

void ScreenFocus::shown(QWidget* widget) {
    // The control that replaces the one gone takes the focus as it comes, before what it shows greys it out
    // (a busy button): then it keeps the focus, dimmed, as the one gone would have.
    if (!pending_ || gone_.screen != screenOf(widget) || widget == gone_.control ||
        !sameControl(widget, gone_) || !acts(widget)) {
        takeBack(widget);
        return;
    }
    const bool wasHanded = gone_.control != nullptr && gone_.control == handedTo_;
    const Place from = handedFrom_;
    give(widget);
    if (wasHanded) {
        handedFrom_ = from;
        handedTo_ = widget;
    }
}

bool ScreenFocus::deleting(QWidget* widget) {
    // Deleted with the focus, a control would leave it nowhere: it goes once the focus is handed on.
    QWidget* control = focused();
    if (widget == window_ || control == nullptr || (control != widget && !widget->isAncestorOf(control)) ||
        screenOf(control) == nullptr) {
        return false;
    }
    if (!pending_) {
        handOnLater(control);
    }
    delayed_ << widget;
    return true;
}

bool ScreenFocus::keyPressed(QWidget* widget, QKeyEvent* key) {
    if (widget != focused() || tabbing_) {
        return false;
    }
    if (pending_) {
        // A key pressed before the screen was made anew acts where the focus lands.
        settle();
        if (QWidget* now = QApplication::focusWidget(); now != nullptr && now != widget) {
            const std::unique_ptr<QKeyEvent> again(key->clone());
            QApplication::sendEvent(now, again.get());
            return true;
        }
        return false;
    }
    if (!widget->isEnabled() && isTabKey(key)) {
        // Tab goes on from a dimmed control as from any other: not a hand-off.
        tabbing_ = true;
        QApplication::sendEvent(widget, key);
        tabbing_ = false;
        key->accept();
        return true;
    }
    return false;
}

void ScreenFocus::activating(QWidget* widget) {
    if (widget != window_) {
        return;
    }
    // Before Qt gives the window's focus back: a control that went, or one Qt cannot give it to (greyed
    // out), hands it on first, so Qt never picks the window's first stop instead.
    QWidget* control = focused();
    if (control == nullptr || !control->isVisible() || !control->isEnabled()) {
        settle(true);
    }
}

void ScreenFocus::settle(bool activating) {
    pending_ = false;
    const Place gone = std::exchange(gone_, {});
    if (!window_ || !window_->isVisible()) {
        return;
    }
    QWidget* control = focused();
    if (control != nullptr && control->isVisible() && !going(control) &&
        (control->isEnabled() || !activating)) {
        return; // it acts, or keeps the focus dimmed
    }
    // The control as it was when it went: deleted, it is known by what it was.
    const Place from = control != nullptr ? placeOf(control) : gone.screen ? gone : last_;
    if (!from.screen) {
        return; // outside the screens: Qt's own way
    }
    const bool wasHanded = handedTo_ && (from.control == handedTo_ || control == handedTo_);
    const Place handedFrom = handedFrom_;
    const bool inScreen = from.screen == screen_;
    bool dimmed = false;
    QWidget* target = wasHanded && handedFrom.screen == screen_ ? backToItself(handedFrom, dimmed) : nullptr;
    if (target == nullptr) {
        target = inItsList(control);
    }
    if (target == nullptr && inScreen) {
        target = replacementOf(from, dimmed);
    }
    if (target == nullptr && inScreen && !dimmed) {
        target = rowInPlaceOf(from);
    }
    if (target == nullptr && screen_) {
        // Laid out first: a screen made anew this turn may not have placed its controls yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        target = inScreen ? firstOfItsList(from) : nullptr;
    }
    if (target == nullptr) {
        target = firstOfScreen();
    }
    if (target == nullptr) {
        target = ground_;
    }
    if (target == nullptr) {
        return;
    }
    give(target);
    if (wasHanded || dimmed) {
        // The control the focus was on takes it back once it acts.
        handedFrom_ = wasHanded ? handedFrom : from;
        handedTo_ = target;
    }
}

QWidget* ScreenFocus::backToItself(const Place& handedFrom, bool& dimmed) const {
    // The control that handed the focus on while it could not act, now that it does.
    QWidget* itself = handedFrom.control;
    return itself != nullptr && acts(itself) && !going(itself) ? itself : replacementOf(handedFrom, dimmed);
}

QWidget* ScreenFocus::inItsList(QWidget* control) const {
    // The nearest control of its row or list, which `ListFocus` gives the focus to.
    QWidget* heir = control != nullptr ? ListFocus::handOnFocus(control) : nullptr;
    return heir == control || (heir != nullptr && going(heir)) ? nullptr : heir;
}

QWidget* ScreenFocus::replacementOf(const Place& from, bool& dimmed) const {
    if (!screen_) {
        return nullptr;
    }
    for (QWidget* widget : screen_->findChildren<QWidget*>()) {
        if (widget == from.control || !widget->isVisible() || widget->focusPolicy() == Qt::NoFocus ||
            going(widget) || !sameControl(widget, from)) {
            continue;
        }
        // A row's control greyed out as it comes, made anew while what it started works, is the same item's
        // control: it takes the focus, dimmed, as it would have kept it where it stood.
        if (widget->isEnabled() || !from.item.isEmpty()) {
            return widget;
        }
        // Any other greyed out as it comes: the screen holds the focus until it acts.
        dimmed = true;
    }
    return nullptr;
}

QWidget* ScreenFocus::rowInPlaceOf(const Place& from) const {
    if (from.item.isEmpty() || from.row < 0 || !from.rows || going(from.rows)) {
        return nullptr;
    }
    const QList<QWidget*> rows = rowsIn(from.rows);
    if (rows.isEmpty()) {
        return nullptr;
    }
    // The same item's row, still there without the control; else, its item gone, the row now in its place.
    const auto same =
        std::find_if(rows.begin(), rows.end(), [&](QWidget* row) { return rowKeyOf(row) == from.item; });
    QWidget* row = same != rows.end() ? *same : rows[std::min(from.row, static_cast<int>(rows.size()) - 1)];
    return controlOf(row, from.objectName);
}

QWidget* ScreenFocus::firstOfItsList(const Place& from) const {
    // No row left to take it: the list's own first control (its field to add one), in the nearest part of the
    // screen that has one.
    for (QWidget* at = from.rows; at != nullptr && at != screen_ && screen_->isAncestorOf(at);
         at = at->parentWidget()) {
        if (going(at)) {
            continue;
        }
        if (QWidget* stop = firstTabStop(at, [this](QWidget* each) { return !going(each); })) {
            return stop;
        }
    }
    return nullptr;
}

QWidget* ScreenFocus::firstOfScreen() const {
    return screen_ ? firstTabStop(screen_, [this](QWidget* stop) { return !going(stop); }) : nullptr;
}

QWidget* ScreenFocus::controlOf(QWidget* row, const QString& objectName) const {
    QWidget* first = nullptr;
    for (QWidget* widget : row->findChildren<QWidget*>()) {
        if (!acts(widget) || !(widget->focusPolicy() & Qt::TabFocus) || going(widget)) {
            continue;
        }
        if (!objectName.isEmpty() && widget->objectName() == objectName) {
            return widget;
        }
        if (first == nullptr) {
            first = widget;
        }
    }
    return first;
}

QList<QWidget*> ScreenFocus::rowsIn(const QWidget* rows, const QWidget* also) const {
    QList<QWidget*> inOrder;
    if (const QLayout* layout = rows->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* each = layout->itemAt(i)->widget()) {
                inOrder << each;
            }
        }
    } else {
        inOrder = rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    }
    QList<QWidget*> shown;
    for (QWidget* row : inOrder) {
        if (isKeyedRow(row) && (row == also || (!row->isHidden() && !going(row)))) {
            shown << row;
        }
    }
    return shown;
}

bool ScreenFocus::going(const QWidget* widget) const {
    for (const QPointer<QObject>& put : delayed_) {
        auto* gone = qobject_cast<QWidget*>(put.data());
        if (gone != nullptr && (gone == widget || gone->isAncestorOf(widget))) {
            return true;
        }
    }
    return false;
}

void ScreenFocus::give(QWidget* control) {
    focusInPlace(control);
}

bool ScreenFocus::takeBack(QWidget* candidate) {
    if (!handedTo_ || focused() != handedTo_ || !handedFrom_.screen ||
        screenOf(candidate) != handedFrom_.screen ||
        !(candidate == handedFrom_.control || sameControl(candidate, handedFrom_)) || !acts(candidate)) {
        return false;
    }
    give(candidate);
    return true;
}

} // namespace kelvara
