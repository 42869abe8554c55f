#pragma once

#include <QWidget>

namespace kelvara {

struct ScreenContext;

// "Setup & Permissions": the administrator card while protected items wait, then one row per permission.
// Checks the permissions each time it is shown.
class SetupScreen : public QWidget {
    Q_OBJECT
public:
    explicit SetupScreen(const ScreenContext& context, QWidget* parent = nullptr);
};

} // namespace kelvara
