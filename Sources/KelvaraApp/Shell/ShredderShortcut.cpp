#include "KelvaraApp/Shell/ShredderShortcut.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Sketch.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QShortcut>

#include <cmath>

namespace kelvara {

namespace {
constexpr double padX = 11, padY = 5, spacing = 6, glyph = 12;
QFont chipFont() {
    return Fonts::rounded(12, QFont::Bold);
}
} // namespace

ShredderShortcut::ShredderShortcut(AppModel& model, QWidget* parent) : HoverButton(parent) {
    setText(QStringLiteral("Shredder"));
    setAccessibleName(QStringLiteral("Open the Shredder"));
    setToolTip(helpText());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, &model, [&model] { model.open(SidebarItem::shredder); });
    // Window-wide, so the keys work whichever control has the focus.
    auto* shortcut = new QShortcut(keys(), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, &model, [&model] { model.open(SidebarItem::shredder); });
}

QKeySequence ShredderShortcut::keys() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
}

QString ShredderShortcut::helpText() {
    return QStringLiteral("The Shredder — erase a file for good (%1)")
        .arg(keys().toString(QKeySequence::NativeText));
}

QSize ShredderShortcut::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    return QSize(static_cast<int>(std::ceil(padX * 2 + glyph + spacing + metrics.horizontalAdvance(text()))) +
                     2,
                 static_cast<int>(std::ceil(padY * 2 + std::max(glyph, metrics.height()))) + 2);
}

void ShredderShortcut::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.fillPath(Sketch::rect(bounds, 9, 1.1, "shredder-chip"),
                     Chalk::withOpacity(Chalk::mint(), isHovering() ? 0.16 : 0.08));
    ChalkPaint::stroke(painter, Sketch::rect(bounds, 9, 1.1, "shredder-chip", 0.6),
                       Chalk::withOpacity(Chalk::mint(), isHovering() ? 0.9 : 0.55), 1.2);
    const double x = bounds.left() + padX;
    Symbols::paint(painter, QRectF(x, bounds.center().y() - glyph / 2, glyph, glyph), "scissors",
                   Chalk::mint());
    painter.setFont(chipFont());
    painter.setPen(Chalk::mint());
    painter.drawText(QRectF(x + glyph + spacing, bounds.top(), bounds.width(), bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace kelvara
