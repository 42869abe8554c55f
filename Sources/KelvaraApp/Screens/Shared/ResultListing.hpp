#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvara {

// Duplicate and large-file scans can return thousands of items; rows stop here, counts never do.
inline constexpr std::size_t maxRowsPerCategory = 500;

// Whether the item at `place` in the category's results is ticked.
using Ticked = std::function<bool(vz::CleanCategory category, std::size_t place)>;

// One category of a result list as the user sees it through the filter: places in the category's results,
// never copies of its items.
struct CategoryListing {
    vz::CleanCategory category = vz::CleanCategory::userCaches;
    // The category's results, which the listing views (they outlive it: the list relists when they change).
    const std::vector<vz::ScanItem>* items = nullptr;
    std::vector<std::uint32_t> visible; // the place of every item passing the filter, in result order
    bool filtered = false;              // false: `visible` holds every item
    // A scan that failed and found nothing: its text stands in for the rows.
    std::optional<std::string> error;
    std::size_t selectedVisible = 0;
    std::int64_t visibleBytes = 0;

    std::size_t rowCount() const noexcept { return std::min(visible.size(), maxRowsPerCategory); }
    std::size_t moreCount() const noexcept { return visible.size() - rowCount(); }
    // The item of visible row `row`; null when the results changed under the listing.
    const vz::ScanItem* item(std::size_t row) const noexcept {
        return items && row < visible.size() && visible[row] < items->size() ? &(*items)[visible[row]]
                                                                             : nullptr;
    }
    // Zero visible items never count as all ticked.
    bool allSelected() const noexcept { return !visible.empty() && selectedVisible == visible.size(); }
    void recount(const Ticked& ticked);
};

// Title or path contain `filter` (commands by title only); an empty filter lets everything through.
bool matchesFilter(const vz::ScanItem& item, const std::string& filter);

// The listed categories in the given order: those with items, and those whose scan failed without any.
// The listings view `results`, which must outlive them.
std::vector<CategoryListing> listCategories(const std::map<vz::CleanCategory, vz::CategoryResult>& results,
                                            const std::vector<vz::CleanCategory>& categories,
                                            const Ticked& ticked, const std::string& filter);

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
