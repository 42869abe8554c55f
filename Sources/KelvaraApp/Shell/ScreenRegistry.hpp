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

// What every screen is made with: the shared core, the desktop, and the section it shows. Its area's model
// comes beside it, as the one area model the screen is handed.
struct ScreenContext {
    AppModel& model;
    Workspace& workspace;
    SidebarItem section;
};

// The area model of type `Area` that the core owns, for the registry to hand to a screen of that area;
// `areaModel<AppModel>` is the core itself, for the screens that read no area.
template <class Area>
Area& areaModel(AppModel& core);
template <>
AppModel& areaModel<AppModel>(AppModel& core);
template <>
CleanupModel& areaModel<CleanupModel>(AppModel& core);
template <>
SmartCareModel& areaModel<SmartCareModel>(AppModel& core);
template <>
AppsModel& areaModel<AppsModel>(AppModel& core);
template <>
ProtectionModel& areaModel<ProtectionModel>(AppModel& core);
template <>
AutomationModel& areaModel<AutomationModel>(AppModel& core);
template <>
SetupModel& areaModel<SetupModel>(AppModel& core);
template <>
ShredderModel& areaModel<ShredderModel>(AppModel& core);

using ScreenMaker = std::function<QWidget*(const ScreenContext&)>;
template <class Area>
using AreaScreenMaker = std::function<QWidget*(const ScreenContext&, Area&)>;

// Screens register themselves from their own file, one line per section they show, naming the area model
// they are handed, so adding a screen touches no shared file:
//
//     KELVARA_SCREEN(SidebarItem::shredder, ShredderModel,
//                    [](const ScreenContext& c, ShredderModel& shredder) { return new ShredderScreen(c,
//                    shredder); });
//
// The programs link the widget library whole, so such a file is never dropped by the linker. A later
// registration for the same section replaces the earlier one.
bool registerScreen(SidebarItem section, ScreenMaker maker);
template <class Area>
bool registerScreen(SidebarItem section, AreaScreenMaker<Area> maker) {
    return registerScreen(section, [maker = std::move(maker)](const ScreenContext& context) {
        return maker(context, areaModel<Area>(context.model));
    });
}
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
#define KELVARA_SCREEN(section, Area, ...)                                                                   \
    namespace {                                                                                              \
    const bool KELVARA_SCREEN_JOIN(screenRegistered_,                                                        \
                                   __LINE__) = ::kelvara::registerScreen<Area>(section, __VA_ARGS__);        \
    }
#define KELVARA_WINDOW_COMMAND(command)                                                                      \
    namespace {                                                                                              \
    const bool KELVARA_SCREEN_JOIN(commandRegistered_,                                                       \
                                   __LINE__) = ::kelvara::registerWindowCommand(command);                    \
    }
