/*
 * Draws a panel for the home volume: its name and free space on one row, a bar of the used share
 * coloured by how little is free, and, when a forecast gives days until full, a line about it.
 * reading and forecastLine are static functions that turn model values into texts and colours.
 * paint is static and draws from the values it is given, and heightFor computes the same stacking
 * that paint uses. refresh runs on space and forecast changes: it hides the gauge when there is no
 * reading, builds the accessible name from the same texts and asks for new geometry.
 */
#include "KelvaraApp/Shell/DiskGauge.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBar.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// These are pixel sizes shared by heightFor and paint; changing one without the other makes the
// panel clip or leave a gap.
constexpr double gaugePadding = 10, gaugeSpacing = 7, gaugeBarHeight = 7;

QFont nameFont() {
    return Fonts::rounded(11, QFont::Bold);
}
QFont freeFont() {
    return Fonts::rounded(11);
}
QFont forecastFont() {
    return Fonts::rounded(9.5);
}

// The rounded face's tilde is a flat stroke that reads as a minus at this size ("Full in -33 days"):
// each "~" is drawn in the digits' face, whose tilde is plainly wavy, and the rest in the rounded one.
void drawWithClearTildes(QPainter& painter, const QRectF& rect, const QString& text) {
    QFont tildeFont = Fonts::digits(10.5);
    double x = rect.left();
    // Splitting "Full in ~12 days" on '~' gives "Full in " and "12 days"; a tilde is drawn before
    // every piece after the first.
    const QStringList pieces = text.split(QLatin1Char('~'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            painter.setFont(tildeFont);
            const double advance = QFontMetricsF(tildeFont).horizontalAdvance(QLatin1Char('~'));
            painter.drawText(QRectF(x, rect.top(), advance, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("~"));
            x += advance;
        }
        painter.setFont(forecastFont());
        const QFontMetricsF metrics(forecastFont());
        // Each piece is elided to the width left; the clamp to 0 keeps the width from going
        // negative once earlier pieces fill the row.
        const QString shown = metrics.elidedText(pieces[i], Qt::ElideRight, std::max(0.0, rect.right() - x));
        painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += metrics.horizontalAdvance(shown);
    }
}

} // namespace

DiskGauge::DiskGauge(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Height-for-width makes the layout ask heightForWidth, whose answer grows when a forecast
    // line appears.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&model_, &AppModel::spaceChanged, this, &DiskGauge::refresh);
    connect(&model_, &AppModel::forecastChanged, this, &DiskGauge::refresh);
    refresh();
}

DiskGauge::Reading DiskGauge::reading(const vz::FS::VolumeSpace& space) {
    Reading out;
    out.freeText = QString::fromStdString(vz::ByteFormat::string(space.free)) + QStringLiteral(" free");
    // A zero or negative total gives an empty mint bar and avoids dividing by it.
    if (space.total < 1) {
        out.usedFraction = 0;
        out.color = Chalk::mint();
        return out;
    }
    // With 15 GB free of 100 GB, freeShare is 0.15, so the bar fills to 0.85 in lemon; under 0.1
    // free it is coral, and from 0.2 free up it is mint.
    const double freeShare = static_cast<double>(space.free) / static_cast<double>(space.total);
    out.usedFraction = 1 - freeShare;
    out.color = freeShare < 0.1 ? Chalk::coral() : freeShare < 0.2 ? Chalk::lemon() : Chalk::mint();
    return out;
}

