#pragma once

#include <QScrollArea>

namespace kelvara {

// A scroll area for chalk screens: no frame, the board showing through, and no scroll bars (the content
// still scrolls by wheel, trackpad and keys), as the chalk screens hide their scrollers.
QScrollArea* chalkScrollArea(QWidget* content, QWidget* parent = nullptr);

} // namespace kelvara
