#include "KelvaraApp/Screens/SmartCare/SmartCarePillar.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ShrinkingLabel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kelvara {

Pillar::Pillar(bool tight, std::string icon, QString title, QString text, std::function<void()> open,
               QWidget* parent)
    : QWidget(parent), title_(std::move(title)), open_(std::move(open)) {
    setAccessibleName(title_);
    setCursor(Qt::PointingHandCursor);
    const QColor color = Chalk::stick(title_.toStdString());
    const int margin = tight ? 11 : 16;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(tight ? 5 : 8);
    column->addWidget(new ChalkIcon(std::move(icon), color, tight ? 24 : 32, title_.toStdString()), 0,
                      Qt::AlignLeft);
    column->addWidget(chalkLabel(title_, Fonts::rounded(tight ? 12.5 : 13.5, QFont::Bold), Chalk::ink()));
    auto* sentence =
        new ShrinkingLabel(text, Fonts::rounded(tight ? 10.5 : 11.5), Chalk::dust(), 0.85, tight ? 2 : 3);
    sentence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sentence->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    column->addWidget(sentence, 1);
}

void Pillar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const std::string seed = title_.toStdString();
    ChalkPaint::panel(painter, QRectF(rect()).adjusted(1, 1, -1, -1),
                      {Chalk::stick(seed), seed, 14, true, true, hovering_ ? 1.8 : 1.2});
}

void Pillar::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void Pillar::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void Pillar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_) {
        open_();
    }
}

} // namespace kelvara
