/*
 * Builds the toolbar chip that opens the Shredder section through the model, on a click or on a
 * window-wide shortcut. keys() feeds both the shortcut and helpText(), so the tooltip names
 * exactly the keys that are bound.
 */
#include "KelvaraApp/Shell/ShredderShortcut.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Style/Chalk.hpp"

#include <QShortcut>

namespace kelvara {

ShredderShortcut::ShredderShortcut(AppModel& model, QWidget* parent)
    : ChalkButton(QStringLiteral("Shredder"), "scissors", Chalk::mint(), false, parent, Size::compact) {
    setAccessibleName(QStringLiteral("Open the Shredder"));
    setToolTip(helpText());
    // Tab focus only: a click opens the Shredder without taking the focus from the control that
    // had it.
    setFocusPolicy(Qt::TabFocus);
    // The model is the connection's context, so the call stops when the model is destroyed; the
    // lambda holds it by reference.
    connect(this, &QAbstractButton::clicked, &model, [&model] { model.open(SidebarItem::shredder); });
    // Window-wide, so the keys work whichever control has the focus.
    auto* shortcut = new QShortcut(keys(), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, &model, [&model] { model.open(SidebarItem::shredder); });
}

QKeySequence ShredderShortcut::keys() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
}

QString ShredderShortcut::helpText() {
    // NativeText writes the keys as the platform spells them.
    return QStringLiteral("The Shredder — erase a file for good (%1)")
        .arg(keys().toString(QKeySequence::NativeText));
}

} // namespace kelvara
