/*
 * Gives each non-editable QComboBox an accessible interface named by its accessible name, with its
 * current text as its value. namePickersByWhatTheySet registers pickerFactory with Qt once. Qt
 * then asks the factory for an interface for each object, and the factory builds a NamedPicker
 * only for a QComboBox that is not editable, leaving every other object to Qt. NamedPicker exposes
 * the popup list as its only child and reports expanded or collapsed from whether that list is
 * visible.
 */
#include "KelvaraApp/Style/Widgets/PickerAccessible.hpp"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

namespace kelvara {

namespace {

class NamedPicker : public QAccessibleWidget {
public:
    explicit NamedPicker(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            // An empty accessible name falls back to the current text, so a picker that has no
            // name is announced by its choice.
            return box()->accessibleName().isEmpty() ? box()->currentText() : box()->accessibleName();
        case QAccessible::Value:
            return box()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    // The list it opens, as Qt's own face has it.
    int childCount() const override { return box()->view() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && box()->view() != nullptr ? QAccessible::queryAccessibleInterface(box()->view())
                                                      : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == box()->view() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State shown = QAccessibleWidget::state();
        shown.expandable = true;
        // Expanded only while the popup list exists and is visible; collapsed is always the
        // opposite of expanded.
        shown.expanded = box()->view() != nullptr && box()->view()->isVisible();
        shown.collapsed = !shown.expanded;
        return shown;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            // Both advertised actions open the popup; any other action name does nothing.
            box()->showPopup();
        }
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* pickerFactory(const QString& className, QObject* object) {
    auto* box = qobject_cast<QComboBox*>(object);
    // Every combo box, named or not yet: Qt asks for a widget's face while it is being built, before its
    // owner names it, and keeps the face it got then.
    if (className != QLatin1String("QComboBox") || box == nullptr || box->isEditable()) {
        return nullptr;
    }
    return new NamedPicker(box);
}

} // namespace

void namePickersByWhatTheySet() {
    // The static's initializer runs the lambda only once, so repeated calls never install the
    // factory a second time.
    static const bool installed = [] {
        QAccessible::installFactory(pickerFactory);
        return true;
    }();
    (void)installed;
}

} // namespace kelvara
