/*
 * Checks the sidebar model against one table. The table gives, in the order of allSidebarItems,
 * each item's raw string, title, icon name and cleanup categories, and each raw string must map
 * back to its item through sidebarItemFromRaw. The other tests check three more rules: raw lookup
 * matches only exact text, sidebarSections splits allSidebarItems in order under six headers, and
 * the categories of all items together, once sorted, equal the first 19 of vz::allCleanCategories.
 */
#include "KelvaraApp/Model/SidebarItem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

using C = vz::CleanCategory;

// The table's row order is also the expected order of allSidebarItems, so adding or moving an item
// means editing the row at the same index.
TEST(SidebarItem, CasesTitlesSymbolsAndCategoriesInOrder) {
    struct Case {
        SidebarItem item;
        std::string raw, title, icon;
        std::vector<C> categories;
    };
    // An empty category list marks an item that is not a cleanup section, and the loop ties
    // isCleanupSection to exactly that.
    const Case cases[] = {
        {SidebarItem::smartCare, "smartCare", "Smart Care", "sparkles", {}},
        {SidebarItem::systemJunk,
         "systemJunk",
         "System Junk",
         "trash.circle",
         {C::userCaches, C::logs, C::crashReports, C::trash, C::savedAppState, C::mailDownloads}},
        {SidebarItem::developer,
         "developer",
         "Developer Junk",
         "hammer.circle",
         {C::xcode, C::simulators, C::projectArtifacts, C::packageCaches, C::docker}},
        {SidebarItem::personal,
         "personal",
         "Large & Personal",
         "externaldrive",
         {C::iosBackups, C::iosUpdates, C::oldDownloads, C::installers, C::largeOldFiles}},
        {SidebarItem::clutter,
         "clutter",
         "Duplicates & Photos",
         "doc.on.doc",
         {C::duplicates, C::similarPhotos}},
        {SidebarItem::cloud, "cloud", "Cloud Offload", "icloud.and.arrow.up", {C::cloudLocalCopies}},
        {SidebarItem::security, "security", "Protection", "shield.lefthalf.filled", {}},
        {SidebarItem::performance, "performance", "Performance", "speedometer", {}},
        {SidebarItem::maintenance, "maintenance", "Maintenance", "wrench.and.screwdriver", {}},
        {SidebarItem::uninstaller, "uninstaller", "Uninstaller", "xmark.app", {}},
        {SidebarItem::updater, "updater", "Updater", "arrow.triangle.2.circlepath", {}},
        {SidebarItem::shredder, "shredder", "The Shredder", "scissors", {}},
        {SidebarItem::insights, "insights", "Space Insights", "chart.line.uptrend.xyaxis", {}},
        {SidebarItem::schedules, "schedules", "Schedules", "calendar.badge.clock", {}},
        {SidebarItem::quarantine, "quarantine", "Undo & History", "arrow.uturn.backward.circle", {}},
        {SidebarItem::permissions, "permissions", "Setup", "checkmark.shield", {}},
        {SidebarItem::legal, "legal", "Terms & Privacy", "doc.text", {}},
    };
    // ASSERT rather than EXPECT, because with unequal counts the loop below would index past the
    // end of allSidebarItems.
    ASSERT_EQ(std::size(cases), allSidebarItems.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Tags every failure in this pass with the raw name, so the failing row can be found.
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allSidebarItems[i], c.item);
        EXPECT_EQ(rawValue(c.item), c.raw);
        EXPECT_EQ(title(c.item), c.title);
        EXPECT_EQ(icon(c.item), c.icon);
        EXPECT_EQ(categories(c.item), c.categories);
        EXPECT_EQ(isCleanupSection(c.item), !c.categories.empty());
        EXPECT_EQ(sidebarItemFromRaw(c.raw), c.item);
    }
}

// Each input differs from a real raw value only by case, by surrounding space, by being empty or
// by a suffix. "Setup" is a title, not a raw value, so titles must not be accepted as keys.
TEST(SidebarItem, RawValuesAreExactAndCaseSensitive) {
    for (const char* text :
         {"SmartCare", "smartcare", " smartCare", "smartCare ", "", "Setup", "permissions2"}) {
        EXPECT_EQ(sidebarItemFromRaw(text), std::nullopt) << text;
    }
}

TEST(SidebarItem, SectionsGroupEveryCaseOnceInDeclarationOrder) {
    const auto& sections = sidebarSections();
    std::vector<std::string> headers;
    std::vector<SidebarItem> flattened;
    for (const auto& section : sections) {
        headers.push_back(section.header);
        flattened.insert(flattened.end(), section.items.begin(), section.items.end());
    }
    // The first header is empty: Smart Care sits above the named groups with no heading.
    EXPECT_EQ(headers, (std::vector<std::string>{"", "Cleanup", "Protection & Speed", "Applications",
                                                 "Next Level", "Setup"}));
    // Comparing the flattened list with allSidebarItems proves that every item appears exactly
    // once and that the sections follow declaration order.
    EXPECT_EQ(flattened, std::vector<SidebarItem>(allSidebarItems.begin(), allSidebarItems.end()));
    EXPECT_EQ(sections.back().items.front(), SidebarItem::permissions);
}

TEST(SidebarItem, TheCleanupSectionsCoverTheFirstNineteenCategories) {
    std::vector<C> covered;
    for (auto item : allSidebarItems) {
        const auto list = categories(item);
        covered.insert(covered.end(), list.begin(), list.end());
    }
    // Sorting uses the enum's order, so the result can only match a prefix of allCleanCategories
    // if that list is in declaration order. The lists add up to 6 + 5 + 5 + 2 + 1 = 19, so a
    // category listed under two items would make the vector longer and fail.
    std::sort(covered.begin(), covered.end());
    const auto& all = vz::allCleanCategories();
    EXPECT_EQ(covered, std::vector<C>(all.begin(), all.begin() + 19));
}

} // namespace
} // namespace kelvara
