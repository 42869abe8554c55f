#pragma once

#include "KelvaraApp/Style/Widgets/HoverCard.hpp"

#include <QColor>

#include <functional>
#include <string>

class QLabel;

namespace kelvara {

// One result of a Smart Care run: symbol, title, a large figure, a detail line and a trailing action, on a
// solid chalk card that lifts under the pointer (`HoverCard`). A click outside the action opens the section
// the card summarises; the hint names it, as the tooltip and, while hovered, beside the action, and the
// chevron brightens.
class ResultCard : public HoverCard {
    Q_OBJECT
public:
    ResultCard(std::string icon, QColor tint, QString title, QString value, QString detail, QString hint,
               std::function<void()> open, QWidget* action, QWidget* parent = nullptr);

    QColor tint() const { return look().panel.tint; }
    QLabel* hintLabel() const { return hint_; }

    static constexpr int minimumCardHeight = 172;

private:
    void followHover(bool hovering);

    QLabel* hint_ = nullptr;
    QLabel* chevron_ = nullptr;
};

} // namespace kelvara
