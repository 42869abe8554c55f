/*
 * Maps the platform's text styles to rounded fonts and builds the small pieces those screens
 * share. These are symbol labels, tinted or outlined buttons, and round symbol badges painted into
 * pixmaps.
 */
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QLabel>
#include <QPainter>

namespace kelvara::Standard {

QFont font(TextStyle style, QFont::Weight weight) {
    // The platform's sizes for its text styles; the headline is its body size in semibold.
    switch (style) {
    case TextStyle::title:
        // For the title, a Normal weight becomes Bold; any other weight passed in is kept.
        return Fonts::rounded(22, weight == QFont::Normal ? QFont::Bold : weight);
    case TextStyle::title2:
        return Fonts::rounded(17, weight);
    case TextStyle::title3:
        return Fonts::rounded(15, weight);
    case TextStyle::headline:
        return Fonts::rounded(13, weight == QFont::Normal ? QFont::DemiBold : weight);
    case TextStyle::body:
        return Fonts::rounded(13, weight);
    case TextStyle::callout:
        return Fonts::rounded(12, weight);
    case TextStyle::caption:
        return Fonts::rounded(10, weight);
    case TextStyle::caption2:
        return Fonts::rounded(9.5, weight);
    }
    // A value outside the listed styles falls back to the body size.
    return Fonts::rounded(13, weight);
}

QLabel* symbol(const std::string& name, int side, const QColor& color, QWidget* parent, const QString& says) {
    auto* shown = new QLabel(parent);
    // The symbol is rendered at the label's device pixel ratio, so it stays sharp on high-density
    // screens.
    shown->setPixmap(Symbols::pixmap(name, side, color, shown->devicePixelRatioF()));
    shown->setFixedSize(side, side);
    // Never the symbol's identifier: a reader meets the words it stands for, or nothing.
    shown->setAccessibleName(says);
    return shown;
}

TintedButton* button(const QString& text, QWidget* parent, bool prominent, const QColor& tint) {
    auto* pressable =
        new TintedButton(text, prominent ? tint : Chalk::ink(),
                         prominent ? TintedButton::Fill::prominent : TintedButton::Fill::outlined, parent);
    pressable->setFont(font(TextStyle::callout, QFont::Medium));
    return pressable;
}

QPixmap badge(const std::string& symbolName, const QColor& tint, const QColor& fill, int side,
              int symbolPoints, double devicePixelRatio) {
    // The backing store is side times the ratio in device pixels, while the painter works in
    // points: side 20 at ratio 2 gives 40×40 pixels.
    QPixmap picture(QSize(side, side) * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, side, side));
    // The symbol's box is symbolPoints × 1.2 wide and centred: side 24 with symbolPoints 10 gives
    // an inset of 6 and a 12-point box.
    const double inset = (side - symbolPoints * 1.2) / 2;
    Symbols::paint(painter, QRectF(inset, inset, side - 2 * inset, side - 2 * inset), symbolName, tint);
    return picture;
}

} // namespace kelvara::Standard
