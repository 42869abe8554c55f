#include "KelvaraApp/Style/Widgets/Stepper.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kelvara {

namespace {

// A small round "−" or "+" of the chalk cards.
class ChalkStepButton : public QAbstractButton {
public:
    ChalkStepButton(int direction, QWidget* parent) : QAbstractButton(parent), direction_(direction) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {22, 20}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (!isEnabled()) {
            painter.setOpacity(0.35);
        }
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setPen(QPen(Chalk::withOpacity(Chalk::ink(), 0.35), 1));
        painter.setBrush(Chalk::withOpacity(Chalk::ink(), isDown() ? 0.2 : (underMouse() ? 0.12 : 0.06)));
        painter.drawRoundedRect(box, 5, 5);
        painter.setPen(QPen(Chalk::ink(), 1.4, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = box.center();
        painter.drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 4, c.y()));
        if (direction_ > 0) {
            painter.drawLine(QPointF(c.x(), c.y() - 4), QPointF(c.x(), c.y() + 4));
        }
    }

private:
    int direction_;
};

QAbstractButton* makeButton(Stepper::Look look, int direction, QWidget* parent) {
    if (look == Stepper::Look::chalk) {
        return new ChalkStepButton(direction, parent);
    }
    auto* button = new QToolButton(parent);
    button->setText(direction > 0 ? QStringLiteral("+") : QStringLiteral("\u2212"));
    return button;
}

} // namespace

Stepper::Stepper(Text text, Range range, Look look, QWidget* parent)
    : QSpinBox(parent), text_(std::move(text)), range_(range), label_(new QLabel(this)),
      down_(makeButton(look, -1, this)), up_(makeButton(look, +1, this)) {
    // The spin box's own range is every int, so a value carried in from elsewhere is kept as it is; the
    // stepping range lives in `range_`.
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setFrame(false);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    lineEdit()->hide(); // the label shows the sentence; the spin box's edit field is not used
    setButtonNames(QStringLiteral("Decrement"), QStringLiteral("Increment"));
    // One click, one step: an owner that saves on each change saves once per click.
    down_->setAutoRepeat(false);
    up_->setAutoRepeat(false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (look == Look::chalk) {
        row->setSpacing(10);
        row->addWidget(label_);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(2);
        buttons->addWidget(down_);
        buttons->addWidget(up_);
        row->addLayout(buttons);
        row->addStretch(1);
    } else {
        row->setSpacing(6);
        row->addWidget(label_, 1);
        row->addWidget(down_);
        row->addWidget(up_);
    }
    connect(down_, &QAbstractButton::clicked, this, [this] { stepBy(-1); });
    connect(up_, &QAbstractButton::clicked, this, [this] { stepBy(+1); });
    connect(this, &QSpinBox::valueChanged, this, &Stepper::refresh);
    setValue(range.lower);
    refresh();
}

std::int64_t Stepper::stepped(std::int64_t value, int direction, Range range) {
    const bool open = direction > 0 ? value < range.upper : value > range.lower;
    if (!open) {
        return value;
    }
    // From outside the range the first step lands on its nearer end; in 64 bits, a value near the integer
    // limits cannot overflow on the way back in.
    const std::int64_t next = direction > 0 ? (value < range.lower ? range.lower : value + range.step)
                                            : (value > range.upper ? range.upper : value - range.step);
    return std::clamp<std::int64_t>(next, range.lower, range.upper);
}

void Stepper::setButtonNames(const QString& down, const QString& up) {
    down_->setAccessibleName(down);
    up_->setAccessibleName(up);
}

void Stepper::showValue(std::int64_t value) {
    const QSignalBlocker quiet(this);
    setValue(static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    refresh();
}

void Stepper::stepBy(int steps) {
    std::int64_t next = value();
    for (int i = 0; i < std::abs(steps); ++i) {
        next = stepped(next, steps > 0 ? +1 : -1, range_);
    }
    setValue(static_cast<int>(next));
}

// The size of the label and buttons, not the spin box's measure of its widest text.
QSize Stepper::sizeHint() const {
    return QWidget::sizeHint();
}

QSize Stepper::minimumSizeHint() const {
    return QWidget::minimumSizeHint();
}

QString Stepper::textFromValue(int value) const {
    return text_(value);
}

QAbstractSpinBox::StepEnabled Stepper::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (value() > range_.lower) {
        enabled |= StepDownEnabled;
    }
    if (value() < range_.upper) {
        enabled |= StepUpEnabled;
    }
    return enabled;
}

void Stepper::paintEvent(QPaintEvent*) {
    // The label and the buttons draw themselves; the spin box's frame and field are not shown.
}

void Stepper::wheelEvent(QWheelEvent* event) {
    // A wheel over the stepper scrolls the page it is on; only the buttons change the value.
    event->ignore();
}

void Stepper::refresh() {
    label_->setText(text());
    setAccessibleName(label_->text());
    const StepEnabled enabled = stepEnabled();
    down_->setEnabled(enabled & StepDownEnabled);
    up_->setEnabled(enabled & StepUpEnabled);
}

} // namespace kelvara
