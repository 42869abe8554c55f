#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"

#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"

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

// ---- Card lines -----------------------------------------------------------------------------------------

ElidedLabel* cardLine(const QString& text, Qt::TextElideMode mode, const QFont& font, const QColor& color,
                      QWidget* parent) {
    auto* line = new ElidedLabel(text, mode, parent);
    line->setFont(font);
    setTextColor(line, color);
    line->setMinimumWidth(0);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return line;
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
    setToolTip(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int TypeBadge::columnWidth() {
    const QFontMetricsF metrics(badgeFont());
    return int(std::ceil(metrics.horizontalAdvance(QStringLiteral(".sketch")) + 12));
}

QSize TypeBadge::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    return {columnWidth(), int(std::ceil(metrics.height() + 5))};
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
    const QRectF room = capsule.adjusted(4, 0, -4, 0);
    painter.drawText(room, Qt::AlignCenter,
                     QFontMetricsF(badgeFont()).elidedText(text_, Qt::ElideRight, room.width()));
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
