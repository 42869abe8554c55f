#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvara {

// Duplicate and large-file scans can return thousands of items; rows stop here, counts never do.
inline constexpr std::size_t maxRowsPerCategory = 500;

// One category of a result list as the user sees it through the filter.
struct CategoryListing {
    vz::CleanCategory category = vz::CleanCategory::userCaches;
    std::vector<vz::ScanItem> visible; // every item passing the filter, in result order
    // A scan that failed and found nothing: its text stands in for the rows.
    std::optional<std::string> error;
    std::size_t selectedVisible = 0;
    std::int64_t visibleBytes = 0;

    std::size_t rowCount() const noexcept { return std::min(visible.size(), maxRowsPerCategory); }
    std::size_t moreCount() const noexcept { return visible.size() - rowCount(); }
    // Zero visible items never count as all ticked.
    bool allSelected() const noexcept { return !visible.empty() && selectedVisible == visible.size(); }
    void recount(const std::set<std::string>& selected);
};

// Title or path contain `filter` (commands by title only); an empty filter lets everything through.
bool matchesFilter(const vz::ScanItem& item, const std::string& filter);

// The listed categories in the given order: those with items, and those whose scan failed without any.
std::vector<CategoryListing> listCategories(const std::map<vz::CleanCategory, vz::CategoryResult>& results,
                                            const std::vector<vz::CleanCategory>& categories,
                                            const std::set<std::string>& selected, const std::string& filter);

// What a list of categories shows, tested in this order (screens keep one page per state, in this order). A
// failed scan is never "All clean": its category stays listed with the error.
enum class ListState { scanning, notScanned, allClean, list };
ListState listState(const std::map<vz::CleanCategory, vz::CategoryResult>& results,
                    const std::set<vz::CleanCategory>& scanning,
                    const std::vector<vz::CleanCategory>& categories);

// "<count> items · <selected> selected · <disposal label>"
std::string categoryCaption(const CategoryListing& listing, vz::Disposal disposal);
// "+ <n> more (all included when the category is selected)"
std::string moreCaption(std::size_t hidden);

} // namespace kelvara
