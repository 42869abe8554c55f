#pragma once

#include "KelvaraApp/Style/ChalkPaint.hpp"

#include <QColor>
#include <QFrame>

#include <optional>

class QVBoxLayout;

namespace kelvara {

// A card behind whatever its layout holds: drawn in chalk in a panel style, or (the automation, protection
// and setup screens) a plain rounded rectangle of `radius` with a faint fill, and an edge where one is set.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(ChalkPaint::Panel style, QWidget* parent = nullptr);
    explicit Card(double radius, QWidget* parent = nullptr);
    Card(double radius, QColor fill, QWidget* parent = nullptr);

    // Fills `host` with one chalk card and returns the card's column, with the given inner margin and
    // spacing.
    static QVBoxLayout* fill(QWidget* host, const ChalkPaint::Panel& style, int margin, int spacing);

    // The chalk style; none for a plain card.
    const std::optional<ChalkPaint::Panel>& panelStyle() const { return style_; }
    void setPanelStyle(ChalkPaint::Panel style);
    // The plain card's edge, one point wide; none when invalid.
    void setEdge(QColor edge);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<ChalkPaint::Panel> style_;
    double radius_ = 0;
    QColor fill_;
    QColor edge_;
};

} // namespace kelvara
