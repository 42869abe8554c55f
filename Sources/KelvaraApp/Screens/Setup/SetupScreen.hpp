#pragma once

#include <QWidget>

namespace kelvara {

class SetupModel;
struct ScreenContext;

// "Setup & Permissions": the administrator card while protected items wait, then one row per permission.
// Checks the permissions each time it is shown.
class SetupScreen : public QWidget {
    Q_OBJECT
public:
    SetupScreen(const ScreenContext& context, SetupModel& setup, QWidget* parent = nullptr);
};

} // namespace kelvara
