/*
 * Builds the filtered view of each category's scan results that result screens list, and picks the
 * page and caption text around it. listCategories walks the requested categories in the order
 * given and keeps those with items or a failed scan. For each it records the places of the items
 * passing the filter, and their summed size, then counts the ticked ones through the caller's
 * Ticked callback. recount must run again whenever ticks change. listState chooses which page a
 * list shows, and the two caption functions format text from a listing's counts.
 */
#include "KelvaraApp/Screens/Shared/ResultListing.hpp"

#include "KelvaraApp/Model/Counted.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"

#include <variant>

namespace kelvara {

// Only visible places are asked about, so items the filter hides never add to selectedVisible: 4
// visible with 2 ticked gives 2, whatever is ticked among the hidden ones.
void CategoryListing::recount(const Ticked& ticked) {
    selectedVisible = 0;
    for (const auto place : visible) {
        selectedVisible += ticked(category, place) ? 1 : 0;
    }
}

namespace {

// The path an item names, read in place.
const std::string* pathOf(const vz::ScanItem& item) {
    // Only target alternatives with a `path` member yield a pointer into the item itself; any
    // other alternative gives null, and such an item can then match by title alone.
    return std::visit(
        [](const auto& target) -> const std::string* {
            if constexpr (requires { target.path; }) {
                return &target.path.str();
            } else {
                return nullptr;
            }
        },
        item.target.value);
}

} // namespace

bool matchesFilter(const vz::ScanItem& item, const std::string& filter) {
    if (filter.empty()) {
        return true;
    }
    // The path is read only when the title misses.
    if (vz::Text::localizedCaseInsensitiveContains(item.title, filter)) {
        return true;
    }
    const auto* path = pathOf(item);
    return path && vz::Text::localizedCaseInsensitiveContains(*path, filter);
}

std::vector<CategoryListing> listCategories(const std::map<vz::CleanCategory, vz::CategoryResult>& results,
                                            const std::vector<vz::CleanCategory>& categories,
                                            const Ticked& ticked, const std::string& filter) {
    std::vector<CategoryListing> listings;
    for (const auto category : categories) {
        const auto found = results.find(category);
        if (found == results.end()) {
            continue;
        }
        const auto& result = found->second;
        CategoryListing listing;
        listing.category = category;
        listing.items = &result.items;
        // Set from whether a filter was given, not from whether it excluded anything.
        listing.filtered = !filter.empty();
        // No items and no error means a clean category, which gets no listing; a failed scan with
        // no items stays listed, with an empty `visible`.
        if (result.items.empty()) {
            if (!result.error) {
                continue;
            }
            listing.error = result.error;
        }
        // Without a filter every item becomes visible, so the exact size is known up front.
        if (!listing.filtered) {
            listing.visible.reserve(result.items.size());
        }
        for (std::size_t place = 0; place < result.items.size(); ++place) {
            const auto& item = result.items[place];
            if (matchesFilter(item, filter)) {
                // Saturates rather than wrapping when item sizes sum past the int64 range.
                listing.visibleBytes = vz::saturatingAdd(listing.visibleBytes, item.size);
                listing.visible.push_back(static_cast<std::uint32_t>(place));
            }
        }
        // Needs `visible` filled first, since recount asks only about visible places.
        listing.recount(ticked);
        listings.push_back(std::move(listing));
    }
    return listings;
}

ListState listState(const std::map<vz::CleanCategory, vz::CategoryResult>& results,
                    const std::set<vz::CleanCategory>& scanning,
                    const std::vector<vz::CleanCategory>& categories) {
    bool scanned = false;
    bool listed = false;
    for (const auto category : categories) {
        // Any requested category still scanning decides the state at once, even if others already
        // have results.
        if (scanning.count(category) != 0) {
            return ListState::scanning;
        }
        const auto found = results.find(category);
        if (found != results.end()) {
            scanned = true;
            // A category found with neither items nor an error counts as scanned but clean: two
            // such categories give allClean.
            listed = listed || !found->second.items.empty() || found->second.error.has_value();
        }
    }
    // notScanned only when none of the categories has any result yet.
    if (!scanned) {
        return ListState::notScanned;
    }
    return listed ? ListState::list : ListState::allClean;
}

// With 3 visible items and 1 ticked this reads "3 items · 1 selected · " followed by the
// disposal's label.
std::string categoryCaption(const CategoryListing& listing, vz::Disposal disposal) {
    return counted(listing.visible.size(), "item", "items") + " · " +
           std::to_string(listing.selectedVisible) + " selected · " + vz::label(disposal);
}

std::string moreCaption(std::size_t hidden) {
    return "+ " + std::to_string(hidden) + " more (all included when the category is selected)";
}

} // namespace kelvara
