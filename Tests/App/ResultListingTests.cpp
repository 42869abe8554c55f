/*
 * Tests the listing helpers behind the result list. matchesFilter decides whether an item passes
 * the filter text, and listCategories turns a map of per-category results into listings in a
 * section's category order. Each listing is built from the results, a Ticked callback that answers
 * whether the item at a given place in a category is selected, and the filter, then reports row
 * and "more" counts, visible bytes, selection and captions. listState picks the section's overall
 * state. Every test builds its CategoryResult maps by hand, so no scan runs.
 */
#include "KelvaraApp/Screens/Shared/ResultListing.hpp"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using vz::CleanCategory;
using vz::ItemTarget;
using vz::Risk;
using vz::ScanItem;

// Builds a path item in logs with no title, safe risk and a default size of 10 bytes.
ScanItem pathItem(const std::string& path, std::int64_t size = 10) {
    return ScanItem(std::nullopt, ItemTarget::path(path), size, CleanCategory::logs, Risk::safe, "");
}

// Ticked callback for tests where selection plays no part: no place in any category is selected.
const Ticked nothingTicked = [](CleanCategory, std::size_t) {
    return false;
};

// Ticks by id, as a selection of ids would.
Ticked tickedIDs(const std::map<CleanCategory, vz::CategoryResult>& results,
                 const std::set<std::string>& ids) {
    // results is captured by reference, so the map must outlive the callback, while ids is copied.
    // place indexes the category's items vector, and at() throws for an unknown category or an
    // out-of-range place.
    return [&results, ids](CleanCategory category, std::size_t place) {
        return ids.count(results.at(category).items.at(place).id) > 0;
    };
}

// Matching is a case-insensitive substring test on the title or the path. For command targets only
// the title counts, so "/bin/LOG" misses. Path, adminPath and evict targets match on their path,
// and "Blog" matches because it contains "log".
TEST(ResultListing, FilterMatchesTitleOrPathIgnoringCaseCommandsByTitle) {
    struct Case {
        ScanItem item;
        bool matches;
    };
    const Case cases[] = {
        {ScanItem("Clear logs", ItemTarget::command({"/bin/rm", {"x"}}), 1, CleanCategory::logs, Risk::safe,
                  ""),
         true},
        {ScanItem("Clear cache", ItemTarget::command({"/bin/LOG"}), 1, CleanCategory::logs, Risk::safe, ""),
         false},
        {ScanItem("a.txt", ItemTarget::path("/h/Library/LOGS/a.txt"), 1, CleanCategory::logs, Risk::safe, ""),
         true},
        {ScanItem("a.txt", ItemTarget::adminPath("/var/Log/a.txt"), 1, CleanCategory::logs, Risk::safe, ""),
         true},
        {ScanItem("a.txt", ItemTarget::evict("/h/Blog/a.txt"), 1, CleanCategory::logs, Risk::safe, ""), true},
        {ScanItem("a.txt", ItemTarget::path("/h/Caches/a.txt"), 1, CleanCategory::logs, Risk::safe, ""),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesFilter(c.item, "log"), c.matches)
            << c.item.title << " " << c.item.anyPath().value_or("-");
        // An empty filter lets every item through.
        EXPECT_TRUE(matchesFilter(c.item, "")) << c.item.title;
    }
}

