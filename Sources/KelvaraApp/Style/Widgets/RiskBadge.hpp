#pragma once

#include "KelvaraApp/Style/Widgets/CapsuleBadge.hpp"
#include "VoradezEdad/Core/Models.hpp"

namespace kelvara {

// The capsule badge of an item's risk: "SAFE" in mint, "REVIEW" in lemon, "CAUTION" in coral.
class RiskBadge : public CapsuleBadge {
    Q_OBJECT
public:
    explicit RiskBadge(vz::Risk risk, QWidget* parent = nullptr);
    static QString word(vz::Risk risk);
    static QColor color(vz::Risk risk);
    static CapsuleBadge::Look look(vz::Risk risk);
    // Paints the badge into `bounds` (its size), for delegates.
    static void paint(QPainter& painter, const QRectF& bounds, vz::Risk risk);
    static QSizeF size(vz::Risk risk);
};

} // namespace kelvara
