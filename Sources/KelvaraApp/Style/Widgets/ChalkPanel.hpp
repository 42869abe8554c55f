#pragma once

#include "KelvaraApp/Style/ChalkPaint.hpp"

#include <QWidget>

namespace kelvara {

// A card drawn in chalk behind whatever its layout holds.
class ChalkPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChalkPanel(ChalkPaint::Panel style, QWidget* parent = nullptr);
    const ChalkPaint::Panel& panelStyle() const { return style_; }
    void setPanelStyle(ChalkPaint::Panel style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChalkPaint::Panel style_;
};

} // namespace kelvara
