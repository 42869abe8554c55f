#include "KelvaraApp/Screens/SmartCare/ResultCard.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Sketch.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kelvara {
namespace {

// Room around the panel for its lift and its shadow (radius 14, 5 points down).
constexpr int kBleedX = 8;
constexpr int kBleedTop = 6;
constexpr int kBleedBottom = 14;
constexpr int kInset = 18;
constexpr double kHoverScale = 1.012;
constexpr double kHoverTurn = -0.25;

// The trailing chevron, brighter while the card is hovered.
class Chevron : public QWidget {
public:
    explicit Chevron(const ResultCard& card) : card_(card) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), "chevron.right",
                       Chalk::withOpacity(Chalk::dust(), card_.isHovering() ? 1.0 : 0.35));
    }

private:
    const ResultCard& card_;
};

} // namespace

ResultCard::ResultCard(std::string icon, QColor tint, QString title, QString value, QString detail,
                       QString hint, std::function<void()> open, QWidget* action, QWidget* parent)
    : QWidget(parent), tint_(tint), title_(std::move(title)), open_(std::move(open)) {
    setAccessibleName(title_);
    setAccessibleDescription(hint);
    setToolTip(hint);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(minimumCardHeight + kBleedTop + kBleedBottom);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset + kBleedX, kInset + kBleedTop, kInset + kBleedX, kInset + kBleedBottom);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ChalkIcon(std::move(icon), tint_, 30, title_.toStdString()));
    header->addWidget(chalkLabel(title_, Fonts::rounded(14, QFont::Bold), Chalk::ink()));
    header->addStretch(1);
    chevron_ = new Chevron(*this);
    header->addWidget(chevron_);
    column->addLayout(header);

    // The figure in the cards' own rounded face: one figure a card, nothing to line up with.
    auto* figure = chalkLabel(value, Fonts::rounded(24, QFont::Bold), Chalk::ink());
    figure->setObjectName(QStringLiteral("figure"));
    column->addWidget(figure);
    QLabel* details = chalkLabel(detail, Fonts::rounded(11.5), Chalk::dust());
    details->setWordWrap(true);
    details->setMaximumHeight(QFontMetrics(details->font()).lineSpacing() * 2 + 2);
    details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(details);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    if (action != nullptr) {
        footer->addWidget(action);
    }
    hint_ = chalkLabel(hint, Fonts::rounded(10.5), Chalk::dust());
    hint_->setVisible(false);
    footer->addWidget(hint_);
    footer->addStretch(1);
    column->addLayout(footer);
}

void ResultCard::setHovering(bool hovering) {
    hovering_ = hovering;
    hint_->setVisible(hovering_ && !hint_->text().isEmpty());
    chevron_->update();
    update();
}

void ResultCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(rect()).adjusted(kBleedX, kBleedTop, -kBleedX, -kBleedBottom);
    if (hovering_) {
        painter.translate(panel.center());
        painter.rotate(kHoverTurn);
        painter.scale(kHoverScale, kHoverScale);
        painter.translate(-panel.center());
        // One soft shadow, 5 points down: rings fading outwards stand in for a blur of radius 14.
        const QPainterPath shape = Sketch::rect(panel.translated(0, 5), 16, 0, title_.toStdString());
        // Only around the panel: its fill is translucent and must not turn the tint's colour underneath.
        QPainterPath outside;
        outside.addRect(QRectF(rect()).adjusted(-20, -20, 20, 20));
        painter.save();
        painter.setClipPath(outside.subtracted(Sketch::rect(panel, 16, 0, title_.toStdString())));
        constexpr int rings = 7;
        for (int ring = rings; ring >= 1; --ring) {
            const double spread = ring * 1.0;
            QPainterPathStroker stroker;
            stroker.setWidth(spread * 2);
            stroker.setJoinStyle(Qt::RoundJoin);
            painter.fillPath(stroker.createStroke(shape).united(shape),
                             Chalk::withOpacity(tint_, 0.22 / rings));
        }
        painter.restore();
    }
    const std::string seed = title_.toStdString();
    ChalkPaint::panel(painter, panel, {tint_, seed, 16, true, false, hovering_ ? 1.9 : 1.4});
}

void ResultCard::enterEvent(QEnterEvent*) {
    setHovering(true);
}

void ResultCard::leaveEvent(QEvent*) {
    setHovering(false);
}

void ResultCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_) {
        open_();
    }
}

} // namespace kelvara
