#include "KelvaraApp/Style/Widgets/Switch.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"

#include <QPainter>

#include <algorithm>

namespace kelvara {

namespace {

// The labelled switch's capsule sits after its text.
constexpr int labelledTrackWidth = 30;
constexpr int labelledTrackHeight = 17;
constexpr int labelGap = 8;

} // namespace

Switch::Switch(const QString& name, Look look, QWidget* parent, QColor tint)
    : QCheckBox(parent), look_(look) {
    setCursor(Qt::PointingHandCursor);
    if (look == Look::labelled) {
        setText(name);
        setFont(Fonts::rounded(12));
        tint_ = tint.isValid() ? tint : SystemColors::accent();
    } else {
        setAccessibleName(name);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        tint_ = tint.isValid() ? tint : SystemColors::green();
    }
}

QSize Switch::sizeHint() const {
    if (look_ == Look::bare) {
        return {38, 22};
    }
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {textWidth + labelGap + labelledTrackWidth + 2,
            std::max(labelledTrackHeight + 4, fontMetrics().height() + 4)};
}

void Switch::showState(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

bool Switch::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

QRectF Switch::track() const {
    if (look_ == Look::bare) {
        return QRectF(rect()).adjusted(1, 1, -1, -1);
    }
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {double(textWidth + labelGap), (height() - labelledTrackHeight) / 2.0, double(labelledTrackWidth),
            double(labelledTrackHeight)};
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool bare = look_ == Look::bare;
    if (!bare) {
        p.setPen(isEnabled() ? Chalk::ink() : Chalk::dust());
        p.drawText(QRect(0, 0, fontMetrics().horizontalAdvance(text()), height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    // A bare switch stands alone in a row of buttons: focused, it wears their ring, around a capsule drawn
    // two points smaller, so the ring stands clear of the green it would be lost in.
    const bool ringed = bare && hasFocus();
    const QRectF capsule = ringed ? track().adjusted(2, 2, -2, -2) : track();
    const double radius = capsule.height() / 2;
    QColor fill = isChecked() ? tint_ : Chalk::withOpacity(Chalk::ink(), bare ? 0.22 : 0.2);
    // A bare switch says it is off limits by fading; a labelled one by its greyed text.
    if (bare && !isEnabled()) {
        fill = Chalk::withOpacity(fill, 0.45);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(capsule, radius, radius);
    const double knob = capsule.height() - 4;
    const double x = isChecked() ? capsule.right() - 2 - knob : capsule.left() + 2;
    p.setBrush(!bare || isEnabled() ? QColor(Qt::white) : QColor(200, 200, 200));
    p.drawEllipse(QRectF(x, capsule.top() + 2, knob, knob));
    if (ringed) {
        ChalkPaint::focusRing(p, QRectF(rect()), height() / 2.0);
    }
}

} // namespace kelvara
