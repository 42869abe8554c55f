/*
 * Builds the widgets the board screens share in the desktop's standard look: a font for each text
 * style, labels and symbol labels, link and bordered buttons coloured by style sheets, a painted
 * switch and a round badge picture. `font()` is the one source of sizes that labels, buttons and
 * `Switch` all draw on. `buttonStyle()` returns the sheet that `button()` applies, so it can be
 * applied again to a button that already exists. Each factory returns a new widget handed to
 * `parent`, which Qt then deletes with it.
 */
#include "KelvaraApp/Shell/StandardControls.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace kelvara::Standard {

QFont font(TextStyle style, QFont::Weight weight) {
    // The platform's sizes for its text styles; the headline is its body size in semibold.
    switch (style) {
    case TextStyle::title:
        // The title falls back to bold only when the caller leaves the weight at Normal; any other
        // weight asked for is kept.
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
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // then gets the body size.
    return Fonts::rounded(13, weight);
}

QLabel* label(const QString& text, TextStyle style, const QColor& color, QWidget* parent, bool wraps) {
    auto* shown = new QLabel(text, parent);
    shown->setFont(font(style));
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(wraps);
    // A style sheet rather than the palette: inside a table or a styled parent the palette is not used.
    shown->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    return shown;
}

QLabel* symbol(const std::string& name, int side, const QColor& color, QWidget* parent) {
    auto* shown = new QLabel(parent);
    // The device pixel ratio is read once, here, so the pixmap is drawn sharp for the screen the
    // label is on when it is made.
    shown->setPixmap(Symbols::pixmap(name, side, color, shown->devicePixelRatioF()));
    shown->setFixedSize(side, side);
    shown->setAccessibleName(QString::fromStdString(name));
    return shown;
}

QPushButton* linkButton(const QString& text, double points, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(Fonts::rounded(points));
    link->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }"
                                       "QPushButton:hover { text-decoration: underline; }")
                            .arg(Chalk::sky().name()));
    return link;
}

// Prominent: tint fill with dark text, 12% lighter on hover, and the tint at 30% opacity with
// dust-coloured text when disabled.
QString buttonStyle(bool prominent, const QColor& tint) {
    if (prominent) {
        return QStringLiteral(
                   "QPushButton { background: %1; color: #101010; border: none; border-radius: 6px;"
                   " padding: 4px 12px; }"
                   "QPushButton:hover { background: %2; }"
                   "QPushButton:disabled { background: %3; color: %4; }")
            .arg(tint.name(), tint.lighter(112).name(), Chalk::withOpacity(tint, 0.3).name(QColor::HexArgb),
                 Chalk::dust().name(QColor::HexArgb));
    }
    // The bordered style ignores `tint`; its fill, border and hover are ink at 8%, 22% and 14%
    // opacity.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 3px 10px; }"
                          "QPushButton:hover { background: %4; }"
                          "QPushButton:disabled { color: %5; }")
        .arg(Chalk::withOpacity(Chalk::ink(), 0.08).name(QColor::HexArgb), Chalk::ink().name(),
             Chalk::withOpacity(Chalk::ink(), 0.22).name(QColor::HexArgb),
             Chalk::withOpacity(Chalk::ink(), 0.14).name(QColor::HexArgb),
             Chalk::dust().name(QColor::HexArgb));
}

QPushButton* button(const QString& text, QWidget* parent, bool prominent, const QColor& tint) {
    auto* pressable = new QPushButton(text, parent);
    pressable->setFont(font(TextStyle::callout, QFont::Medium));
    pressable->setStyleSheet(buttonStyle(prominent, tint));
    pressable->setCursor(Qt::PointingHandCursor);
    return pressable;
}

namespace {

// Track size and gap, shared by `sizeHint` and `paintEvent`, which must agree on where the track
// sits.
constexpr int trackWidth = 30;
constexpr int trackHeight = 17;
constexpr int labelGap = 8;

} // namespace

Switch::Switch(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setFont(Standard::font(TextStyle::callout));
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // Text, gap, track and 2 spare points wide; for example 60 points of text gives 60+8+30+2 =
    // 100. It is at least 21 high, or the font height plus 4 when that is more.
    return {textWidth + labelGap + trackWidth + 2, std::max(trackHeight + 4, fontMetrics().height() + 4)};
}

bool Switch::hitButton(const QPoint& position) const {
    // Every point inside the widget, the label text included, counts as a hit, so a click anywhere
    // toggles it.
    return rect().contains(position);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int textWidth = fontMetrics().horizontalAdvance(text());
    painter.setPen(isEnabled() ? Chalk::ink() : Chalk::dust());
    painter.drawText(QRect(0, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // The track sits right after the text and is centred vertically; at a height of 21 its top is
    // at 2.
    const QRectF track(textWidth + labelGap, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? SystemColors::accent() : Chalk::withOpacity(Chalk::ink(), 0.2));
    painter.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    // The knob is 13 points, inset 2 from the track's edges: on, it sits 2 points from the right
    // end; off, 2 from the left.
    const double knob = trackHeight - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

QPixmap badge(const std::string& symbolName, const QColor& tint, const QColor& fill, int side,
              int symbolPoints, double devicePixelRatio) {
    // Sized in device pixels with the ratio set, so painting below works in points; a 24-point
    // badge at ratio 2 is 48 pixels.
    QPixmap picture(QSize(side, side) * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, side, side));
    // The symbol gets a centred box 1.2 times `symbolPoints`; with side 24 and 12 points, the
    // inset is (24−14.4)/2 = 4.8.
    const double inset = (side - symbolPoints * 1.2) / 2;
    Symbols::paint(painter, QRectF(inset, inset, side - 2 * inset, side - 2 * inset), symbolName, tint);
    return picture;
}

} // namespace kelvara::Standard
