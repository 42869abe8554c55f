#include "KelvaraApp/Shell/MoreBelowHint.hpp"

#include "KelvaraApp/Shell/Sidebar.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Symbols.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kelvara {

namespace {

constexpr double arrowGlyph = 15;
constexpr double depth = 4; // pixels at the bottom of the bob

// 1.1 s down, 1.1 s back up, eased like a sine at both ends.
double smoothDrop(double phase) {
    return depth / 2 * (1 - std::cos(2 * std::numbers::pi * phase));
}

// The moments within a bob (in milliseconds, ascending) at which the stepped drop changes: where the
// smooth drop crosses the middle between two steps, on the way down and on the way back up.
std::vector<double> stepMoments(int stepsPerPixel) {
    const int crossings = static_cast<int>(depth) * stepsPerPixel;
    std::vector<double> at(static_cast<std::size_t>(2 * crossings));
    for (int i = 0; i < crossings; ++i) {
        const double crossing = (i + 0.5) / stepsPerPixel;
        const double phase = std::acos(1 - 2 * crossing / depth) / (2 * std::numbers::pi);
        at[static_cast<std::size_t>(i)] = phase * MoreBelowHint::period;
        at[static_cast<std::size_t>(2 * crossings - 1 - i)] = (1 - phase) * MoreBelowHint::period;
    }
    return at;
}

} // namespace

MoreBelowHint::MoreBelowHint(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It paints the sidebar's background under its fade itself, so a step repaints nothing behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(minimumStrip);
    bob_.setSingleShot(true);
    bob_.setTimerType(Qt::PreciseTimer);
    connect(&bob_, &QTimer::timeout, this, &MoreBelowHint::step);
}

double MoreBelowHint::dropAt(qint64 ms, int stepsPerPixel) {
    const double phase = static_cast<double>(ms % period) / period;
    return std::round(smoothDrop(phase) * stepsPerPixel) / stepsPerPixel;
}

int MoreBelowHint::untilNextStep(qint64 ms, int stepsPerPixel) {
    const double into = static_cast<double>(ms % period);
    const std::vector<double> moments = stepMoments(stepsPerPixel);
    const auto next = std::upper_bound(moments.begin(), moments.end(), into);
    const double due = next != moments.end() ? *next : period + moments.front();
    return std::max(1, static_cast<int>(std::ceil(due - into)));
}

int MoreBelowHint::stepsPerPixel() const {
    // A logical half pixel on a standard screen is no device pixel: the chevron would not move.
    return std::max(1, static_cast<int>(std::lround(devicePixelRatioF())));
}

void MoreBelowHint::step() {
    const qint64 now = since_.elapsed();
    const double drop = dropAt(now, stepsPerPixel());
    if (drop != drop_) {
        drop_ = drop;
        update(chevronArea());
    }
    bob_.start(untilNextStep(now, stepsPerPixel()));
}

QRect MoreBelowHint::chevronArea() const {
    // The chevron's box at its highest and lowest, whole pixels.
    const int left = static_cast<int>(std::floor((width() - arrowGlyph * 1.4) / 2)) - 1;
    const int top = static_cast<int>(std::floor(height() - arrowGlyph - 2 - 4)) - 1;
    return {left, top, static_cast<int>(std::ceil(arrowGlyph * 1.4)) + 2,
            static_cast<int>(arrowGlyph) + 4 + 2};
}

void MoreBelowHint::showEvent(QShowEvent*) {
    if (Motion::enabled() && !bob_.isActive()) {
        since_.start();
        drop_ = 0;
        bob_.start(untilNextStep(0, stepsPerPixel()));
    }
}

void MoreBelowHint::hideEvent(QHideEvent*) {
    bob_.stop();
    drop_ = 0;
}

void MoreBelowHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Sidebar::paintBackground(painter, rect());
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0, Chalk::withOpacity(Chalk::boardDeep(), 0));
    fade.setColorAt(1, Chalk::withOpacity(Chalk::boardDeep(), 0.92));
    painter.fillRect(rect(), fade);
    const double ratio = devicePixelRatioF();
    if (chevron_.isNull() || chevron_.devicePixelRatio() != ratio) {
        chevron_ = QPixmap(QSize(static_cast<int>(std::ceil(arrowGlyph * 1.4 * ratio)),
                                 static_cast<int>(arrowGlyph * ratio)));
        chevron_.setDevicePixelRatio(ratio);
        chevron_.fill(Qt::transparent);
        QPainter drawing(&chevron_);
        drawing.setRenderHint(QPainter::Antialiasing, true);
        Symbols::paint(drawing, QRectF(0, 0, arrowGlyph * 1.4, arrowGlyph), "chevron.compact.down",
                       Chalk::withOpacity(Chalk::dust(), 0.75));
    }
    painter.drawPixmap(QPointF((width() - arrowGlyph * 1.4) / 2, height() - arrowGlyph - 2 + drop_ - 4),
                       chevron_);
}

} // namespace kelvara
