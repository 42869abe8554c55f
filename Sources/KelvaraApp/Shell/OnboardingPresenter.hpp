#pragma once

#include <QDialog>

#include <functional>

namespace kelvara {

class AppModel;
class SetupModel;
class Workspace;

// The first-run sheet is a screen-level piece; it registers its maker here so the window can present it
// without knowing it (includes point from the screens to the shell, never back). It is handed the core and
// its own area's model.
using OnboardingMaker =
    std::function<QDialog*(AppModel& model, SetupModel& setup, Workspace& workspace, QWidget* parent)>;
bool registerOnboarding(OnboardingMaker maker);

// Presents the sheet, window-modal over `window`, whenever the model asks for it (also when it already
// does). Closing it in any way clears the model's request; only the sheet's own last button also marks
// onboarding as done. Never two sheets at once.
void presentOnboardingWhenAsked(QWidget* window, AppModel& model, Workspace& workspace);

// The sheet now shown over `window`, if any.
QDialog* onboardingSheet(QWidget* window);

} // namespace kelvara
