#pragma once

class QScrollArea;
class QWidget;

namespace kelvara {

// A frameless scroll area over `content` that lets the board show through.
QScrollArea* boardScrollArea(QWidget* content, QWidget* parent);

} // namespace kelvara
