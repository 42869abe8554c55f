#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;

namespace kelvara {

// One result of a Smart Care run: symbol, title, a large figure, a detail line and a trailing action, in a
// solid chalk outline that lifts under the pointer. A click outside the action opens the section the card
// summarises; the hint names it, as the tooltip and, while hovered, beside the action.
//
// Widgets cannot turn their children, so the lift is painted: the panel and its one soft shadow are drawn
// scaled and turned, while the texts and the action stay upright in place.
class ResultCard : public QWidget {
    Q_OBJECT
public:
    ResultCard(std::string icon, QColor tint, QString title, QString value, QString detail, QString hint,
               std::function<void()> open, QWidget* action, QWidget* parent = nullptr);

    bool isHovering() const { return hovering_; }
    QColor tint() const { return tint_; }
    QLabel* hintLabel() const { return hint_; }
    void setHovering(bool hovering);

    static constexpr int minimumCardHeight = 172;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor tint_;
    QString title_;
    std::function<void()> open_;
    QLabel* hint_;
    QWidget* chevron_;
    bool hovering_ = false;
};

} // namespace kelvara
