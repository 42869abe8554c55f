/*
 * Maps a risk level to a capsule badge: its label upper-cased as the word, one chalk colour per
 * level, and one shared font, opacities and margins. The widget, size and paint all build from the
 * same word and look, so a badge painted by a delegate matches the widget.
 */
#include "KelvaraApp/Style/Widgets/RiskBadge.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"

namespace kelvara {

QString RiskBadge::word(vz::Risk risk) {
    return QString::fromStdString(vz::label(risk)).toUpper();
}

QColor RiskBadge::color(vz::Risk risk) {
    switch (risk) {
    case vz::Risk::safe:
        return Chalk::mint();
    case vz::Risk::review:
        return Chalk::lemon();
    case vz::Risk::caution:
        return Chalk::coral();
    }
    // Reached only for a value outside the three listed levels, which is drawn in ink.
    return Chalk::ink();
}

CapsuleBadge::Look RiskBadge::look(vz::Risk risk) {
    return {color(risk), Fonts::tracked(Fonts::rounded(8.5, QFont::Bold), 0.7), 0.16, 0.55,
            QMargins(7, 2, 7, 3)};
}

RiskBadge::RiskBadge(vz::Risk risk, QWidget* parent) : CapsuleBadge(word(risk), look(risk), parent) {
    setFixedSize(sizeHint());
}

QSizeF RiskBadge::size(vz::Risk risk) {
    return CapsuleBadge::size(word(risk), look(risk));
}

void RiskBadge::paint(QPainter& painter, const QRectF& bounds, vz::Risk risk) {
    CapsuleBadge::paint(painter, bounds, word(risk), look(risk));
}

} // namespace kelvara
