/*
 * Shows a spinner followed by one capsule per running operation, kept in step with the model's
 * busy labels. Each Pill sizes itself once from its label and paints a capsule tinted by a colour
 * taken from the label text. ActivityStrip rebuilds on every opsChanged. A rebuild takes all pills
 * out of the row, puts back those whose label is still busy in the new order, creates and fades in
 * the rest, and deletes the leftovers. shown_ records the labels placed, and labels() reports
 * them.
 */
#include "KelvaraApp/Shell/ActivityStrip.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Sketch.hpp"
#include "KelvaraApp/Style/Widgets/ChalkAppear.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {
QFont pillFont() {
    return Fonts::rounded(10.5, QFont::Medium);
}
// Pixels kept around the text on each side; sizeHint adds twice each, so text 40 wide in a 14-high
// font gives a 58×22 pill.
constexpr double stripPadX = 9, stripPadY = 4;
} // namespace

Pill::Pill(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
    setAccessibleName(label_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The label never changes after construction, so a size fixed here stays right.
    setFixedSize(sizeHint());
}

QColor Pill::color() const {
    // The tint comes from the label text alone, so a pill moved or recreated with the same label
    // gets the same colour.
    return Chalk::stick(label_.toStdString());
}

QSize Pill::sizeHint() const {
    const QFontMetricsF metrics(pillFont());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(label_) + stripPadX * 2)),
                 static_cast<int>(std::ceil(metrics.height() + stripPadY * 2)));
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor stick = color();
    const QRectF bounds = rect();
    // The fill and outline use the same colour at 0.18 and 0.5 opacity; the outline is inset half
    // a pixel so its 1-pixel stroke stays inside the widget.
    painter.fillPath(Sketch::capsule(bounds), Chalk::withOpacity(stick, 0.18));
    painter.setPen(QPen(Chalk::withOpacity(stick, 0.5), 1));
    painter.drawPath(Sketch::capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
    painter.setFont(pillFont());
    painter.setPen(Chalk::withOpacity(Chalk::ink(), 0.9));
    painter.drawText(bounds, Qt::AlignCenter, label_);
}

ActivityStrip::ActivityStrip(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(10);
    // The row holds the spinner at index 0 and a stretch at the end; pills go between them, and
    // the stretch keeps them packed to the left.
    row_->addWidget(new Spinner(16), 0, Qt::AlignVCenter);
    row_->addStretch(1);
    setAccessibleName(QStringLiteral("Activity"));
    connect(&model_, &AppModel::opsChanged, this, &ActivityStrip::rebuild);
    rebuild();
}

QStringList ActivityStrip::labels() const {
    QStringList out;
    for (const std::string& label : shown_) {
        out << QString::fromStdString(label);
    }
    return out;
}

void ActivityStrip::rebuild() {
    const std::vector<std::string> labels = model_.busyLabels();
    // An unchanged list returns here, so pills are not re-inserted and their entrances are not
    // disturbed.
    if (labels == shown_) {
        return;
    }
    // Pills that stay keep their widget (and so their place in an entrance); new ones fade in.
    std::vector<Pill*> kept;
    // This walks backwards because removing an item shifts the later indices; only Pill widgets
    // are taken, so the spinner and stretch stay.
    for (int i = row_->count() - 1; i >= 0; --i) {
        if (auto* pill = qobject_cast<Pill*>(row_->itemAt(i)->widget())) {
            row_->removeWidget(pill);
            kept.push_back(pill);
        }
    }
    int position = 1; // after the spinner
    for (const std::string& label : labels) {
        const QString text = QString::fromStdString(label);
        Pill* pill = nullptr;
        // Each reused pill is erased from kept, so two equal labels match two different pills, and
        // a third equal label gets a new one.
        const auto reuse =
            std::find_if(kept.begin(), kept.end(), [&](Pill* p) { return p->label() == text; });
        if (reuse != kept.end()) {
            pill = *reuse;
            kept.erase(reuse);
        } else {
            pill = new Pill(text, this);
            ChalkAppear::apply(pill, 0);
        }
        // The running position keeps the pills in busyLabels order, starting right after the
        // spinner.
        row_->insertWidget(position++, pill, 0, Qt::AlignVCenter);
    }
    // Pills no longer needed are hidden at once; deleteLater frees them after control returns to
    // the event loop.
    for (Pill* gone : kept) {
        gone->hide();
        gone->deleteLater();
    }
    shown_ = labels;
}

} // namespace kelvara
