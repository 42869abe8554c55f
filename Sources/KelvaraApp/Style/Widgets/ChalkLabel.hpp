#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace kelvara {

// How a label made by chalkLabel lays out.
struct LabelLook {
    bool wraps = false;
    // A name on one line: cut where this says with an ellipsis when its row is too narrow, whole in its
    // tooltip and accessible name (an `ElidedLabel`), so it never pushes the row's buttons out of sight.
    Qt::TextElideMode elides = Qt::ElideNone;
};

// A plain text in a face and colour; tests and screen readers find it by its text.
QLabel* chalkLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr,
                   LabelLook look = {});
// The font `parent` gives its children (the application's without one), `scale` times as large.
QFont scaledFont(const QWidget* parent, double scale, bool bold = false);
// Sets the colour `widget` draws its text in, through its palette.
void setTextColor(QWidget* widget, const QColor& color);

} // namespace kelvara
