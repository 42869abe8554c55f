/*
 * Checks the scan context that scanners read and the registry that builds them. `contextFor` makes
 * each context from a test home and a fixed clock, so path and age results do not depend on when
 * the tests run. The freshness cases age one file relative to that clock before each check. The
 * registry tests compare category lists, so they check both which scanners are built and the order
 * they come in.
 */
#include "Support/TestHome.hpp"

#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace vz {
namespace {

using namespace std::chrono_literals;
using C = CleanCategory;

// The default of 1 hour matches most freshness cases; pass another `minItemAgeHours` to test the
// cut-off at a different age.
ScanContext contextFor(const test::TestHome& home, std::int64_t minItemAgeHours = 1) {
    ScanContext context;
    context.paths = home.paths();
    context.config.minItemAgeHours = minItemAgeHours;
    context.now = test::fixedNow();
    return context;
}

// `homeURL` and `lib` only join text onto the home path. A nested name such as
// "Logs/DiagnosticReports" comes out as one path under Library.
TEST(ScanContext, DerivedLocationsAndDays) {
    test::TestHome home;
    const ScanContext context = contextFor(home);
    EXPECT_EQ(context.home(), home.home());
    EXPECT_EQ(context.homeURL("Downloads"), home.home() + "/Downloads");
    EXPECT_EQ(context.lib("Caches"), home.home() + "/Library/Caches");
    EXPECT_EQ(context.lib("Logs/DiagnosticReports"), home.home() + "/Library/Logs/DiagnosticReports");
    EXPECT_EQ(context.daysAgo(0), context.now);
    EXPECT_EQ(context.daysAgo(3), context.now - 3 * 86'400s);
    // A negative day count moves forward in time: -1 gives `now` plus 86,400 seconds.
    EXPECT_EQ(context.daysAgo(-1), context.now + 86'400s);
    // Settings are never clamped: absurd day counts pin to the ends of the calendar.
    EXPECT_EQ(context.daysAgo(std::numeric_limits<std::int64_t>::max()), Date::min());
    EXPECT_EQ(context.daysAgo(std::numeric_limits<std::int64_t>::min()), Date::max());
}

// A file is fresh when its age is below `hours` hours, and the bound is strict. With 1 hour, 3599
// s is fresh and 3600 s is not. With 0 hours, an age of 0 s is not fresh but -1 s is. Dates in the
// future count as fresh. The largest `int64_t` hour count still rates a five-year-old file fresh
// without overflowing.
TEST(ScanContext, FreshnessIsMeasuredFromNow) {
    test::TestHome home;
    const std::string file = home.file("f");
    struct Case {
        std::int64_t hours;
        std::chrono::seconds age; // before context.now; negative is in the future
        bool fresh;
    };
    const Case cases[] = {
        {1, 10min, true},  {1, 3599s, true},
        {1, 3600s, false}, {1, 30 * 24h, false},
        {1, -1h, true},    {0, 0s, false},
        {0, -1s, true},    {24, 23h, true},
        {24, 25h, false},  {std::numeric_limits<std::int64_t>::max(), 5 * 365 * 24h, true},
    };
    for (const Case& c : cases) {
        const ScanContext context = contextFor(home, c.hours);
        // The file is reused, so each case rewrites both of its dates before the check.
        test::TestHome::setDates(file, context.now - c.age, context.now - c.age);
        EXPECT_EQ(context.isFresh(file), c.fresh) << c.hours << " h, age " << c.age.count() << " s";
    }
    // A path that cannot be read is never fresh, so the scanners cannot skip it as new.
    EXPECT_FALSE(contextFor(home).isFresh(home.path("missing")));
}

// The defaults hold even when no cancel or report function is set: the context reports not
// cancelled and `status` does nothing.
TEST(ScanContext, CallbacksMayBeLeftOut) {
    test::TestHome home;
    const ScanContext context = contextFor(home);
    EXPECT_FALSE(context.cancelled());
    context.status(C::logs, "anything"); // no report function: nothing happens
}

TEST(ScannerRegistry, ListsTheScannersInTheirFixedOrder) {
    const std::vector<C> fixedOrder{
        C::userCaches,
        C::logs,
        C::crashReports,
        C::trash,
        C::savedAppState,
        C::mailDownloads,
        C::xcode,
        C::simulators,
        C::projectArtifacts,
        C::packageCaches,
        C::docker,
        C::iosBackups,
        C::iosUpdates,
        C::oldDownloads,
        C::installers,
        C::largeOldFiles,
        C::duplicates,
        C::similarPhotos,
        C::cloudLocalCopies,
        C::securityThreats,
        C::orphanedLeftovers,
    };
    const std::vector<C>& expected = fixedOrder;
    ASSERT_EQ(expected.size(), 21u);
    auto categoriesOf = [](const ScannerList& list) {
        std::vector<C> out;
        for (const auto& scanner : list) {
            out.push_back(scanner->category());
        }
        return out;
    };
    EXPECT_EQ(categoriesOf(ScannerRegistry::all()), expected);
    const std::set<C> everything(allCleanCategories().begin(), allCleanCategories().end());
    ASSERT_EQ(everything.size(), 23u);
    EXPECT_EQ(categoriesOf(ScannerRegistry::scanners(everything)), expected);
    EXPECT_TRUE(ScannerRegistry::scanners({}).empty());
    EXPECT_TRUE(ScannerRegistry::scanners({C::appBundle, C::appLeftovers}).empty());
    // The output follows the fixed registry order, not the order the categories are named in:
    // `largeOldFiles` is named first but comes out after `userCaches`.
    EXPECT_EQ(categoriesOf(ScannerRegistry::scanners({C::largeOldFiles, C::userCaches, C::appBundle})),
              (std::vector<C>{C::userCaches, C::largeOldFiles}));
    // A new list each time: the lists share no scanner objects.
    EXPECT_NE(ScannerRegistry::all().front().get(), ScannerRegistry::all().front().get());
}

} // namespace
} // namespace vz
