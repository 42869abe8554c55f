#include "KelvaraApp/Style/Widgets/PlainText.hpp"

#include <QTextDocument>
#include <QVariant>
#include <QWidget>

namespace kelvara {

namespace {

// The description this file gave a widget for its tooltip, so a later tooltip replaces it while a
// description of the widget's own is never touched.
constexpr const char* describedByTip = "kelvaraPlainToolTip";

} // namespace

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    const QString tip = plainToolTip(text);
    widget->setToolTip(tip);
    const QVariant ours = widget->property(describedByTip);
    const QString description = widget->accessibleDescription();
    if (!description.isEmpty() && !(ours.isValid() && ours.toString() == description)) {
        return;
    }
    const QString said = tip == text ? QString() : text;
    widget->setAccessibleDescription(said);
    widget->setProperty(describedByTip, said.isEmpty() ? QVariant() : QVariant(said));
}

} // namespace kelvara
