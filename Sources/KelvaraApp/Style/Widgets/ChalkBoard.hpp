#pragma once

#include <QPixmap>
#include <QWidget>

namespace kelvara {

// The blackboard behind the detail column and the menu-bar panel; children sit on it. The board is drawn
// once per size and kept: a child's repaint then copies the part of it underneath.
class ChalkBoard : public QWidget {
    Q_OBJECT
public:
    explicit ChalkBoard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap drawn_;
};

} // namespace kelvara
