#pragma once

#include <QWidget>

namespace kelvara {

// The blackboard behind the detail column and the menu-bar panel; children sit on it.
class ChalkBoard : public QWidget {
    Q_OBJECT
public:
    explicit ChalkBoard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvara
