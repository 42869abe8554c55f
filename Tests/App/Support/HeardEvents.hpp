#pragma once

// What a screen reader would be told: every accessibility event the app sends while one of these lives,
// as the platform's bridge would read it (the object or row it names, that one's name and whether it is in
// sight). Qt sends its own events (a view's focus moving to a row, a widget taking the focus) only while
// accessibility is active, which no reader makes it on the offscreen platform: this turns it on for its
// lifetime, as a running screen reader would.

#include <QAccessible>
#include <QString>

#include <vector>

namespace kelvara::test {

struct HeardEvent {
    QAccessible::Event type;
    const QObject* object; // the object the event was sent for: to compare, never to follow (it may be gone)
    QString kind;          // that object's class
    int child;             // the child of that object it names, -1 for the object itself
    QString name;          // what the bridge would read: the name of the interface the event resolves to
    QAccessible::Role role;
    bool resolved;      // whether it resolved to an interface at all
    bool toChild;       // whether it resolved to the child it names, not to the object in its stead
    bool invisible;     // the interface's state when the event was sent
    bool visibleWidget; // for an event on a widget: whether that widget was in sight when it was sent
};

class HeardEvents {
public:
    HeardEvents();
    ~HeardEvents();
    HeardEvents(const HeardEvents&) = delete;
    HeardEvents& operator=(const HeardEvents&) = delete;

    const std::vector<HeardEvent>& all() const { return heard_; }
    std::vector<HeardEvent> of(QAccessible::Event type) const;
    void clear() { heard_.clear(); }

private:
    static void hear(QAccessibleEvent* event);
    std::vector<HeardEvent> heard_;
};

} // namespace kelvara::test
