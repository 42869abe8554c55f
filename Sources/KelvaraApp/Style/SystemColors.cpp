/*
 * Fixed RGB values for the app's signal colours. secondary borrows the chalk dust colour, and fill
 * scales the opacity of a grey.
 */
#include "KelvaraApp/Style/SystemColors.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

namespace kelvara::SystemColors {

QColor orange() {
    return QColor(255, 159, 10);
}

QColor green() {
    return QColor(48, 209, 88);
}

QColor red() {
    return QColor(255, 69, 58);
}

QColor yellow() {
    return QColor(255, 214, 10);
}

QColor accent() {
    return QColor(10, 132, 255);
}

QColor blue() {
    return accent();
}

QColor purple() {
    return QColor(191, 90, 242);
}

QColor teal() {
    return QColor(64, 200, 224);
}

QColor secondary() {
    return Chalk::dust();
}

QColor fill(double opacity) {
    // Linear in opacity: 0.5 maps to 0.18 and 1 maps to 0.36 before being passed to
    // Chalk::withOpacity.
    return Chalk::withOpacity(QColor(118, 118, 128), 0.18 * opacity / 0.5);
}

} // namespace kelvara::SystemColors
