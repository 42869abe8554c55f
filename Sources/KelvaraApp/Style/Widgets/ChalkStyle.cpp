#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "KelvaraApp/Style/Widgets/PickerAccessible.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "KelvaraApp/Style/Widgets/TintedButton.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QThreadPool>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

// The raster painter splits large fills over Qt's global thread pool and waits for them, and the pool makes
// its threads when first asked, on the thread that asks: the window's first frame paid for them, and so did
// the first frame after each half minute in which nothing large was drawn. They are made here on a thread of
// their own while the first window is built, and kept.
void startPainterThreads() {
    QThreadPool* const pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    std::thread([pool, count] {
        struct Gate {
            std::mutex mutex;
            std::condition_variable changed;
            int started = 0;
        };
        const auto gate = std::make_shared<Gate>();
        // Each task holds its thread until all have one, so each asks the pool for a new thread. Never for
        // long: a pool that cannot give them all at once lets them go after a moment.
        for (int k = 0; k < count; ++k) {
            pool->start([gate, count] {
                std::unique_lock lock(gate->mutex);
                ++gate->started;
                gate->changed.notify_all();
                gate->changed.wait_for(lock, std::chrono::milliseconds(200),
                                       [&] { return gate->started >= count; });
            });
        }
    }).detach();
}

bool disabled(const QStyleOption* option) {
    return option != nullptr && !(option->state & QStyle::State_Enabled);
}

// The stepper's buttons: − then +, each this size, after its sentence.
constexpr int stepButtonWidth = 22;
constexpr int stepButtonHeight = 20;
constexpr int stepButtonGap = 2;
constexpr int stepSentenceGap = 10;
// Room on every side for the focus ring, so it goes around the sentence and the buttons, never over them.
constexpr int stepRingRoom = 4;

bool isStepper(const QWidget* widget) {
    return qobject_cast<const Stepper*>(widget) != nullptr;
}

QRect stepButtonRect(const QRect& outer, int direction) {
    const QRect bounds = outer.adjusted(stepRingRoom, stepRingRoom, -stepRingRoom, -stepRingRoom);
    const int top = bounds.top() + (bounds.height() - stepButtonHeight) / 2;
    const int left =
        bounds.right() + 1 - stepButtonWidth * (direction > 0 ? 1 : 2) - (direction > 0 ? 0 : stepButtonGap);
    return {left, top, stepButtonWidth, stepButtonHeight};
}

// A small round "−" or "+": a faint chalk face that deepens under the pointer and while pressed.
void paintStepButton(QPainter* painter, const QRect& bounds, int direction, bool enabled, bool lit,
                     bool down) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (!enabled) {
        painter->setOpacity(0.35);
    }
    const QRectF box = QRectF(bounds).adjusted(1.5, 1.5, -1.5, -1.5);
    painter->setPen(QPen(Chalk::withOpacity(Chalk::ink(), 0.35), 1));
    painter->setBrush(Chalk::withOpacity(Chalk::ink(), down ? 0.2 : (lit ? 0.12 : 0.06)));
    painter->drawRoundedRect(box, 5, 5);
    painter->setPen(QPen(Chalk::ink(), 1.4, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = box.center();
    painter->drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 4, c.y()));
    if (direction > 0) {
        painter->drawLine(QPointF(c.x(), c.y() - 4), QPointF(c.x(), c.y() + 4));
    }
    painter->restore();
}

// Fades every disabled stock button, whatever draws it (this style or a style sheet of its own), by
// the chalk button's opacity; custom buttons (the chalk button, switches) paint their own disabled look.
class DisabledFade : public QObject {
public:
    using QObject::QObject;

    static bool isStockButton(const QObject* object) {
        const QMetaObject* kind = object->metaObject();
        return kind == &QPushButton::staticMetaObject || kind == &QToolButton::staticMetaObject ||
               kind == &QCheckBox::staticMetaObject || kind == &QRadioButton::staticMetaObject ||
               kind == &TintedButton::staticMetaObject || kind == &HeaderButton::staticMetaObject;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::EnabledChange || type == QEvent::Polish) && isStockButton(watched)) {
            follow(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    static void follow(QWidget* button) {
        static const QString name = QStringLiteral("disabledFade");
        QGraphicsEffect* effect = button->graphicsEffect();
        const bool ours = effect != nullptr && effect->objectName() == name;
        if (!button->isEnabled() && effect == nullptr) {
            auto* fade = new QGraphicsOpacityEffect(button);
            fade->setObjectName(name);
            fade->setOpacity(ChalkStyle::disabledOpacity);
            button->setGraphicsEffect(fade);
        } else if (button->isEnabled() && ours) {
            button->setGraphicsEffect(nullptr);
        }
    }
};

} // namespace

