#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <QWidget>

namespace kelvara {

// The capsule badge of an item's risk: "SAFE" in mint, "REVIEW" in lemon, "CAUTION" in coral.
class RiskBadge : public QWidget {
    Q_OBJECT
public:
    explicit RiskBadge(vz::Risk risk, QWidget* parent = nullptr);
    static QString word(vz::Risk risk);
    static QColor color(vz::Risk risk);
    QSize sizeHint() const override;
    // Paints the badge into `bounds` (its size hint), for delegates.
    static void paint(QPainter& painter, const QRectF& bounds, vz::Risk risk);
    static QSizeF size(vz::Risk risk);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    vz::Risk risk_;
};

} // namespace kelvara
