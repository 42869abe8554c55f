#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QTabWidget;
class QVBoxLayout;

namespace kelvara {

class AppModel;
class ScreenFocus;
class Stepper;

// One stepper of the settings: the label around the value, the field, its range and its step.
struct SettingsStepper {
    const char* before;
    const char* after;
    std::int64_t vz::AppConfig::*field;
    std::int64_t min;
    std::int64_t max;
    std::int64_t step;

    QString label(std::int64_t value) const;
};

// The settings window: safety net, per-category disposal, protected paths, thresholds and developer
// folders. Every edit assigns the whole settings record to the model at once, which saves it: one write
// per change, no Save button.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // Asks the user for a file or folder; none when they cancel.
    using Chooser = std::function<std::optional<QString>()>;

    SettingsWindow(AppModel* model, Chooser choose, QWidget* parent = nullptr);

    // The categories with a disposal picker: all but Docker and cloud local copies, in declared order.
    static std::vector<vz::CleanCategory> pickerCategories();
    static const std::vector<SettingsStepper>& safetySteppers();
    static const std::vector<SettingsStepper>& thresholdSteppers();

    QTabWidget* tabs() const { return tabs_; }

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ShownStepper {
        const SettingsStepper* stepper;
        Stepper* control;
    };
    struct PathList {
        std::vector<std::string> vz::AppConfig::*field;
        QVBoxLayout* rows;
        QLineEdit* field_;
        std::vector<std::string> shown;
    };

    QWidget* makeSafetyTab();
    QWidget* makeRulesTab();
    QWidget* makeStepper(const SettingsStepper& stepper);
    QWidget* makePathList(PathList& list, const QString& placeholder);
    void refresh();
    void refreshPathList(PathList& list);
    void edit(const std::function<void(vz::AppConfig&)>& change);

    QPointer<AppModel> model_;
    Chooser choose_;
    QTabWidget* tabs_;
    ScreenFocus* focus_;
    std::vector<ShownStepper> steppers_;
    QCheckBox* everything_;
    std::vector<std::pair<vz::CleanCategory, QComboBox*>> pickers_;
    PathList protected_;
    PathList roots_;
};

// "Settings…" in the window's File menu (the platform's Preferences shortcut) opens the one settings window.
void addSettingsCommand(QMainWindow* window, AppModel* model, SettingsWindow::Chooser choose);

} // namespace kelvara
