#include "KelvaraApp/Style/Fonts.hpp"

#include <QFontDatabase>
#include <QStringList>

namespace kelvara::Fonts {

namespace {

// Our sizes are in the window's logical pixels; Qt's points are 1/72 inch at 96 logical dpi.
double toQtPoints(double pixels) {
    return pixels * 72.0 / 96.0;
}

QFont family(const QString& name, double points, QFont::Weight weight) {
    QFont font = QFontDatabase::families().contains(name)
                     ? QFont(name)
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(toQtPoints(points));
    font.setWeight(weight);
    return font;
}

} // namespace

QFont rounded(double points, QFont::Weight weight) {
    static const QString name = QStringLiteral("Comfortaa");
    return family(name, points, weight);
}

QFont digits(double points, QFont::Weight weight) {
    // DejaVu Sans draws tabular figures by default; Comfortaa's are proportional.
    static const QString name = QStringLiteral("DejaVu Sans");
    return family(name, points, weight);
}

QFont mono(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(toQtPoints(points));
    return font;
}

QFont tracked(QFont font, double points) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, points);
    return font;
}

} // namespace kelvara::Fonts
