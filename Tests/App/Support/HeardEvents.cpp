/*
 * Records accessibility events while a HeardEvents object lives. The constructor installs a static
 * update handler and switches platform accessibility on. The handler copies each event into a
 * HeardEvent through the file-level pointer to the live recorder. The destructor switches
 * accessibility off and removes the handler. With two recorders alive, events go to the later one,
 * and the first destructor clears the pointer for both.
 */
#include "App/Support/HeardEvents.hpp"

#include <QWidget>

// The one way to make accessibility active without a reader is the platform's own switch, as Qt's own tests
// of its accessibility do.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace kelvara::test {

namespace {

// The update handler is a plain function with no user data, so it reaches the recorder through
// this pointer. While it is null, events are dropped.
HeardEvents* listening = nullptr;

QPlatformAccessibility* platformAccessibility() {
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return integration != nullptr ? integration->accessibility() : nullptr;
}

} // namespace

HeardEvents::HeardEvents() {
    listening = this;
    QAccessible::installUpdateHandler(&HeardEvents::hear);
    if (QPlatformAccessibility* platform = platformAccessibility()) {
        platform->setActive(true);
    }
}

HeardEvents::~HeardEvents() {
    if (QPlatformAccessibility* platform = platformAccessibility()) {
        platform->setActive(false);
    }
    QAccessible::installUpdateHandler(nullptr);
    listening = nullptr;
}

std::vector<HeardEvent> HeardEvents::of(QAccessible::Event type) const {
    std::vector<HeardEvent> found;
    for (const HeardEvent& event : heard_) {
        if (event.type == type) {
            found.push_back(event);
        }
    }
    return found;
}

void HeardEvents::hear(QAccessibleEvent* event) {
    if (listening == nullptr) {
        return;
    }
    // Fields that depend on the interface start empty, NoRole and false. An event that never
    // resolves still keeps its type, object, class and child.
    HeardEvent heard{event->type(),       event->object(), {},    event->child(), {},
                     QAccessible::NoRole, false,           false, false,          false};
    if (event->object() != nullptr) {
        heard.kind = QString::fromLatin1(event->object()->metaObject()->className());
    }
    // As the bridge reads it: the object's interface, and the child it names when there is one.
    QAccessibleInterface* face = event->accessibleInterface();
    if (face != nullptr && face->isValid()) {
        heard.resolved = true;
        heard.name = face->text(QAccessible::Name);
        heard.role = face->role();
        heard.invisible = face->state().invisible;
        QAccessibleInterface* own =
            event->object() != nullptr ? QAccessible::queryAccessibleInterface(event->object()) : nullptr;
        // A negative child means the event names the object itself. Otherwise it counts as
        // reaching the child only when the interface it resolved to differs from the object's own.
        heard.toChild = event->child() < 0 || face != own;
    }
    if (const auto* widget = qobject_cast<const QWidget*>(event->object())) {
        heard.visibleWidget = widget->isVisible();
    }
    listening->heard_.push_back(heard);
}

} // namespace kelvara::test
