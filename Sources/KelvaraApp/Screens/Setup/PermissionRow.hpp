#pragma once

#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "VoradezEdad/Core/PermissionKind.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kelvara {

class SetupModel;

// One permission: its symbol, title ("REQUIRED" for Full Disk Access), explanation, state pill and the
// button that starts its grant step ("How it works" for administrator access, else "Grant"); a spinner
// while the step runs, nothing once granted. A plain card, edged in green once granted.
class PermissionRow : public Card {
    Q_OBJECT
public:
    PermissionRow(vz::PermissionKind kind, std::function<void()> action, QWidget* parent = nullptr);
    // `existsHere` false: the system has no such permission; the row says so and offers no Grant.
    void setState(vz::PermissionState state, bool busy, bool existsHere = true);
    vz::PermissionKind kind() const { return kind_; }

private:
    vz::PermissionKind kind_;
    vz::PermissionState state_ = vz::PermissionState::unknown;
    QLabel* icon_;
    QLabel* pillIcon_;
    QLabel* pillWord_;
    QWidget* spinner_;
    QPushButton* button_;
};

// The rows of every kind in declaration order, wired to the model's grant steps. `working` is the screen's
// own state: the kind whose step runs (the latest, when several run).
class PermissionRows : public QWidget {
    Q_OBJECT
public:
    PermissionRows(SetupModel& model, QWidget* parent = nullptr);

private:
    void follow();

    SetupModel& model_;
    std::optional<vz::PermissionKind> working_;
    std::vector<PermissionRow*> rows_;
};

} // namespace kelvara
