#include "KelvaraApp/Style/SystemColors.hpp"

namespace kelvara::SystemColors {

QColor blue() {
    return QColor(10, 132, 255);
}
QColor green() {
    return QColor(48, 209, 88);
}
QColor red() {
    return QColor(255, 69, 58);
}
QColor orange() {
    return QColor(255, 159, 10);
}
QColor purple() {
    return QColor(191, 90, 242);
}
QColor teal() {
    return QColor(64, 200, 224);
}

} // namespace kelvara::SystemColors
