/*
 * Builds a row of checkable Segment buttons in one exclusive QButtonGroup, and each button's id is
 * its label's index. A segment draws only its label. The control's paintEvent draws the board
 * fill, the chosen segment's lit fill, the dividers and the outline, and it repaints on every
 * toggle. A click reaches owners through chosen, forwarded from the group's idClicked, while
 * setCurrent checks a button without emitting anything.
 */
#include "KelvaraApp/Style/Widgets/SegmentedControl.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <cmath>

namespace kelvara {

namespace {

constexpr double segmentRadius = 6;

// The sky of a chosen segment, mixed into the deep board so its ink label reads on it.
QColor litFill() {
    const QColor sky = Chalk::sky();
    const QColor deep = Chalk::boardDeep();
    const auto mix = [](int a, int b) {
        // 35% sky and 65% deep board per channel, and integer division rounds down: channels 200
        // and 20 give (7000 + 1300) / 100 = 83.
        return (a * 35 + b * 65) / 100;
    };
    return QColor(mix(sky.red(), deep.red()), mix(sky.green(), deep.green()), mix(sky.blue(), deep.blue()));
}

// One segment, a push button that paints its label centred; the control paints the fills and the outline
// around them all.
class Segment : public QPushButton {
public:
    Segment(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setCheckable(true);
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        // Tab focus only, so clicking a segment does not move the focus onto it.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(Fonts::rounded(12, QFont::Medium));
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The label's width plus 24 and the line's height plus 10, each rounded up, leave room
        // around the text.
        return {int(std::ceil(metrics.horizontalAdvance(text()))) + 24,
                int(std::ceil(metrics.height())) + 10};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(isChecked() ? Chalk::ink() : Chalk::dust());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(1);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new Segment(labels[i], this);
        group_->addButton(segment, i);
        row->addWidget(segment);
        // Each toggle repaints the whole control, because the lit fill is drawn by the control and
        // not by the segment.
        connect(segment, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
    }
    if (!labels.isEmpty()) {
        // The first segment starts chosen, so the exclusive group holds one checked button; with
        // no labels, current() returns -1.
        group_->button(0)->setChecked(true);
    }
    // idClicked fires on clicks only and not on setChecked, which is why setCurrent emits nothing.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::chosen);
}

int SegmentedControl::current() const {
    return group_->checkedId();
}

void SegmentedControl::setCurrent(int index) {
    // An index with no button is ignored.
    if (QAbstractButton* button = group_->button(index)) {
        button->setChecked(true);
    }
}

QAbstractButton* SegmentedControl::segment(int index) const {
    return group_->button(index);
}

int SegmentedControl::count() const {
    return static_cast<int>(group_->buttons().size());
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the 1-pixel outline on pixel centres so it stays sharp.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, segmentRadius, segmentRadius);
    painter.fillPath(shape, Chalk::boardDeep());
    // The chosen segment's corners follow the outline's.
    painter.setClipPath(shape);
    if (QAbstractButton* chosen = group_->checkedButton()) {
        // Grown by one pixel on each side to cover the layout's 1-pixel margin and spacing around
        // the segment; the clip keeps it inside the rounded shape.
        painter.fillRect(QRectF(chosen->geometry()).adjusted(-1, -1, 1, 1), litFill());
    }
    painter.setPen(QPen(Chalk::withOpacity(Chalk::ink(), 0.35), 1));
    for (QAbstractButton* button : group_->buttons()) {
        // A divider goes at the left edge of every segment but the first, centred in the 1-pixel
        // gap before it.
        if (button != group_->buttons().front()) {
            const double x = button->geometry().left() - 0.5;
            painter.drawLine(QPointF(x, outline.top()), QPointF(x, outline.bottom()));
        }
    }
    // Clipping is turned off so the outline's stroke is not cut at the shape's edge.
    painter.setClipping(false);
    painter.drawPath(shape);
}

} // namespace kelvara
