#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara {

// The navigation key of the app: one case per screen of the main window, in sidebar order.
enum class SidebarItem {
    smartCare,
    systemJunk,
    developer,
    personal,
    clutter,
    cloud,
    security,
    performance,
    maintenance,
    uninstaller,
    updater,
    shredder,
    insights,
    schedules,
    quarantine,
    permissions,
    legal,
};

inline constexpr std::array allSidebarItems{
    SidebarItem::smartCare,   SidebarItem::systemJunk,  SidebarItem::developer,  SidebarItem::personal,
    SidebarItem::clutter,     SidebarItem::cloud,       SidebarItem::security,   SidebarItem::performance,
    SidebarItem::maintenance, SidebarItem::uninstaller, SidebarItem::updater,    SidebarItem::shredder,
    SidebarItem::insights,    SidebarItem::schedules,   SidebarItem::quarantine, SidebarItem::permissions,
    SidebarItem::legal,
};

// The case name, "systemJunk"; also the item's id and a stable drawing seed.
std::string rawValue(SidebarItem item);
// Exact and case-sensitive: "SmartCare" is no item.
std::optional<SidebarItem> sidebarItemFromRaw(std::string_view text);
// "System Junk".
std::string title(SidebarItem item);
// The symbol name, "trash.circle".
std::string icon(SidebarItem item);
// The cleanup categories behind a section, in category order; empty for the other sections.
std::vector<vz::CleanCategory> categories(SidebarItem item);
// The five sections with cleanup categories.
bool isCleanupSection(SidebarItem item);

// One group of the sidebar under its header ("" for the first, which has none).
struct SidebarSection {
    std::string header;
    std::vector<SidebarItem> items;
    bool operator==(const SidebarSection&) const = default;
};
// The sidebar's groups in order; reading them in order gives every case once, in declaration order.
const std::vector<SidebarSection>& sidebarSections();

} // namespace kelvara
