/*
 * Gives each sidebar item its raw name, title and symbol from one table, maps raw text back to an
 * item, and ties each cleanup section to its categories. `texts` is the single switch that
 * `rawValue`, `title`, `icon` and `sidebarItemFromRaw` all read, so a new case needs one new row
 * there and nowhere else. `categories` takes the System Junk, Large & Personal and Developer
 * groups as runs by position in `vz::allCleanCategories()` and names the clutter and cloud
 * categories directly. `isCleanupSection` is true exactly when that list is non-empty.
 * `sidebarSections` builds the grouped sidebar once, on its first call, and returns the same
 * static vector after that.
 */
#include "KelvaraApp/Model/SidebarItem.hpp"

namespace kelvara {

namespace {

// Three pointers to string literals, so returning one by value copies only the pointers and never
// a string.
struct Texts {
    const char* raw;
    const char* title;
    const char* icon;
};

Texts texts(SidebarItem item) {
    switch (item) {
    case SidebarItem::smartCare:
        return {"smartCare", "Smart Care", "sparkles"};
    case SidebarItem::systemJunk:
        return {"systemJunk", "System Junk", "trash.circle"};
    case SidebarItem::developer:
        return {"developer", "Developer Junk", "hammer.circle"};
    case SidebarItem::personal:
        return {"personal", "Large & Personal", "externaldrive"};
    case SidebarItem::clutter:
        return {"clutter", "Duplicates & Photos", "doc.on.doc"};
    case SidebarItem::cloud:
        return {"cloud", "Cloud Offload", "icloud.and.arrow.up"};
    case SidebarItem::security:
        return {"security", "Protection", "shield.lefthalf.filled"};
    case SidebarItem::performance:
        return {"performance", "Performance", "speedometer"};
    case SidebarItem::maintenance:
        return {"maintenance", "Maintenance", "wrench.and.screwdriver"};
    case SidebarItem::uninstaller:
        return {"uninstaller", "Uninstaller", "xmark.app"};
    case SidebarItem::updater:
        return {"updater", "Updater", "arrow.triangle.2.circlepath"};
    case SidebarItem::shredder:
        return {"shredder", "The Shredder", "scissors"};
    case SidebarItem::insights:
        return {"insights", "Space Insights", "chart.line.uptrend.xyaxis"};
    case SidebarItem::schedules:
        return {"schedules", "Schedules", "calendar.badge.clock"};
    case SidebarItem::quarantine:
        return {"quarantine", "Undo & History", "arrow.uturn.backward.circle"};
    case SidebarItem::permissions:
        return {"permissions", "Setup", "checkmark.shield"};
    case SidebarItem::legal:
        return {"legal", "Terms & Privacy", "doc.text"};
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // every text then comes back empty.
    return {"", "", ""};
}

// A run of categories by position in the category order, so a category added to a group's run joins
// its section without a second list to keep in step.
std::vector<vz::CleanCategory> categoryRun(std::size_t first, std::size_t count) {
    // The range is taken as given, so `first + count` must not pass the end of the category order.
    // For example, `categoryRun(11, 5)` copies positions 11 to 15, which needs at least 16
    // categories.
    const auto& all = vz::allCleanCategories();
    return {all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

} // namespace

std::string rawValue(SidebarItem item) {
    return texts(item).raw;
}

// A linear search over all 17 items that compares each raw name exactly. The raw names in `texts`
// are all different, so at most one item can match, and text that matches none gives `nullopt`.
std::optional<SidebarItem> sidebarItemFromRaw(std::string_view text) {
    for (SidebarItem item : allSidebarItems) {
        if (text == texts(item).raw) {
            return item;
        }
    }
    return std::nullopt;
}

std::string title(SidebarItem item) {
    return texts(item).title;
}

std::string icon(SidebarItem item) {
    return texts(item).icon;
}

// System Junk takes positions 0 to 5, Large & Personal 6 to 10 and Developer 11 to 15. A category
// inserted before position 16 therefore shifts which of these groups holds the ones after it.
// Clutter and cloud name their categories, so the order does not move them.
std::vector<vz::CleanCategory> categories(SidebarItem item) {
    using vz::CleanCategory;
    switch (item) {
    case SidebarItem::systemJunk:
        return categoryRun(0, 6);
    case SidebarItem::personal:
        return categoryRun(6, 5);
    case SidebarItem::developer:
        return categoryRun(11, 5);
    case SidebarItem::clutter:
        return {CleanCategory::duplicates, CleanCategory::similarPhotos};
    case SidebarItem::cloud:
        return {CleanCategory::cloudLocalCopies};
    default:
        return {};
    }
}

// True for systemJunk, developer, personal, clutter and cloud, the five cases that `categories`
// maps to a non-empty list; the list is built only to be tested.
bool isCleanupSection(SidebarItem item) {
    return !categories(item).empty();
}

const std::vector<SidebarSection>& sidebarSections() {
    // A function-local static, so C++ initializes it once, even when calls race, and every later
    // call gets the same reference; the empty header marks the first group, which shows no title.
    static const std::vector<SidebarSection> sections{
        {"", {SidebarItem::smartCare}},
        {"Cleanup",
         {SidebarItem::systemJunk, SidebarItem::developer, SidebarItem::personal, SidebarItem::clutter,
          SidebarItem::cloud}},
        {"Protection & Speed", {SidebarItem::security, SidebarItem::performance, SidebarItem::maintenance}},
        {"Applications", {SidebarItem::uninstaller, SidebarItem::updater}},
        {"Next Level",
         {SidebarItem::shredder, SidebarItem::insights, SidebarItem::schedules, SidebarItem::quarantine}},
        {"Setup", {SidebarItem::permissions, SidebarItem::legal}},
    };
    return sections;
}

} // namespace kelvara
