#pragma once

#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"

#include <QKeySequence>

namespace kelvara {

class AppModel;

// The toolbar's mint "Shredder" chip (a compact chalk button): opens the Shredder, also by Ctrl+Shift+K from
// anywhere in the window.
class ShredderShortcut : public ChalkButton {
    Q_OBJECT
public:
    explicit ShredderShortcut(AppModel& model, QWidget* parent = nullptr);
    static QKeySequence keys();
    // "The Shredder — erase a file for good (Ctrl+Shift+K)", the keys as this desktop writes them.
    static QString helpText();
};

} // namespace kelvara
