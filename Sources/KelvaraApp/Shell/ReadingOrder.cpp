#include "KelvaraApp/Shell/ReadingOrder.hpp"

#include <QList>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace kelvara {

namespace {

struct Stop {
    QWidget* widget;
    QRect place;
};

// The tab stops of `window` a user can reach now, in the focus chain's order.
std::vector<Stop> tabStops(QWidget* window) {
    std::vector<Stop> stops;
    QWidget* at = window;
    do {
        at = at->nextInFocusChain();
        if (at != window && at->window() == window && (at->focusPolicy() & Qt::TabFocus) && at->isVisible() &&
            at->isEnabled() && at->focusProxy() == nullptr) {
            stops.push_back({at, QRect(at->mapTo(window, QPoint(0, 0)), at->size())});
        }
    } while (at != window);
    return stops;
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

} // namespace

bool readBefore(const QRect& b, const QRect& a) {
    const bool sameColumn = b.left() <= a.right() && a.left() <= b.right();
    const bool sameLine = b.top() <= a.bottom() && a.top() <= b.bottom();
    return (sameColumn && b.bottom() < a.top()) || (sameLine && !sameColumn && b.right() < a.left());
}

void orderTabsAsRead(QWidget* window) {
    const std::vector<Stop> sorted = inReadingOrder(tabStops(window));
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1].widget->nextInFocusChain() != sorted[i].widget) {
            QWidget::setTabOrder(sorted[i - 1].widget, sorted[i].widget);
        }
    }
}

QWidget* firstTabStop(QWidget* root) {
    QWidget* window = root->window();
    for (const Stop& stop : inReadingOrder(tabStops(window))) {
        if (root->isAncestorOf(stop.widget)) {
            return stop.widget;
        }
    }
    return nullptr;
}

} // namespace kelvara
