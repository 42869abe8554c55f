#include "KelvaraApp/Shell/ReadingOrder.hpp"

#include <QAbstractScrollArea>
#include <QList>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace kelvara {

namespace {

struct Stop {
    QWidget* widget;
    QRect place;
};

// The tab stops of `window` a user can reach now, in the focus chain's order; and the one that has the focus,
// also while it is greyed out, so that Tab goes on from its place.
std::vector<QWidget*> tabStops(QWidget* window) {
    const QWidget* focused = window->focusWidget();
    std::vector<QWidget*> stops;
    QWidget* at = window;
    do {
        at = at->nextInFocusChain();
        if (at != window && at->window() == window && (at->focusPolicy() & Qt::TabFocus) && at->isVisible() &&
            (at->isEnabled() || at == focused) && at->focusProxy() == nullptr) {
            stops.push_back(at);
        }
    } while (at != window);
    return stops;
}

// What a scroll area shows moves as it scrolls: its content is read as one block where the area stands,
// and within the block in the content's own places, however far it is scrolled. Read by where they stand
// now, controls scrolled above the area would come before everything beside it (the sidebar), and Tab
// would go round the block without ever leaving it.
//
// The area whose content holds `widget` directly inside `frame` (the window, or an area): the outermost
// one below `frame`; null where `widget` is not scrolled within `frame`.
QAbstractScrollArea* blockOf(const QWidget* widget, const QWidget* frame) {
    QAbstractScrollArea* block = nullptr;
    for (const QWidget* at = widget->parentWidget(); at != nullptr && at != frame; at = at->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(at->parentWidget());
        if (area != nullptr && area != frame && area->viewport() == at) {
            block = area;
        }
    }
    return block;
}

// `widget`'s place among what `frame` holds: in the window, or in the content of the area `frame`.
QRect placeIn(const QWidget* widget, const QWidget* frame) {
    const QWidget* origin = frame;
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(frame)) {
        const auto* scroll = qobject_cast<const QScrollArea*>(area);
        origin = scroll != nullptr && scroll->widget() != nullptr && scroll->widget()->isAncestorOf(widget)
                     ? scroll->widget()
                     : area->viewport();
    }
    return {widget->mapTo(origin, QPoint(0, 0)), widget->size()};
}

// Whether `b` lies wholly above `a`, on an earlier line of the page whatever its column.
bool whollyAbove(const QRect& b, const QRect& a) {
    return b.bottom() < a.top();
}

// The stops read in order: each time, of the stops that no remaining stop is read before, one on the
// highest line (a control wholly above another is read first, also in another column: a header's button
// before the cards below it), the first in chain order among those. A tall column (the sidebar) lies on
// the lines of everything beside it, so beside it the chain's order stays; so does a layout that leaves no
// such stop (controls that overlap).
std::vector<Stop> inReadingOrder(std::vector<Stop> rest) {
    std::vector<Stop> sorted;
    sorted.reserve(rest.size());
    while (!rest.empty()) {
        std::vector<std::size_t> free;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            bool first = true;
            for (std::size_t j = 0; j < rest.size() && first; ++j) {
                first = j == i || !readBefore(rest[j].place, rest[i].place);
            }
            if (first) {
                free.push_back(i);
            }
        }
        std::size_t pick = free.empty() ? 0 : free.front();
        for (const std::size_t i : free) {
            const bool highest = std::none_of(free.begin(), free.end(), [&](std::size_t j) {
                return whollyAbove(rest[j].place, rest[i].place);
            });
            if (highest) {
                pick = i;
                break;
            }
        }
        sorted.push_back(rest[pick]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return sorted;
}

// One place in reading order within a frame: a stop, or a scroll area's block of stops, which stands where
// the area's viewport does, in the chain's place of its first stop.
struct Place {
    Stop stop;                    // the stop, or the viewport with its place for a block
    QAbstractScrollArea* area;    // the block's area; null for a stop
    std::vector<QWidget*> inside; // the block's stops
};

// The stops in reading order within `frame`, each block read through in its content's places.
std::vector<QWidget*> readThrough(const std::vector<QWidget*>& stops, const QWidget* frame) {
    std::vector<Place> places;
    for (QWidget* stop : stops) {
        QAbstractScrollArea* area = blockOf(stop, frame);
        const auto block = std::find_if(places.begin(), places.end(), [&](const Place& place) {
            return area != nullptr && place.area == area;
        });
        if (block != places.end()) {
            block->inside.push_back(stop);
        } else if (area != nullptr) {
            places.push_back({{area->viewport(), placeIn(area->viewport(), frame)}, area, {stop}});
        } else {
            places.push_back({{stop, placeIn(stop, frame)}, nullptr, {}});
        }
    }
    std::vector<Stop> unordered;
    for (const Place& place : places) {
        unordered.push_back(place.stop);
    }
    std::vector<QWidget*> sorted;
    for (const Stop& next : inReadingOrder(unordered)) {
        const Place& place = *std::find_if(places.begin(), places.end(),
                                           [&](const Place& p) { return p.stop.widget == next.widget; });
        if (place.area == nullptr) {
            sorted.push_back(place.stop.widget);
        } else {
            const std::vector<QWidget*> inside = readThrough(place.inside, place.area);
            sorted.insert(sorted.end(), inside.begin(), inside.end());
        }
    }
    return sorted;
}

} // namespace

bool readBefore(const QRect& b, const QRect& a) {
    const bool sameColumn = b.left() <= a.right() && a.left() <= b.right();
    const bool sameLine = b.top() <= a.bottom() && a.top() <= b.bottom();
    return (sameColumn && b.bottom() < a.top()) || (sameLine && !sameColumn && b.right() < a.left());
}

void orderTabsAsRead(QWidget* window) {
    const std::vector<QWidget*> sorted = readThrough(tabStops(window), window);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1]->nextInFocusChain() != sorted[i]) {
            QWidget::setTabOrder(sorted[i - 1], sorted[i]);
        }
    }
}

QWidget* firstTabStop(QWidget* root, const std::function<bool(QWidget*)>& allowed) {
    QWidget* window = root->window();
    for (QWidget* stop : readThrough(tabStops(window), window)) {
        if (root->isAncestorOf(stop) && stop->isEnabled() && (!allowed || allowed(stop))) {
            return stop;
        }
    }
    return nullptr;
}

} // namespace kelvara
