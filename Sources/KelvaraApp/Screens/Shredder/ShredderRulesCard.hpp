#pragma once

// What the Shredder removes on its own, tuned in place: every change is saved at once and, while the
// Shredder is armed and on, restarts its watcher.

#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvara {

class AppModel;
class ShredderModel;

class Workspace;
class ChalkButton;
class FlowRow;
class LinkButton;
class StepperRow;
class ToggleSwitch;

class ShredderRulesCard : public QWidget {
    Q_OBJECT
public:
    ShredderRulesCard(ShredderModel& model, AppModel& core, Workspace& workspace, QWidget* parent = nullptr);

    // The add field's text: the screen's `newExtension`.
    QLineEdit* extensionField() const { return field_; }
    FlowRow* chips() const { return chips_; }

private:
    // One edit: change a copy, publish it, save, and restart the watcher when armed and on.
    void edit(const std::function<void(vz::ShredderSettings&)>& change);
    void submitExtension();
    void addFolder();
    void refresh();
    void refreshChips();
    void refreshBusy();

    ShredderModel& model_;
    AppModel& core_;
    Workspace& workspace_;
    ToggleSwitch* dedupe_;
    StepperRow* installers_;
    StepperRow* trash_;
    StepperRow* screenshots_;
    StepperRow* sizeLimit_;
    ToggleSwitch* quarantine_;
    FlowRow* chips_;
    QLineEdit* field_;
    QPushButton* add_;
    ToggleSwitch* keepNewest_;
    QLabel* keepNewestLabel_;
    StepperRow* settle_;
    QLabel* folders_;
    LinkButton* addFolder_;
    ChalkButton* sweep_;
    std::vector<std::string> shownChips_;
};

} // namespace kelvara
