#pragma once

// What the Shredder removes on its own, tuned in place: every change is saved at once and, while the
// Shredder is armed and on, restarts its watcher.

#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QPushButton;

namespace kelvara {

class AppModel;
class ShredderModel;

class Workspace;
class ChalkButton;
class FlowRow;
class LinkButton;
class Stepper;
class Switch;

class ShredderRulesCard : public QWidget {
    Q_OBJECT
public:
    ShredderRulesCard(ShredderModel& model, AppModel& core, Workspace& workspace, QWidget* parent = nullptr);

    // The add field's text: the screen's `newExtension`.
    QLineEdit* extensionField() const { return field_; }
    FlowRow* chips() const { return chips_; }

private:
    // The card's parts: the rules with their switches and steppers, the skip list with its add row and the
    // settle time, and the watched folders with the sweep.
    void makeRules(QWidget* panel, QVBoxLayout* column);
    QVBoxLayout* makeSkipList(QWidget* panel);
    QHBoxLayout* makeAddRow(QWidget* panel);
    QHBoxLayout* makeFolderRow(QWidget* panel);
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
    Switch* dedupe_;
    Stepper* installers_;
    Stepper* trash_;
    Stepper* screenshots_;
    Stepper* sizeLimit_;
    Switch* quarantine_;
    FlowRow* chips_;
    QLineEdit* field_;
    QPushButton* add_;
    Switch* keepNewest_;
    QLabel* keepNewestLabel_;
    Stepper* settle_;
    QLabel* folders_;
    LinkButton* addFolder_;
    ChalkButton* sweep_;
    std::vector<std::string> shownChips_;
};

} // namespace kelvara
