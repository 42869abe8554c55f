/*
 * Paints a rounded, single-tint push button itself instead of leaving it to the style. sizeHint
 * and paintEvent apply the same padding, icon gap and font metrics, so the face always holds the
 * content it was sized for. Hovering or pressing brightens the face: a prominent button lightens
 * its solid fill, and an outlined one raises its fill opacity through outlinedFill, which is also
 * public for others to use. A focused button also gets the chalk focus ring around its whole
 * rectangle.
 */
#include "KelvaraApp/Style/Widgets/TintedButton.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kelvara {

namespace {
// tintPadX pads left and right and tintPadY pads above and below the content; iconGap is only
// added when there is text beside the icon.
constexpr double tintPadX = 12, tintPadY = 4, iconGap = 6, tintRadius = 6;
} // namespace

TintedButton::TintedButton(const QString& text, QColor tint, Fill fill, QWidget* parent)
    : QPushButton(text, parent), tint_(tint.isValid() ? tint : Chalk::ink()), fill_(fill) {
    setFont(Fonts::rounded(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover); // the fill deepens under the pointer
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TintedButton::setTint(QColor tint) {
    tint_ = tint;
    update();
}

double TintedButton::outlinedFill(bool lit) {
    // Fill opacity rises from 10% at rest to 18% when lit.
    return lit ? 0.18 : 0.1;
}

QSize TintedButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text()) + tintPadX * 2;
    if (!icon().isNull()) {
        width += iconSize().width() + (text().isEmpty() ? 0 : iconGap);
    }
    const double height =
        std::max(metrics.height(), double(icon().isNull() ? 0 : iconSize().height())) + tintPadY * 2;
    // The extra 2 points make room for the 1.5-point inset of the face in paintEvent. For example,
    // text 60 wide with a 16-wide icon gives 60 + 24 + 16 + 6 = 106, so the hint is 108 wide.
    return {int(std::ceil(width)) + 2, int(std::ceil(height)) + 2};
}

void TintedButton::paintEvent(QPaintEvent*) {
    // Disabled, the chalk style fades the whole button, as it fades every stock one.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A disabled button never lights up, even under the pointer.
    const bool lit = isEnabled() && (underMouse() || isDown());
    // Inset so that the 1-point edge pen, centred on the border, is not cut off at the widget's
    // edge.
    const QRectF face = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor label = tint_;
    if (fill_ == Fill::prominent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(lit ? tint_.lighter(112) : tint_);
        // A solid tint needs a dark label to stay readable, so the tint is not used for the text
        // here.
        label = Chalk::boardDeep();
    } else {
        painter.setPen(QPen(Chalk::withOpacity(tint_, 0.45), 1));
        painter.setBrush(Chalk::withOpacity(tint_, outlinedFill(lit)));
    }
    painter.drawRoundedRect(face, tintRadius, tintRadius);
    if (hasFocus()) {
        ChalkPaint::focusRing(painter, QRectF(rect()), tintRadius + 1);
    }

    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    const bool hasIcon = !icon().isNull();
    const double iconWidth = hasIcon ? iconSize().width() + (text().isEmpty() ? 0 : iconGap) : 0;
    // Centres icon and text as one block. For example, a face centred at 54 with a 22-wide
    // icon-plus-gap and text 60 wide puts x at 13.
    double x = face.center().x() - (iconWidth + textWidth) / 2;
    if (hasIcon) {
        const QSize side = iconSize();
        icon().paint(&painter,
                     QRect(int(std::round(x)), int(std::round(face.center().y() - side.height() / 2.0)),
                           side.width(), side.height()));
        // The text starts after the icon and the gap.
        x += iconWidth;
    }
    painter.setFont(font());
    painter.setPen(label);
    painter.drawText(QRectF(x, face.top(), textWidth + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace kelvara
