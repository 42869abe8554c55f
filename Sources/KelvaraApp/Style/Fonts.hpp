#pragma once

#include <QFont>

namespace kelvara::Fonts {

// The rounded face of every chalk text: Comfortaa when installed, else the default sans, at `points`.
QFont rounded(double points, QFont::Weight weight = QFont::Normal);
// A face whose digits all have one width, so counts and sizes do not jitter as they change.
QFont digits(double points, QFont::Weight weight = QFont::Normal);
// The system's monospaced face (paths in the scan ticker).
QFont mono(double points);
// Letter spacing (tracking) in points.
QFont tracked(QFont font, double points);

} // namespace kelvara::Fonts
