#include "KelvaraApp/Shell/Toast.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QTextLayout>
#include <QVariantAnimation>

#include <cmath>
#include <memory>
#include <vector>

namespace kelvara {

namespace {
constexpr double toastPadX = 16, toastPadY = 10, toastSpacing = 8, toastGlyph = 13, shadowRoom = 14;
// Points between the toast and the foot of the column, and between its top and the screen above it.
constexpr int below = 20, air = 10;
QFont toastFont() {
    return Fonts::rounded(12.5, QFont::Medium);
}

// The toast as assistive technology meets it: an alert whose name is its whole text, as a screen reader
// speaks an alert the moment it shows.
class ToastAccessible : public QAccessibleWidget {
public:
    explicit ToastAccessible(Toast* toast) : QAccessibleWidget(toast, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? static_cast<const Toast*>(widget())->text()
                                      : QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* toastFactory(const QString&, QObject* object) {
    auto* toast = qobject_cast<Toast*>(object);
    return toast != nullptr ? new ToastAccessible(toast) : nullptr;
}

void faceAsAlert(Toast* toast) {
    static const bool installed = [] {
        QAccessible::installFactory(toastFactory);
        return true;
    }();
    (void)installed;
    // Qt may have made a plain widget's face while the toast was still being built; the next question then
    // gets the alert's.
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(toast);
        face != nullptr && face->role() != QAccessible::AlertMessage) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
    }
}

} // namespace

Toast::Toast(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), fade_(new QVariantAnimation(this)) {
    fade_->setDuration(250);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        place();
        update();
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        if (shown_ <= 0) {
            hide();
            place(); // the lane closes with it
        }
    });
    setAttribute(Qt::WA_TransparentForMouseEvents); // it offers no action
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
    shadow->setBlurRadius(20); // Qt's blur radius spans the whole fade: twice a 10-point shadow radius
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    parent->installEventFilter(this);
    faceAsAlert(this);
    // Hidden until it has something to say: a child shows with its window, and an alert that shows with
    // no name is read out as "alert" and nothing else.
    hide();
    connect(&model_, &AppModel::toastChanged, this, &Toast::follow);
    follow();
}

void Toast::follow() {
    const auto& toast = model_.toast();
    if (toast && !toast->empty()) {
        const bool replacing = isVisible(); // a toast still showing, or still fading out
        text_ = QString::fromStdString(*toast);
        setAccessibleName(text_);
        // Raised before the window is in sight (the start's), it shows once the window does: then it comes
        // into sight and is announced as any later toast is, rather than coming into sight with the window,
        // where no reader hears it yet.
        unheard_ = !parentWidget()->isVisible();
        if (!unheard_) {
            show();
            raise();
            fadeTo(1);
            announce(replacing);
        }
    } else {
        unheard_ = false;
        if (!isHidden()) {
            fadeTo(0); // the last text stays while it fades
        }
    }
    place();
    update();
}

#ifdef KELVARA_TEST_SEAMS
namespace {
std::function<void(QAccessibleEvent*)>& announcementListener() {
    static std::function<void(QAccessibleEvent*)> listener;
    return listener;
}
} // namespace

void Toast::setAnnouncementListenerForTesting(std::function<void(QAccessibleEvent*)> listener) {
    announcementListener() = std::move(listener);
}
#endif

void Toast::announce(bool replacing) {
    // An alert is read out as it comes into sight; one whose text changed while in sight says so as if it
    // had just come, since a screen reader reads an alert on its appearance, not on a new name.
    std::vector<QAccessible::Event> events{QAccessible::NameChanged, QAccessible::Alert};
    if (replacing) {
        events.insert(events.begin() + 1, QAccessible::ObjectShow);
    }
    for (const auto type : events) {
        QAccessibleEvent event(this, type);
        QAccessible::updateAccessibility(&event);
#ifdef KELVARA_TEST_SEAMS
        if (announcementListener()) {
            announcementListener()(&event);
        }
#endif
    }
}

void Toast::fadeTo(double target) {
    fade_->stop();
    if (!Motion::enabled()) {
        shown_ = target;
        setVisible(target > 0);
        return;
    }
    fade_->setStartValue(shown_);
    fade_->setEndValue(target);
    fade_->start();
}

namespace {

// Its text is laid out at most this wide; longer texts wrap, a line break starts a new line, and the
// outline grows to hold every line.
constexpr double widestText = 520;

// The text in lines at most `width` wide: broken between words, and inside a word only where one word is
// wider than a line (a long name), so the toast is read whole and never runs past its outline.
struct ToastLines {
    std::unique_ptr<QTextLayout> layout;
    QSizeF size;
};
ToastLines toastLines(const QString& text, double width) {
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(laid, toastFont());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    QSizeF size;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, size.height()));
        size.rheight() += line.height();
        size.rwidth() = std::max(size.width(), line.naturalTextWidth());
    }
    layout->endLayout();
    return {std::move(layout), size};
}

} // namespace

QSizeF Toast::textSize(double room) const {
    const double wrap =
        std::max(40.0, std::min(widestText, room - toastPadX * 2 - toastGlyph - toastSpacing));
    return toastLines(text_, wrap).size;
}

QSize Toast::sizeHint() const {
    const double room = parentWidget() ? parentWidget()->width() - 2 * shadowRoom : widestText + 100;
    const QSizeF text = textSize(room);
    return QSize(static_cast<int>(std::ceil(toastPadX * 2 + toastGlyph + toastSpacing + text.width())) + 2,
                 static_cast<int>(std::ceil(toastPadY * 2 + std::max(toastGlyph, text.height()))));
}

int Toast::footprint() const {
    return footprint_;
}

void Toast::place() {
    const QSize size = sizeHint();
    resize(size);
    // Enters from the bottom edge: 12 points lower while it fades in.
    const int rise = static_cast<int>((1 - shown_) * 12);
    move((parentWidget()->width() - size.width()) / 2,
         parentWidget()->height() - below - size.height() + rise);
    // The lane opens and closes with the toast's fade, so the screen gives way smoothly.
    const int lane =
        !isHidden() && shown_ > 0 ? static_cast<int>(std::ceil(shown_ * (size.height() + below + air))) : 0;
    if (lane != footprint_) {
        footprint_ = lane;
        Q_EMIT footprintChanged(lane);
    }
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) {
        place();
    }
    if (watched == parentWidget() && event->type() == QEvent::Show && unheard_) {
        // The window is still coming into sight around it: the toast comes once it is there.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (unheard_ && parentWidget()->isVisible()) {
                    follow();
                }
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(shown_);
    const QRectF bounds = rect();
    ChalkPaint::panel(painter, bounds, {Chalk::pink(), "toast", 20, true, false, 1.4});
    const QRectF content = bounds.adjusted(toastPadX, 0, -toastPadX, 0);
    Symbols::paint(painter,
                   QRectF(content.left(), bounds.center().y() - toastGlyph / 2, toastGlyph, toastGlyph),
                   "sparkles", Chalk::pink());
    painter.setPen(Chalk::ink());
    const QRectF textRect(content.left() + toastGlyph + toastSpacing, bounds.top(),
                          content.width() - toastGlyph - toastSpacing, bounds.height());
    const ToastLines lines = toastLines(text_, textRect.width());
    lines.layout->draw(&painter, QPointF(textRect.left(), textRect.center().y() - lines.size.height() / 2));
}

} // namespace kelvara
