#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QScrollArea>

namespace kelvara {

void showBoardThrough(QAbstractScrollArea* view) {
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
}

QScrollArea* chalkScrollArea(QWidget* content, QWidget* parent, ScrollGround ground) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own, where it would show no focus and have no name: Tab goes to the controls
    // in it, and the area scrolls to show each one the focus reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content); // which makes `content` fill itself with the window's ground
    if (ground == ScrollGround::Board) {
        showBoardThrough(scroll);
        content->setAutoFillBackground(false);
    }
    return scroll;
}

namespace {

// While `focusInPlace` gives the focus.
bool inPlace = false;

class FocusInSight : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType() && !inPlace &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
            bringIntoSight(static_cast<QWidget*>(watched));
        }
        return false;
    }
};

} // namespace

void bringIntoSight(QWidget* widget) {
    for (QWidget* at = widget; at != nullptr && !at->isWindow(); at = at->parentWidget()) {
        QWidget* viewport = at->parentWidget();
        auto* area =
            viewport != nullptr ? qobject_cast<QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
        if (area == nullptr || area->viewport() != viewport) {
            continue;
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(area)) {
            // `at` is a row's cell widget, where the view placed it, also outside the viewport.
            if (const QModelIndex index = view->indexAt(at->geometry().center()); index.isValid()) {
                view->scrollTo(index);
            }
        } else if (auto* scroll = qobject_cast<QScrollArea*>(area)) {
            scroll->ensureWidgetVisible(widget);
        }
    }
}

void keepFocusInSight() {
    qApp->installEventFilter(new FocusInSight(qApp));
}

void focusInPlace(QWidget* widget) {
    const bool was = inPlace;
    inPlace = true;
    if (widget->isEnabled()) {
        widget->setFocus(Qt::OtherFocusReason);
    } else {
        // Qt gives no focus to a control greyed out: it takes it acting and greys out again where it stands,
        // which keeps the focus on it, dimmed, as on any control that greys out under the keys.
        widget->setEnabled(true);
        widget->setFocus(Qt::OtherFocusReason);
        widget->setEnabled(false);
    }
    inPlace = was;
}

} // namespace kelvara