// Categories are listed in section order. One that failed stays listed with its error even with no
// items, one that is empty and error-free drops, and one absent from results is skipped.
TEST(ResultListing, FailedScansStayListedAndEmptyOnesDrop) {
    std::map<CleanCategory, vz::CategoryResult> results;
    results[CleanCategory::userCaches] = {CleanCategory::userCaches, {}, std::nullopt};
    results[CleanCategory::logs] = {CleanCategory::logs, {}, std::string("No access to Logs")};
    results[CleanCategory::trash] = {CleanCategory::trash, {pathItem("/h/.Trash/a")}, std::nullopt};
    const std::vector<CleanCategory> section{CleanCategory::userCaches, CleanCategory::logs,
                                             CleanCategory::trash, CleanCategory::savedAppState};
    // userCaches is empty and savedAppState has no result, which leaves two listings: logs, then
    // trash.
    const auto listings = listCategories(results, section, nothingTicked, "");
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[0].category, CleanCategory::logs);
    EXPECT_EQ(listings[0].error, "No access to Logs");
    // A failed category's caption reads as zero items rather than hiding the row.
    EXPECT_EQ(categoryCaption(listings[0], vz::Disposal::quarantine),
              "0 items · 0 selected · Quarantine (undo)");
    EXPECT_EQ(listings[1].category, CleanCategory::trash);

    // The arguments are the results, the categories still scanning, and the section. The trash
    // item makes this a list.
    EXPECT_EQ(listState(results, {}, section), ListState::list);
    results.erase(CleanCategory::trash);
    // Only the logs error and the empty userCaches remain, and the error alone keeps the list.
    EXPECT_EQ(listState(results, {}, section), ListState::list) << "a failure never reads as all clean";
    results.erase(CleanCategory::logs);
    // Only the empty result is left, so the section reads as all clean.
    EXPECT_EQ(listState(results, {}, section), ListState::allClean);
    // A category still scanning takes precedence over all clean.
    EXPECT_EQ(listState(results, {CleanCategory::savedAppState}, section), ListState::scanning);
    // No results and nothing scanning means the section was never scanned.
    EXPECT_EQ(listState({}, {}, section), ListState::notScanned);
}

// Rows are capped at 500 and the rest is counted as "more". For example, 601 items give 500 rows
// and 101 more. visibleBytes still sums every item at 2 bytes each, item(i) reaches past the cap,
// and item(count) returns nullptr.
TEST(ResultListing, CountsCoverEveryVisibleItemBeyondTheRowCap) {
    struct Case {
        std::size_t items;
        std::size_t rows;
        std::size_t more;
    };
    const Case cases[] = {{500, 500, 0}, {501, 500, 1}, {601, 500, 101}, {3, 3, 0}};
    for (const auto& c : cases) {
        vz::CategoryResult result{CleanCategory::logs, {}, std::nullopt};
        std::set<std::string> selected;
        // Every item is ticked, so allSelected must hold even when some items have no row.
        for (std::size_t i = 0; i < c.items; ++i) {
            result.items.push_back(pathItem("/h/Library/Logs/" + std::to_string(i) + ".log", 2));
            selected.insert(result.items.back().id);
        }
        const std::map<CleanCategory, vz::CategoryResult> results{{CleanCategory::logs, result}};
        const auto listings =
            listCategories(results, {CleanCategory::logs}, tickedIDs(results, selected), "");
        ASSERT_EQ(listings.size(), 1u);
        EXPECT_EQ(listings[0].rowCount(), c.rows) << c.items;
        EXPECT_EQ(listings[0].moreCount(), c.more) << c.items;
        EXPECT_EQ(listings[0].visibleBytes, static_cast<std::int64_t>(2 * c.items));
        EXPECT_TRUE(listings[0].allSelected()) << c.items;
        EXPECT_EQ(listings[0].item(c.items - 1)->id, results.at(CleanCategory::logs).items.back().id);
        EXPECT_EQ(listings[0].item(c.items), nullptr);
    }
    EXPECT_EQ(moreCaption(101), "+ 101 more (all included when the category is selected)");
}

// The filter hides the only item, so even though it is ticked the header is not all-selected and
// the caption counts zero. Disposal::trash produces "Move to Trash".
TEST(ResultListing, FilteredOutCategoryKeepsItsHeaderUnticked) {
    vz::CategoryResult result{CleanCategory::logs, {pathItem("/h/Library/Logs/a.log")}, std::nullopt};
    const std::map<CleanCategory, vz::CategoryResult> results{{CleanCategory::logs, result}};
    const auto listings = listCategories(results, {CleanCategory::logs},
                                         tickedIDs(results, {result.items[0].id}), "nothing-matches");
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_FALSE(listings[0].allSelected());
    EXPECT_EQ(categoryCaption(listings[0], vz::Disposal::trash), "0 items · 0 selected · Move to Trash");
}

} // namespace
} // namespace kelvara
