#include "KelvaraApp/Screens/Shared/FormControls.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>

namespace kelvara {

QLabel* textLabel(const QString& text, double scale, bool bold, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QScrollArea* boardScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

ToggleSwitch::ToggleSwitch(const QString& accessibleName, QWidget* parent, QColor tint)
    : QAbstractButton(parent), tint_(tint.isValid() ? tint : SystemColors::green()) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    return {38, 22};
}

void ToggleSwitch::showState(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor fill = isChecked() ? tint_ : Chalk::withOpacity(Chalk::ink(), 0.22);
    if (!isEnabled()) {
        fill = Chalk::withOpacity(fill, 0.45);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(200, 200, 200));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Chalk::withOpacity(Chalk::sky(), 0.8), 1.5));
        p.drawRoundedRect(track, radius, radius);
    }
}

Stepper::Stepper(Text text, double minimum, double maximum, double step, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), minimum_(minimum), maximum_(maximum), step_(step),
      value_(minimum) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    label_ = new QLabel(this);
    down_ = new QToolButton(this);
    up_ = new QToolButton(this);
    down_->setText(QStringLiteral("\u2212"));
    up_->setText(QStringLiteral("+"));
    down_->setAccessibleName(QStringLiteral("Decrement"));
    up_->setAccessibleName(QStringLiteral("Increment"));
    row->addWidget(label_);
    row->addStretch(1);
    row->addWidget(down_);
    row->addWidget(up_);
    connect(down_, &QToolButton::clicked, this, &Stepper::stepDown);
    connect(up_, &QToolButton::clicked, this, &Stepper::stepUp);
    refresh();
}

void Stepper::setValue(double value) {
    value_ = value;
    refresh();
    Q_EMIT valueChanged(value_);
}

QString Stepper::text() const {
    return text_(value_);
}

// A step from a value outside the range lands on the range's nearer end, as the platform's steppers do.
void Stepper::stepUp() {
    setValue(std::clamp(value_ + step_, minimum_, maximum_));
}

void Stepper::stepDown() {
    setValue(std::clamp(value_ - step_, minimum_, maximum_));
}

void Stepper::refresh() {
    label_->setText(text());
    setAccessibleName(text());
    down_->setEnabled(value_ > minimum_);
    up_->setEnabled(value_ < maximum_);
}

CutLabel::CutLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {}

QSize CutLabel::minimumSizeHint() const {
    return {20, QLabel::minimumSizeHint().height()};
}

void CutLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), mode_, contentsRect().width()));
}

Card::Card(double radius, QWidget* parent) : QFrame(parent), radius_(radius) {
    setFrameShape(QFrame::NoFrame);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Chalk::withOpacity(Chalk::ink(), 0.07));
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

} // namespace kelvara
