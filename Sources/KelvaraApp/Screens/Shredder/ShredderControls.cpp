#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkPanel.hpp"

#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace kelvara {

namespace {

void fadeWhenDisabled(QPainter& painter, const QWidget& widget) {
    if (!widget.isEnabled()) {
        painter.setOpacity(0.35);
    }
}

// The remove button of a chip: the "xmark" symbol alone, no bezel.
class RemoveButton : public QAbstractButton {
public:
    RemoveButton(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(accessibleName);
        setToolTip(accessibleName);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(11, 11);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        Symbols::paint(painter, QRectF(rect()).adjusted(2, 2, -2, -2), "xmark",
                       underMouse() ? Chalk::ink() : Chalk::dust());
    }
};

} // namespace

// ---- Card pieces ----------------------------------------------------------------------------------------

QVBoxLayout* chalkCard(QWidget* host, const ChalkPaint::Panel& style, int margin, int spacing) {
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new ChalkPanel(style, host);
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    return column;
}

QWidget* hairline(double opacity, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Chalk::withOpacity(Chalk::dust(), opacity));
    line->setPalette(palette);
    return line;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// ---- ElidedLabel ----------------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QString text, Qt::TextElideMode mode, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), mode_(mode), font_(std::move(font)), color_(color) {
    setAccessibleName(text_);
    setToolTip(text_);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLabel::shownText() const {
    return QFontMetricsF(font_).elidedText(text_, mode_, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return {int(std::ceil(metrics.horizontalAdvance(text_))) + 1, int(std::ceil(metrics.height()))};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {40, sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- TypeBadge ------------------------------------------------------------------------------------------

namespace {
QFont badgeFont() {
    return Fonts::rounded(9.5, QFont::Bold);
}
} // namespace

TypeBadge::TypeBadge(QString text, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color) {
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TypeBadge::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    return {int(std::ceil(metrics.horizontalAdvance(text_) + 12)), int(std::ceil(metrics.height() + 5))};
}

void TypeBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF capsule(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Chalk::withOpacity(color_, 0.16));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setFont(badgeFont());
    painter.setPen(color_);
    painter.drawText(capsule, Qt::AlignCenter, text_);
}

// ---- SymbolButton ---------------------------------------------------------------------------------------

SymbolButton::SymbolButton(std::string symbol, QColor color, const QString& help, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), color_(color) {
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = underMouse() || hasFocus() ? Chalk::ink() : color_;
    Symbols::paint(painter, QRectF(rect()).adjusted(2, 2, -2, -2), symbol_, color);
}

// ---- StepperRow -----------------------------------------------------------------------------------------

StepButton::StepButton(int direction, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), direction_(direction) {
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoRepeat(false); // one click, one step: each step is one save
}

void StepButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    fadeWhenDisabled(painter, *this);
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

StepperRow::StepperRow(Label label, ShredderTexts::StepRange range, double points, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), range_(range),
      text_(chalkLabel({}, Fonts::rounded(points), Chalk::ink(), this)),
      minus_(new StepButton(-1, "Decrement", this)), plus_(new StepButton(+1, "Increment", this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    buttons->addWidget(minus_);
    buttons->addWidget(plus_);
    row->addLayout(buttons);
    row->addStretch(1);
    connect(minus_, &QAbstractButton::clicked, this, [this] { click(-1); });
    connect(plus_, &QAbstractButton::clicked, this, [this] { click(+1); });
    setValue(range.lower);
}

void StepperRow::setValue(std::int64_t value) {
    value_ = value;
    text_->setText(label_(value));
    setAccessibleName(text_->text());
    minus_->setEnabled(ShredderTexts::canStep(value, -1, range_));
    plus_->setEnabled(ShredderTexts::canStep(value, +1, range_));
}

QString StepperRow::text() const {
    return text_->text();
}

void StepperRow::click(int direction) {
    const std::int64_t next = ShredderTexts::stepped(value_, direction, range_);
    if (next != value_) {
        Q_EMIT stepped(next);
    }
}

// ---- LinkButton -----------------------------------------------------------------------------------------

LinkButton::LinkButton(const QString& title, double points, QWidget* parent)
    : HoverButton(parent), points_(points) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(Fonts::rounded(points_));
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height())) + 2};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    fadeWhenDisabled(painter, *this);
    QFont font = Fonts::rounded(points_);
    font.setUnderline(isHovering() || hasFocus());
    painter.setFont(font);
    painter.setPen(isDown() ? Chalk::ink() : Chalk::sky());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- ExtensionChip --------------------------------------------------------------------------------------

ExtensionChip::ExtensionChip(const QString& extension, QWidget* parent)
    : QWidget(parent), extension_(extension),
      remove_(new RemoveButton("Stop leaving ." + extension + " files alone", this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 4);
    row->setSpacing(5);
    row->addWidget(chalkLabel("." + extension, Fonts::rounded(10.5, QFont::Medium), Chalk::ink(), this));
    row->addWidget(remove_);
    setAccessibleName("." + extension);
    connect(remove_, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(extension_); });
}

void ExtensionChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    painter.setPen(QPen(Chalk::withOpacity(Chalk::sky(), 0.4), 1));
    painter.setBrush(Chalk::withOpacity(Chalk::sky(), 0.12));
    painter.drawRoundedRect(capsule, radius, radius);
}

// ---- FlowRow --------------------------------------------------------------------------------------------

FlowRow::FlowRow(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(5);
}

void FlowRow::setItems(std::vector<QWidget*> items) {
    clearLayout(column_);
    const auto rows = ShredderTexts::flowRows(items);
    for (const auto& run : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        for (QWidget* widget : run) {
            widget->setParent(this);
            row->addWidget(widget);
        }
        row->addStretch(1);
        column_->addLayout(row);
    }
    rows_ = int(rows.size());
    setVisible(!rows.empty());
}

} // namespace kelvara
