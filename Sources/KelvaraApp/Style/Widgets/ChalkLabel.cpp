/*
 * Builds the app's labels and fonts: chalkLabel makes a plain-text label, an ElidedLabel when the
 * look names an elide mode, then sets its font, wrapping and colour; scaledFont grows or shrinks
 * an inherited font; setTextColor tints text through the palette.
 */
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"

#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"

#include <QApplication>

namespace kelvara {

QLabel* chalkLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                   LabelLook look) {
    QLabel* label = nullptr;
    if (look.elides != Qt::ElideNone) {
        label = new ElidedLabel(text, look.elides, parent);
        // As wide as its words where the row has the room, narrower where it has not.
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    } else {
        label = new QLabel(text, parent);
    }
    label->setFont(font);
    // Plain text, so a name holding markup shows as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(look.wraps);
    setTextColor(label, color);
    return label;
}

QFont scaledFont(const QWidget* parent, double scale, bool bold) {
    QFont font = parent != nullptr ? parent->font() : QApplication::font();
    // Scales the inherited size, e.g. 13 pt at 1.5 gives 19.5 pt.
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace kelvara
