#include "KelvaraApp/Shell/ScreenRegistry.hpp"

#include "KelvaraApp/Style/Widgets/PageHeader.hpp"

#include <QVBoxLayout>
#include <QWidget>

#include <map>

namespace kelvara {

namespace {

std::map<SidebarItem, ScreenMaker>& registry() {
    static std::map<SidebarItem, ScreenMaker> makers;
    return makers;
}

QWidget* placeholder(SidebarItem section) {
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageHeader(QString::fromStdString(title(section)), QString(), icon(section)));
    column->addStretch(1);
    screen->setObjectName(QStringLiteral("placeholder-") + QString::fromStdString(rawValue(section)));
    return screen;
}

} // namespace

bool registerScreen(SidebarItem section, ScreenMaker maker) {
    registry()[section] = std::move(maker);
    return true;
}

bool hasScreen(SidebarItem section) {
    return registry().contains(section);
}

QWidget* makeScreen(const ScreenContext& context) {
    const auto found = registry().find(context.section);
    if (found != registry().end() && found->second) {
        if (QWidget* screen = found->second(context)) {
            return screen;
        }
    }
    return placeholder(context.section);
}

} // namespace kelvara
