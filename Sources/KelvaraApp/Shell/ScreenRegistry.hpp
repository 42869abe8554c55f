#pragma once

#include "KelvaraApp/Model/SidebarItem.hpp"

#include <functional>

class QMainWindow;
class QWidget;

namespace kelvara {

class AppModel;
class AppsModel;
class AutomationModel;
class CleanupModel;
class ProtectionModel;
class SetupModel;
class ShredderModel;
class SmartCareModel;
class Workspace;

// What a screen is made with: the shared core, the area models (a screen takes the one of its area), the
// desktop, and the section it shows.
struct ScreenContext {
    AppModel& model;
    CleanupModel& cleanup;
    SmartCareModel& smartCare;
    AppsModel& apps;
    ProtectionModel& protection;
    AutomationModel& automation;
    SetupModel& setup;
    ShredderModel& shredder;
    Workspace& workspace;
    SidebarItem section;
};

using ScreenMaker = std::function<QWidget*(const ScreenContext&)>;

// Screens register themselves from their own file, one line per section they show, so adding a screen
// touches no shared file:
//
//     KELVARA_SCREEN(SidebarItem::shredder, [](const ScreenContext& c) { return new ShredderScreen(c); });
//
// The programs link the widget library whole, so such a file is never dropped by the linker. A later
// registration for the same section replaces the earlier one.
bool registerScreen(SidebarItem section, ScreenMaker maker);
bool hasScreen(SidebarItem section);

// A new screen for `context.section`: its registered maker, else the section's header alone until its
// screen is built.
QWidget* makeScreen(const ScreenContext& context);

// A command a screen file adds to the main window's menus (the settings window's "Settings…"), registered
// from its own file like a screen and installed by the main window after its own menus.
using WindowCommand = std::function<void(QMainWindow& window, AppModel& model, Workspace& workspace)>;
bool registerWindowCommand(WindowCommand command);
void installWindowCommands(QMainWindow& window, AppModel& model, Workspace& workspace);

} // namespace kelvara

#define KELVARA_SCREEN_JOIN2(a, b) a##b
#define KELVARA_SCREEN_JOIN(a, b) KELVARA_SCREEN_JOIN2(a, b)
#define KELVARA_SCREEN(section, maker)                                                                       \
    namespace {                                                                                              \
    const bool KELVARA_SCREEN_JOIN(screenRegistered_, __LINE__) = ::kelvara::registerScreen(section, maker); \
    }
#define KELVARA_WINDOW_COMMAND(command)                                                                      \
    namespace {                                                                                              \
    const bool KELVARA_SCREEN_JOIN(commandRegistered_,                                                       \
                                   __LINE__) = ::kelvara::registerWindowCommand(command);                    \
    }
