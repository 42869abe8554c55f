/*
 * Tags row widgets with a key kept as a dynamic property, and finds the key of the row around any
 * widget by walking up its parents.
 */
#include "KelvaraApp/Style/Widgets/RowKey.hpp"

#include <QVariant>
#include <QWidget>

namespace kelvara {

namespace {

// The property a row widget carries: its item's key.
constexpr const char* rowKeyProperty = "kelvaraRowKey";

} // namespace

void setRowKey(QWidget* row, const QString& key) {
    row->setProperty(rowKeyProperty, key);
}

bool isKeyedRow(const QWidget* widget) {
    return widget != nullptr && widget->property(rowKeyProperty).isValid();
}

QWidget* keyedRowOf(const QWidget* widget) {
    // The walk stops at the first window widget without testing it, so a window itself is never
    // taken as a row.
    for (const QWidget* at = widget; at != nullptr && !at->isWindow(); at = at->parentWidget()) {
        if (isKeyedRow(at)) {
            return const_cast<QWidget*>(at);
        }
    }
    return nullptr;
}

QString rowKeyOf(const QWidget* widget) {
    const QWidget* row = keyedRowOf(widget);
    return row != nullptr ? row->property(rowKeyProperty).toString() : QString();
}

} // namespace kelvara
