#include "KelvaraApp/Shell/ScreenFocus.hpp"

#include "KelvaraApp/Shell/ReadingOrder.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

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

ScreenFocus::Place ScreenFocus::placeOf(QWidget* control) {
    return {control, screenOf(control), control->objectName(), spokenName(control)};
}

bool ScreenFocus::sameControl(const QWidget* widget, const Place& place) {
    if (!place.objectName.isEmpty()) {
        return widget->objectName() == place.objectName;
    }
    return !place.name.isEmpty() && spokenName(widget) == place.name;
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
    QWidget* heir = ListFocus::handOnFocus(control);
    if (control->isVisible()) {
        // Greyed out where it stands: a row's neighbour took the focus, or it keeps it, dimmed.
        if (heir != nullptr) {
            handedFrom_ = placeOf(control);
            handedTo_ = heir;
        }
        return true;
    }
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
        // Something took the focus: the keys, a click, a screen's own place for it or this rule.
        pending_ = false;
        last_ = placeOf(widget);
        if (widget != handedTo_) {
            handedFrom_ = {};
            handedTo_ = nullptr;
        }
        return false;
    case QEvent::Hide: {
        // Qt hands the focus on from a control that hides only in the active window: one that hides while
        // another window is active is seen to here, so that the window gets it back in its screen.
        QWidget* control = focused();
        if (!window_->isActiveWindow() && control != nullptr && !pending_ &&
            (control == widget || widget->isAncestorOf(control)) && screenOf(control) != nullptr) {
            handOnLater(control);
        }
        return false;
    }
    case QEvent::Show:
        // The control that replaces the one gone takes the focus as it comes, before what it shows greys it
        // out (a busy button): then it keeps the focus, dimmed, as the one gone would have.
        if (pending_ && gone_.screen == screenOf(widget) && widget != gone_.control &&
            sameControl(widget, gone_) && acts(widget)) {
            const bool wasHanded = gone_.control != nullptr && gone_.control == handedTo_;
            const Place from = handedFrom_;
            give(widget);
            if (wasHanded) {
                handedFrom_ = from;
                handedTo_ = widget;
            }
        } else {
            takeBack(widget);
        }
        return false;
    case QEvent::EnabledChange:
        takeBack(widget);
        return false;
    case QEvent::DeferredDelete: {
        // Deleted with the focus, a control would leave it nowhere: it goes once the focus is handed on.
        QWidget* control = focused();
        if (widget != window_ && control != nullptr && (control == widget || widget->isAncestorOf(control)) &&
            screenOf(control) != nullptr) {
            if (!pending_) {
                handOnLater(control);
            }
            delayed_ << widget;
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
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
            QApplication::sendEvent(widget, event);
            tabbing_ = false;
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::WindowActivate:
        if (widget == window_) {
            // Before Qt gives the window's focus back: a control that went, or one Qt cannot give it to
            // (greyed out), hands it on first, so Qt never picks the window's first stop instead.
            QWidget* control = focused();
            if (control == nullptr || !control->isVisible() || !control->isEnabled()) {
                settle(true);
            }
        }
        return false;
    default:
        return false;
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
    // The control as it was when it went: deleted, it is known by what it was called.
    const Place from = control != nullptr ? placeOf(control) : gone.screen ? gone : last_;
    if (!from.screen) {
        return; // outside the screens: Qt's own way
    }
    const bool wasHanded = handedTo_ && (from.control == handedTo_ || control == handedTo_);
    const Place handedFrom = handedFrom_;
    bool dimmed = false;
    QWidget* target = nullptr;
    // Back to the control that handed the focus on while it could not act, now that it does.
    if (wasHanded && handedFrom.screen == screen_) {
        QWidget* itself = handedFrom.control;
        target =
            itself != nullptr && acts(itself) && !going(itself) ? itself : replacementOf(handedFrom, dimmed);
    }
    if (target == nullptr && control != nullptr) {
        target = ListFocus::handOnFocus(control);
        if (target == control || (target != nullptr && going(target))) {
            target = nullptr;
        }
    }
    if (target == nullptr && from.screen == screen_) {
        target = replacementOf(from, dimmed);
    }
    if (target == nullptr && screen_) {
        // Laid out first: a screen made anew this turn may not have placed its controls yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        target = firstTabStop(screen_, [this](QWidget* stop) { return !going(stop); });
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

QWidget* ScreenFocus::replacementOf(const Place& from, bool& dimmed) const {
    if (!screen_) {
        return nullptr;
    }
    for (QWidget* widget : screen_->findChildren<QWidget*>()) {
        if (widget == from.control || !widget->isVisible() || widget->focusPolicy() == Qt::NoFocus ||
            going(widget) || !sameControl(widget, from)) {
            continue;
        }
        if (widget->isEnabled()) {
            return widget;
        }
        dimmed = true;
    }
    return nullptr;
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
