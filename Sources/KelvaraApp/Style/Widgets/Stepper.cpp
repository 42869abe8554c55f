#include "KelvaraApp/Style/Widgets/Stepper.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kelvara {

Stepper::Stepper(Text text, Range range, QWidget* parent)
    : QSpinBox(parent), text_(std::move(text)), range_(range) {
    // The spin box's own range is every int, so a value carried in from elsewhere is kept as it is; the
    // stepping range lives in `range_`.
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    setButtonSymbols(QAbstractSpinBox::PlusMinus);
    setFrame(false);
    setFocusPolicy(Qt::StrongFocus);
    // Given more width, the sentence takes it and the buttons keep to the right end.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // One click, one step: an owner that saves on each change saves once per click.
    setAccelerated(false);
    lineEdit()->setReadOnly(true);
    lineEdit()->setCursor(Qt::ArrowCursor);
    // The field is the board itself: no base under the sentence.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    connect(this, &QSpinBox::valueChanged, this, &Stepper::follow);
    setValue(range.lower);
    follow();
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

void Stepper::showValue(std::int64_t value) {
    const QSignalBlocker quiet(this);
    setValue(static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    follow();
}

bool Stepper::canStep(int direction) const {
    return stepEnabled() & (direction > 0 ? StepUpEnabled : StepDownEnabled);
}

QRect Stepper::stepButton(int direction) const {
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_SpinBox, &option,
                                   direction > 0 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, this);
}

void Stepper::stepBy(int steps) {
    std::int64_t next = value();
    for (int i = 0; i < std::abs(steps); ++i) {
        next = stepped(next, steps > 0 ? +1 : -1, range_);
    }
    setValue(static_cast<int>(next));
}

// The sentence at its widest over the range and the value shown, then the two buttons.
QSize Stepper::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int shown : {range_.lower, range_.upper, value()}) {
        widest = std::max(widest, metrics.horizontalAdvance(textFromValue(shown)));
    }
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize field(widest + 4, metrics.height() + 4);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, field, this);
}

QString Stepper::textFromValue(int value) const {
    return text_(value);
}

// The field shows the sentence of the value and nothing else: read back, it is that value.
int Stepper::valueFromText(const QString&) const {
    return value();
}

QValidator::State Stepper::validate(QString& input, int&) const {
    return input == text() ? QValidator::Acceptable : QValidator::Invalid;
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

void Stepper::wheelEvent(QWheelEvent* event) {
    // A wheel over the stepper scrolls the page it is on; only the buttons and the keys change the value.
    event->ignore();
}

void Stepper::focusInEvent(QFocusEvent* event) {
    QSpinBox::focusInEvent(event);
    // The spin box selects its text when Tab brings the focus; the ring around the whole stepper shows
    // the focus instead, and a selection would cover the sentence.
    lineEdit()->deselect();
}

void Stepper::follow() {
    // A step keeps the field's selection at its old length, over part of the new sentence: none stays.
    lineEdit()->deselect();
    setAccessibleName(text());
    lineEdit()->setAccessibleName(text());
    updateGeometry();
    update();
}

} // namespace kelvara
