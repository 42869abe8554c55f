#include "KelvaraApp/Shell/ReadingOrder.hpp"

#include <QList>
#include <QRect>
#include <QWidget>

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

// The stops read in order: each time the first one (in chain order) that no remaining stop is read before.
// A layout that leaves no such stop (controls that overlap) keeps the chain's order there.
std::vector<Stop> inReadingOrder(std::vector<Stop> rest) {
    std::vector<Stop> sorted;
    sorted.reserve(rest.size());
    while (!rest.empty()) {
        std::size_t pick = 0;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            bool first = true;
            for (std::size_t j = 0; j < rest.size() && first; ++j) {
                first = j == i || !readBefore(rest[j].place, rest[i].place);
            }
            if (first) {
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
