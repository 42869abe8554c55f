/*
 * Keeps two process-wide tables that screen files fill through the header's macros: a maker per
 * sidebar section and a list of main-window commands. Both live in function-local statics, built
 * on first use, so a registration run during another file's static initialization finds its table
 * ready. makeScreen looks a section up in the maker table and falls back to a header-only
 * placeholder. The areaModel specializations map each area type to the core's accessor for it,
 * which the templated registerScreen uses to hand each screen its model.
 */
#include "KelvaraApp/Shell/ScreenRegistry.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"

#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <vector>

namespace kelvara {

namespace {

// Keyed by section, so registering a section again overwrites its maker rather than adding a
// second one.
std::map<SidebarItem, ScreenMaker>& registry() {
    static std::map<SidebarItem, ScreenMaker> makers;
    return makers;
}

std::vector<WindowCommand>& commands() {
    static std::vector<WindowCommand> list;
    return list;
}

// The widget is made with no parent, so the caller owns it, as it owns what a registered maker
// returns.
QWidget* placeholder(SidebarItem section) {
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageHeader(QString::fromStdString(title(section)), QString(), icon(section)));
    column->addStretch(1);
    // The object name tells a placeholder apart from a built screen, one per section.
    screen->setObjectName(QStringLiteral("placeholder-") + QString::fromStdString(rawValue(section)));
    return screen;
}

} // namespace

// Each specialization forwards to the core's accessor; the one for AppModel returns the core
// itself.
template <>
AppModel& areaModel<AppModel>(AppModel& core) {
    return core;
}
template <>
CleanupModel& areaModel<CleanupModel>(AppModel& core) {
    return core.cleanupModel();
}
template <>
SmartCareModel& areaModel<SmartCareModel>(AppModel& core) {
    return core.smartCareModel();
}
template <>
AppsModel& areaModel<AppsModel>(AppModel& core) {
    return core.appsModel();
}
template <>
ProtectionModel& areaModel<ProtectionModel>(AppModel& core) {
    return core.protectionModel();
}
template <>
AutomationModel& areaModel<AutomationModel>(AppModel& core) {
    return core.automationModel();
}
template <>
SetupModel& areaModel<SetupModel>(AppModel& core) {
    return core.setupModel();
}
template <>
ShredderModel& areaModel<ShredderModel>(AppModel& core) {
    return core.shredderModel();
}

bool registerScreen(SidebarItem section, ScreenMaker maker) {
    registry()[section] = std::move(maker);
    // Always true, so the header's macros can use the call to initialize a namespace-scope const
    // bool.
    return true;
}

bool hasScreen(SidebarItem section) {
    return registry().contains(section);
}

QWidget* makeScreen(const ScreenContext& context) {
    const auto found = registry().find(context.section);
    // An empty std::function counts as no maker, and a maker that returns null also falls back to
    // the placeholder.
    if (found != registry().end() && found->second) {
        if (QWidget* screen = found->second(context)) {
            return screen;
        }
    }
    return placeholder(context.section);
}

bool registerWindowCommand(WindowCommand command) {
    commands().push_back(std::move(command));
    return true;
}

void installWindowCommands(QMainWindow& window, AppModel& model, Workspace& workspace) {
    // Runs the commands in the order they were registered, each with the same window, model and
    // desktop.
    for (const auto& command : commands()) {
        command(window, model, workspace);
    }
}

} // namespace kelvara