// Fusion draws the same on every desktop, so the pictures of the app do not change with the host.
ChalkStyle::ChalkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

bool ChalkStyle::fadesWhenDisabled(const QWidget* button) {
    const QGraphicsEffect* effect = button ? button->graphicsEffect() : nullptr;
    return effect != nullptr && effect->objectName() == QStringLiteral("disabledFade");
}

QPalette ChalkStyle::palette() {
    QPalette p;
    const QColor ink = Chalk::ink();
    const QColor faded = Chalk::withOpacity(ink, disabledOpacity);
    p.setColor(QPalette::Window, Chalk::boardDeep());
    p.setColor(QPalette::WindowText, ink);
    p.setColor(QPalette::Base, Chalk::board());
    p.setColor(QPalette::AlternateBase, Chalk::panel());
    p.setColor(QPalette::Text, ink);
    p.setColor(QPalette::Button, Chalk::panel());
    p.setColor(QPalette::ButtonText, ink);
    p.setColor(QPalette::BrightText, Chalk::coral());
    p.setColor(QPalette::ToolTipBase, Chalk::panel());
    p.setColor(QPalette::ToolTipText, ink);
    p.setColor(QPalette::Highlight, Chalk::withOpacity(ink, 0.15));
    p.setColor(QPalette::HighlightedText, ink);
    p.setColor(QPalette::PlaceholderText, Chalk::withOpacity(ink, 0.5));
    p.setColor(QPalette::Link, Chalk::sky());
    p.setColor(QPalette::LinkVisited, Chalk::lilac());
    // Fusion shades frames and bevels from these.
    p.setColor(QPalette::Light, Chalk::panel().lighter(150));
    p.setColor(QPalette::Midlight, Chalk::panel().lighter(125));
    p.setColor(QPalette::Mid, Chalk::panel().darker(120));
    p.setColor(QPalette::Dark, Chalk::boardDeep().darker(130));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 160));
    // Buttons fade whole (see DisabledFade); text elsewhere fades by its colour.
    for (auto role : {QPalette::WindowText, QPalette::Text}) {
        p.setColor(QPalette::Disabled, role, faded);
    }
    return p;
}

void ChalkStyle::apply() {
    startPainterThreads();
    QApplication::setStyle(new ChalkStyle);
    QApplication::setPalette(palette());
    QApplication::setFont(Fonts::rounded(13));
    qApp->installEventFilter(new DisabledFade(qApp));
    ListFocus::install();
    keepFocusInSight();
    namePickersByWhatTheySet();
}

bool ChalkStyle::isDestructive(const QWidget* button) {
    const auto* pressable = qobject_cast<const QAbstractButton*>(button);
    const auto* box = pressable ? qobject_cast<const QDialogButtonBox*>(pressable->parentWidget()) : nullptr;
    return box != nullptr &&
           box->buttonRole(const_cast<QAbstractButton*>(pressable)) == QDialogButtonBox::DestructiveRole;
}

namespace {
const char* const destructiveEntry = "chalkDestructive";
} // namespace

void ChalkStyle::markDestructive(QAction* entry) {
    entry->setProperty(destructiveEntry, true);
}

bool ChalkStyle::isDestructive(const QAction* entry) {
    return entry != nullptr && entry->property(destructiveEntry).toBool();
}

int ChalkStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return scrollBarWidth;
    case PM_ScrollBarSliderMin:
        return 28;
    // A tool bar is a bare row on the board: ten points of room around its items, no gap between them.
    case PM_ToolBarFrameWidth:
        return 10;
    case PM_ToolBarItemMargin:
    case PM_ToolBarItemSpacing:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize ChalkStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                   const QWidget* widget) const {
    if (type == CT_SpinBox && isStepper(widget)) {
        return {contents.width() + stepSentenceGap + stepButtonWidth * 2 + stepButtonGap + 2 * stepRingRoom,
                std::max(contents.height(), stepButtonHeight) + 2 * stepRingRoom};
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

int ChalkStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    // A click in the trough jumps there: with no arrows and a thin bar, paging by clicks is fiddly.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition) {
        return 1;
    }
    // A dialog's buttons are words alone, never the desktop theme's clip-art ticks and crosses.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QRect ChalkStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
    if (control == CC_SpinBox && isStepper(widget)) {
        const QRect bounds = option->rect;
        switch (sub) {
        case SC_SpinBoxUp:
            return stepButtonRect(bounds, +1);
        case SC_SpinBoxDown:
            return stepButtonRect(bounds, -1);
        case SC_SpinBoxEditField:
            return bounds.adjusted(stepRingRoom, stepRingRoom,
                                   -(stepSentenceGap + stepButtonWidth * 2 + stepButtonGap + stepRingRoom),
                                   -stepRingRoom);
        case SC_SpinBoxFrame:
            return bounds;
        default:
            return {};
        }
    }
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || bar == nullptr) {
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
    // No arrow buttons: the groove is the whole bar and the thumb's length shows the visible share.
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect groove = bar->rect;
    const int span = horizontal ? groove.width() : groove.height();
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    const int minimum = pixelMetric(PM_ScrollBarSliderMin, option, widget);
    int length =
        range <= 0
            ? span
            : static_cast<int>(qint64(span) * bar->pageStep / std::max<qint64>(1, range + bar->pageStep));
    length = std::clamp(length, std::min(minimum, span), span);
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, span - length,
                                              bar->upsideDown);
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(groove.x() + from, groove.y(), size, groove.height())
                          : QRect(groove.x(), groove.y() + from, groove.width(), size);
    };
    switch (sub) {
    case SC_ScrollBarGroove:
        return groove;
    case SC_ScrollBarSlider:
        return along(start, length);
    case SC_ScrollBarSubPage:
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + length, span - start - length);
    default:
        return {};
    }
}

void ChalkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (control == CC_SpinBox && spin != nullptr && isStepper(widget)) {
        // No frame and no field: the sentence stands on the board, the two buttons after it.
        const bool hovered = option->state & State_MouseOver;
        const bool pressed = option->state & State_Sunken;
        for (const int direction : {-1, +1}) {
            const SubControl sub = direction > 0 ? SC_SpinBoxUp : SC_SpinBoxDown;
            const bool enabled = !disabled(option) &&
                                 (spin->stepEnabled & (direction > 0 ? QAbstractSpinBox::StepUpEnabled
                                                                     : QAbstractSpinBox::StepDownEnabled));
            const bool active = spin->activeSubControls & sub;
            paintStepButton(painter, subControlRect(control, option, sub, widget), direction, enabled,
                            enabled && hovered && active, enabled && pressed && active);
        }
        if (option->state & State_HasFocus) {
            ChalkPaint::focusRing(*painter, QRectF(option->rect), 6);
        }
        return;
    }
    if (control != CC_ScrollBar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // A dust thumb, rounded, inset from the edges; no trough, so the board shows through.
    const QRect thumb = subControlRect(control, option, SC_ScrollBarSlider, widget).adjusted(2, 2, -2, -2);
    if (thumb.isEmpty() || disabled(option)) {
        return;
    }
    const bool lit = (option->state & State_MouseOver) && (option->activeSubControls & SC_ScrollBarSlider);
    const bool held = option->state & State_Sunken;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Chalk::withOpacity(Chalk::ink(), held ? 0.4 : lit ? 0.32 : 0.22));
    const double radius = std::min(thumb.width(), thumb.height()) / 2.0;
    painter->drawRoundedRect(QRectF(thumb), radius, radius);
    painter->restore();
}

namespace {

// A push button's bevel in one colour: a fill deep enough for a light label to read, under an edge of
// the colour. Drawn here, not by Fusion, whose bevel lightens a see-through colour into a pale slab.
// `inset` leaves room around the face for the focus ring.
void tintedBevel(const QStyleOption* option, QPainter* painter, const QColor& tint, double inset) {
    const bool down = option->state & QStyle::State_Sunken;
    const bool lit = (option->state & QStyle::State_MouseOver) && !disabled(option);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(Chalk::withOpacity(tint, 0.85), 1));
    painter->setBrush(Chalk::withOpacity(tint, down ? 0.42 : lit ? 0.34 : 0.26));
    painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 4, 4);
    painter->restore();
}

// A stock push button on the board: a faint chalk face under a chalk edge, deeper under the pointer and
// while pressed.
void chalkBevel(const QStyleOption* option, QPainter* painter, double inset) {
    const bool down = option->state & QStyle::State_Sunken;
    const bool lit = (option->state & QStyle::State_MouseOver) && !disabled(option);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(Chalk::withOpacity(Chalk::ink(), 0.4), 1));
    painter->setBrush(Chalk::withOpacity(Chalk::ink(), down ? 0.2 : lit ? 0.14 : 0.08));
    painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 6, 6);
    painter->restore();
}

} // namespace

void ChalkStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element == CE_ToolBar || element == CE_HeaderEmptyArea) {
        return; // the board shows through the tool bar and a header's empty end
    }
    if (element == CE_HeaderSection) {
        // A table's column title stands on the board over a faint line.
        painter->save();
        painter->fillRect(QRect(option->rect.left(), option->rect.bottom(), option->rect.width(), 1),
                          Chalk::withOpacity(Chalk::ink(), 0.15));
        painter->restore();
        return;
    }
    const auto* pressable = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element == CE_PushButtonBevel && pressable != nullptr) {
        // The base style shows a push button's focus only inside the bevel replaced here. Once the keyboard
        // has moved the focus, the face draws two points smaller and the ring goes around it, so the ring
        // never covers the red or sky edge that says what the button does. A dialog's first button, focused
        // when it opens, shows no ring until a key moves the focus.
        const bool ringed = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        const double inset = ringed ? 3.5 : 1.5;
        if (isDestructive(widget)) {
            // Red, as the desktop marks a button that destroys; its label stays ink.
            tintedBevel(option, painter, SystemColors::red(), inset);
        } else if (pressable->features & QStyleOptionButton::DefaultButton) {
            // The default button ("Done", a dialog's safe choice) stands apart from the others in sky.
            tintedBevel(option, painter, Chalk::sky(), inset);
        } else if (!(pressable->features & QStyleOptionButton::Flat)) {
            // Every other push button ("Rescan", "New rule") is a chalk face, not the desktop's grey slab.
            chalkBevel(option, painter, inset);
        } else {
            QProxyStyle::drawControl(element, option, painter, widget);
        }
        if (ringed) {
            ChalkPaint::focusRing(*painter, QRectF(option->rect), 7);
        }
        return;
    }
    const auto* entry = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const auto* menu = qobject_cast<const QMenu*>(widget);
    if (element == CE_MenuItem && entry != nullptr && menu != nullptr &&
        isDestructive(menu->actionAt(option->rect.center()))) {
        QStyleOptionMenuItem red(*entry);
        for (const QPalette::ColorRole role :
             {QPalette::Text, QPalette::ButtonText, QPalette::WindowText, QPalette::HighlightedText}) {
            red.palette.setColor(role, SystemColors::red());
        }
        QProxyStyle::drawControl(element, &red, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ChalkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    // The keyboard's place on a stock control: the chalk ring every control of the app draws.
    if (element == PE_FrameFocusRect) {
        ChalkPaint::focusRing(*painter, QRectF(option->rect).adjusted(-1, -1, 1, 1), 4);
        return;
    }
    // A menu's edge: a chalk line around the panel, so a menu stands off the board under it.
    if (element == PE_FrameMenu) {
        painter->save();
        painter->setPen(QPen(Chalk::withOpacity(Chalk::ink(), 0.35), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    }
    // The tooltip on the panel colour with a faint chalk edge rather than the platform's black frame.
    if (element == PE_PanelTipLabel) {
        painter->save();
        painter->fillRect(option->rect, Chalk::panel());
        painter->setPen(Chalk::withOpacity(Chalk::ink(), 0.22));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    }
    // A check box's square with a chalk edge that reads on the board and on the panel; ticked, filled in sky.
    if (element == PE_IndicatorCheckBox) {
        const bool on = option->state & (State_On | State_NoChange);
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(on ? Chalk::sky() : Chalk::withOpacity(Chalk::ink(), 0.75), 1.4));
        painter->setBrush(on ? Chalk::withOpacity(Chalk::sky(), 0.85)
                             : Chalk::withOpacity(Chalk::ink(), 0.1));
        painter->drawRoundedRect(box, 3, 3);
        if (option->state & State_On) {
            QPen mark(Chalk::boardDeep(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(mark);
            const QPointF a(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            const QPointF b(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            const QPointF c(box.left() + box.width() * 0.78, box.top() + box.height() * 0.28);
            painter->drawPolyline(QPolygonF{a, b, c});
        } else if (option->state & State_NoChange) {
            painter->setPen(QPen(Chalk::boardDeep(), 1.8, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(QPointF(box.left() + 3, box.center().y()),
                              QPointF(box.right() - 3, box.center().y()));
        }
        painter->restore();
        return;
    }
    // A text field as the chalk forms draw theirs: a faint fill and edge on the board, sky while typing.
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (element == PE_PanelLineEdit && frame != nullptr && frame->lineWidth > 0) {
        const bool focused = option->state & State_HasFocus;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(
            focused ? Chalk::withOpacity(Chalk::sky(), 0.8) : Chalk::withOpacity(Chalk::ink(), 0.24), 1));
        painter->setBrush(Chalk::withOpacity(Chalk::ink(), disabled(option) ? 0.03 : 0.07));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

} // namespace kelvara
