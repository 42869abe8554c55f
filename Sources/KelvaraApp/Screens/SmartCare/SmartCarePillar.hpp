#pragma once

#include "KelvaraApp/Style/Widgets/HoverCard.hpp"

#include <functional>
#include <string>

namespace kelvara {

// One tile of what the app covers, shown before the first Smart Care run: symbol, title and a short text
// on a card in a dashed chalk outline of the title's colour (`HoverCard`); a click opens the section it
// describes.
class Pillar : public HoverCard {
    Q_OBJECT
public:
    Pillar(bool tight, std::string icon, QString title, QString text, std::function<void()> open,
           QWidget* parent = nullptr);
};

} // namespace kelvara
