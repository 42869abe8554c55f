#include "KelvaraApp/Screens/Shared/ResultListing.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"

namespace kelvara {

void CategoryListing::recount(const std::set<std::string>& selected) {
    selectedVisible = 0;
    for (const auto& item : visible) {
        selectedVisible += selected.count(item.id);
    }
}

bool matchesFilter(const vz::ScanItem& item, const std::string& filter) {
    if (filter.empty()) {
        return true;
    }
    if (vz::Text::localizedCaseInsensitiveContains(item.title, filter)) {
        return true;
    }
    const auto path = item.anyPath();
    return path && vz::Text::localizedCaseInsensitiveContains(*path, filter);
}

std::vector<CategoryListing> listCategories(const std::map<vz::CleanCategory, vz::CategoryResult>& results,
                                            const std::vector<vz::CleanCategory>& categories,
                                            const std::set<std::string>& selected,
                                            const std::string& filter) {
    std::vector<CategoryListing> listings;
    for (const auto category : categories) {
        const auto found = results.find(category);
        if (found == results.end()) {
            continue;
        }
        const auto& result = found->second;
        CategoryListing listing;
        listing.category = category;
        if (result.items.empty()) {
            if (!result.error) {
                continue;
            }
            listing.error = result.error;
        }
        for (const auto& item : result.items) {
            if (matchesFilter(item, filter)) {
                listing.visibleBytes = vz::saturatingAdd(listing.visibleBytes, item.size);
                listing.visible.push_back(item);
            }
        }
        listing.recount(selected);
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
        if (scanning.count(category) != 0) {
            return ListState::scanning;
        }
        const auto found = results.find(category);
        if (found != results.end()) {
            scanned = true;
            listed = listed || !found->second.items.empty() || found->second.error.has_value();
        }
    }
    if (!scanned) {
        return ListState::notScanned;
    }
    return listed ? ListState::list : ListState::allClean;
}

std::string categoryCaption(const CategoryListing& listing, vz::Disposal disposal) {
    return std::to_string(listing.visible.size()) + " items · " + std::to_string(listing.selectedVisible) +
           " selected · " + vz::label(disposal);
}

std::string moreCaption(std::size_t hidden) {
    return "+ " + std::to_string(hidden) + " more (all included when the category is selected)";
}

} // namespace kelvara