std::optional<DiskGauge::ForecastLine>
DiskGauge::forecastLine(const std::optional<vz::SpaceForecast>& forecast) {
    // With no forecast or no day count there is no line, and heightFor leaves out that row.
    if (!forecast || !forecast->daysUntilFull) {
        return std::nullopt;
    }
    const double days = *forecast->daysUntilFull;
    ForecastLine line;
    if (days >= 365) {
        line.text = QStringLiteral("Plenty of runway");
    } else {
        // Non-finite days show as 0, and the rest are truncated, so 13.9 reads "~13 days" and
        // -33.5 reads "~-33 days".
        const double whole = std::isfinite(days) ? std::trunc(days) : 0;
        line.text = QStringLiteral("Full in ~%1 days at this pace").arg(static_cast<qint64>(whole));
    }
    // Anything under 14 days, negative counts included, is coral; "Plenty of runway" always gets
    // the dimmed dust colour.
    line.color = days < 14 ? Chalk::coral() : Chalk::withOpacity(Chalk::dust(), 0.8);
    return line;
}

QString DiskGauge::volumeName() {
#ifdef __APPLE__
    return QStringLiteral("Macintosh HD");
#else
    // The reading is the home folder's volume; this system gives it no name a person would know.
    return QStringLiteral("Home volume");
#endif
}

void DiskGauge::refresh() {
    // With no reading the gauge hides itself, and paint would draw nothing anyway.
    setVisible(model_.space().has_value());
    if (const auto& space = model_.space()) {
        const Reading r = reading(*space);
        QString name = volumeName() + QStringLiteral(", ") + r.freeText;
        if (const auto line = forecastLine(model_.forecast())) {
            name += QStringLiteral(", ") + line->text;
        }
        setAccessibleName(name);
    }
    // The forecast line appearing or going changes the height, so the layout must be told as well
    // as the widget repainted.
    updateGeometry();
    update();
}

int DiskGauge::heightFor(const std::optional<vz::SpaceForecast>& forecast) {
    double height = gaugePadding * 2 + QFontMetricsF(nameFont()).height() + gaugeSpacing + gaugeBarHeight;
    if (forecastLine(forecast)) {
        height += gaugeSpacing + QFontMetricsF(forecastFont()).height();
    }
    return static_cast<int>(std::ceil(height));
}

// The height depends only on whether a forecast line shows; the width is ignored.
int DiskGauge::heightForWidth(int) const {
    return heightFor(model_.forecast());
}

QSize DiskGauge::sizeHint() const {
    return QSize(200, heightForWidth(200));
}

void DiskGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), model_.space(), model_.forecast());
}

void DiskGauge::paint(QPainter& painter, const QRectF& bounds,
                      const std::optional<vz::FS::VolumeSpace>& space,
                      const std::optional<vz::SpaceForecast>& forecast) {
    if (!space) {
        return;
    }
    // save and restore leave the caller's painter as it was, since paint can be called with any
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    ChalkPaint::panel(painter, bounds, {Chalk::mint(), "disk", 12, true, false, 1.1});

    const Reading r = reading(*space);
    const QRectF content = bounds.adjusted(gaugePadding, gaugePadding, -gaugePadding, -gaugePadding);
    const double rowHeight = QFontMetricsF(nameFont()).height();
    painter.setFont(nameFont());
    painter.setPen(Chalk::ink());
    painter.drawText(QRectF(content.left(), content.top(), content.width(), rowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, volumeName());
    painter.setFont(freeFont());
    painter.setPen(Chalk::dust());
    // The free-space text shares the name's row rectangle and is aligned right, so a long name and
    // the free text can overlap.
    painter.drawText(QRectF(content.left(), content.top(), content.width(), rowHeight),
                     Qt::AlignRight | Qt::AlignVCenter, r.freeText);

    // Rows stack downwards in the same order and spacing that heightFor adds up.
    double y = content.top() + rowHeight + gaugeSpacing;
    ChalkBar::paint(painter, QRectF(content.left(), y, content.width(), gaugeBarHeight), r.usedFraction,
                    r.color);
    y += gaugeBarHeight + gaugeSpacing;

    if (const auto line = forecastLine(forecast)) {
        painter.setPen(line->color);
        drawWithClearTildes(
            painter, QRectF(content.left(), y, content.width(), QFontMetricsF(forecastFont()).height()),
            line->text);
    }
    painter.restore();
}

} // namespace kelvara
