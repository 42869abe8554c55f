/*
 * Tests the scan engine at three levels: the static dedupe merge, the Throttle that limits status
 * messages, and the run and scan entry points. Dedupe gives each shared path to one category and
 * drops items inside an offered folder or blocked by the safety policy. It then orders results by
 * category order and items by size. ScriptedScanner fixes each scanner's items, failure and timing
 * through a hook, so concurrency and finishing order can be scripted. The last tests run the
 * registered scanners against a temporary home, one of them racing a folder exchange against a
 * scan and a clean.
 */
#include "Support/TestHome.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vz {
namespace {

using namespace std::chrono_literals;
using C = CleanCategory;

// The tests compare such an item's id with its path string, so merged results can be written as
// plain lists of paths.
ScanItem pathItem(const std::string& path, std::int64_t size, C category) {
    return ScanItem(std::nullopt, ItemTarget::path(path), size, category, Risk::safe, "because");
}

// For dedupe input the position in the vector stands for finishing order, which decides ownership
// between categories of equal precedence.
CategoryResult result(C category, std::vector<ScanItem> items,
                      std::optional<std::string> error = std::nullopt) {
    return CategoryResult{category, std::move(items), std::move(error)};
}

// The ids of each category's items, in the merged order.
std::vector<std::pair<C, std::vector<std::string>>> shape(const std::vector<CategoryResult>& results) {
    // Empty results stay as pairs with no ids, so expectations also check which categories survive
    // and in what order.
    std::vector<std::pair<C, std::vector<std::string>>> out;
    for (const auto& r : results) {
        std::vector<std::string> ids;
        for (const auto& item : r.items) {
            ids.push_back(item.id);
        }
        out.emplace_back(r.category, ids);
    }
    return out;
}

// A scanner whose outcome the test writes: items or an error, after an optional hook.
class ScriptedScanner final : public JunkScanner {
public:
    ScriptedScanner(C category, std::vector<ScanItem> items,
                    std::function<void(const ScanContext&)> hook = {},
                    std::optional<std::string> failure = std::nullopt)
        : category_(category), items_(std::move(items)), hook_(std::move(hook)),
          failure_(std::move(failure)) {}
    C category() const override { return category_; }
    // The hook runs first, on the scanning thread, so a test can block scanners against each other
    // or inspect the context. A failure then throws Error, which the engine reports as the
    // category's error text with no items. Otherwise a copy of the fixed items is returned.
    std::vector<ScanItem> scan(const ScanContext& context) const override {
        if (hook_) {
            hook_(context);
        }
        if (failure_) {
            throw Error(*failure_);
        }
        return items_;
    }

private:
    C category_;
    std::vector<ScanItem> items_;
    std::function<void(const ScanContext&)> hook_;
    std::optional<std::string> failure_;
};

// Each test gets a fresh temporary home and a SafetyPolicy over its paths with no extra protected
// prefixes; p maps a relative name into that home.
class ScanEngineTest : public ::testing::Test {
protected:
    test::TestHome home;
    SafetyPolicy policy{home.paths(), {}};
    std::string p(const std::string& relative) const { return home.path(relative); }
};

// ---- Merge rules ------------------------------------------------------------------------------------------

TEST_F(ScanEngineTest, OwnershipGoesToHigherPrecedenceOrFirstFinisherAmongEquals) {
    const std::string file = p("Downloads/setup.iso");
    struct Case {
        const char* name;
        std::vector<C> finishingOrder;
        C owner;
    };
    // Every case offers the same file from each category in finishing order, and owner names the
    // one expected to keep it. Duplicates outranks oldDownloads in both orders, while oldDownloads
    // and installers rank equal, so whichever comes first in the input wins.
    const Case cases[] = {
        {"duplicates after oldDownloads", {C::oldDownloads, C::duplicates}, C::duplicates},
        {"duplicates before oldDownloads", {C::duplicates, C::oldDownloads}, C::duplicates},
        {"oldDownloads first among equals", {C::oldDownloads, C::installers}, C::oldDownloads},
        {"installers first among equals", {C::installers, C::oldDownloads}, C::installers},
        {"caches lose to developer", {C::userCaches, C::xcode}, C::xcode},
        {"orphans beat all", {C::orphanedLeftovers, C::duplicates, C::userCaches}, C::orphanedLeftovers},
    };
    for (const Case& c : cases) {
        std::vector<CategoryResult> input;
        for (C category : c.finishingOrder) {
            input.push_back(result(category, {pathItem(file, 10, category)}));
        }
        // Dedupe keeps one result per input category even when all of its items are taken, hence
        // the size check.
        const auto merged = ScanEngine::dedupe(input, policy);
        ASSERT_EQ(merged.size(), c.finishingOrder.size()) << c.name;
        for (const auto& r : merged) {
            // Exactly one category ends with the item; every other result is present but empty.
            EXPECT_EQ(r.items.size(), r.category == c.owner ? 1u : 0u)
                << c.name << " " << rawValue(r.category);
        }
    }
}

TEST_F(ScanEngineTest, AdminPathsShareOwnershipWithPaths) {
    const std::string folder = p("Library/Caches/com.example");
    auto admin =
        ScanItem(std::nullopt, ItemTarget::adminPath(folder), 5, C::orphanedLeftovers, Risk::review, "r");
    // An adminPath target to the same folder counts as the same path, so orphanedLeftovers takes
    // it from userCaches even though its item needs review, and its id is still the folder path.
    const auto merged = ScanEngine::dedupe(
        {result(C::userCaches, {pathItem(folder, 5, C::userCaches)}), result(C::orphanedLeftovers, {admin})},
        policy);
    // The output lists userCaches first although it was not first in the input: results follow the
    // category order, not the input order.
    EXPECT_EQ(shape(merged),
              (decltype(shape(merged)){{C::userCaches, {}}, {C::orphanedLeftovers, {folder}}}));
}

TEST_F(ScanEngineTest, ItemInsideAnOfferedFolderIsDroppedWhateverTheFoldersPrecedence) {
    const std::string folder = p("Downloads/Old Project");
    const std::string inner = folder + "/photo.jpg";
    const std::string deeper = folder + "/a/b/c.bin";
    // Both input orders are tried because nesting is decided by path, not by finish. Duplicates
    // outranks oldDownloads in the precedence cases, yet its items at depth one and three still go
    // to the enclosing folder.
    for (bool folderFirst : {true, false}) {
        std::vector<CategoryResult> input{
            result(C::oldDownloads, {pathItem(folder, 100, C::oldDownloads)}),
            result(C::duplicates, {pathItem(inner, 50, C::duplicates), pathItem(deeper, 40, C::duplicates)})};
        if (!folderFirst) {
            std::swap(input[0], input[1]);
        }
        const auto merged = ScanEngine::dedupe(input, policy);
        EXPECT_EQ(shape(merged), (decltype(shape(merged)){{C::oldDownloads, {folder}}, {C::duplicates, {}}}));
    }
}

TEST_F(ScanEngineTest, AncestorTestStopsBelowTheRootFolder) {
    // An offered "/" (never a real case, but a scanner could produce it) does not swallow everything.
    const auto merged =
        ScanEngine::dedupe({result(C::duplicates, {pathItem("/", 9, C::duplicates)}),
                            result(C::userCaches, {pathItem(p("Library/Caches/x"), 1, C::userCaches)})},
                           policy);
    // Only the first result is checked: userCaches sorts ahead of duplicates and still holds its
    // item, so an offered "/" does not count as the ancestor of every path.
    EXPECT_EQ(shape(merged)[0],
              (std::pair<C, std::vector<std::string>>{C::userCaches, {p("Library/Caches/x")}}));
}

TEST_F(ScanEngineTest, CommandAndEvictionItemsPassUntouched) {
    const std::string owned = p("Library/CloudStorage/Box-Me/big.mov");
    // An evict target is not a path for ownership, so it coexists with the same file owned as a
    // path; its id carries an "evict:" prefix.
    auto evict = ScanItem(std::nullopt, ItemTarget::evict(owned), 30, C::cloudLocalCopies, Risk::safe, "r");
    auto command =
        ScanItem(std::string("2 unavailable simulators"), ItemTarget::command(CommandSpec(owned, {"delete"})),
                 0, C::simulators, Risk::safe, "r");
    // The same text owned as a path by a higher category, and a blocked-looking command path.
    auto blockedCommand = ScanItem(std::nullopt, ItemTarget::command(CommandSpec("/usr/bin/xcrun")), 0,
                                   C::simulators, Risk::safe, "r");
    const auto merged = ScanEngine::dedupe(
        {result(C::orphanedLeftovers, {pathItem(owned, 30, C::orphanedLeftovers)}),
         result(C::cloudLocalCopies, {evict}), result(C::simulators, {command, blockedCommand})},
        policy);
    // Both command items keep their ids, even the one whose spec names a system binary. The order
    // simulators, cloudLocalCopies, orphanedLeftovers is the category order.
    EXPECT_EQ(shape(merged), (decltype(shape(merged)){{C::simulators, {command.id, blockedCommand.id}},
                                                      {C::cloudLocalCopies, {"evict:" + owned}},
                                                      {C::orphanedLeftovers, {owned}}}));
}

TEST_F(ScanEngineTest, PolicyBlockedItemsAreDroppedAndAdminOrCloudVerdictsPass) {
    const std::string protectedOne = p("Documents/Taxes/2020.pdf");
    const std::string secret = p(".ssh/id_ed25519");
    const std::string adminOne = "/Library/Caches/com.example.daemon";
    const std::string cloudOne = p("Library/Mobile Documents/com~apple~CloudDocs/old.zip");
    const std::string plain = p("Downloads/old.zip");
    // withRules adds Documents/Taxes as a protected prefix on top of the policy's defaults.
    const SafetyPolicy withRules(home.paths(), {p("Documents/Taxes")});
    const auto merged = ScanEngine::dedupe(
        {result(C::largeOldFiles,
                {pathItem(protectedOne, 5, C::largeOldFiles), pathItem(secret, 4, C::largeOldFiles),
                 pathItem(adminOne, 3, C::largeOldFiles), pathItem(cloudOne, 2, C::largeOldFiles),
                 pathItem(plain, 1, C::largeOldFiles)})},
        withRules);
    // The taxes file falls to the added rule and the key under .ssh to the policy itself. The item
    // outside home and the one in the cloud documents folder pass. Their sizes 3, 2, 1 are already
    // descending, so they keep their input order.
    EXPECT_EQ(shape(merged), (decltype(shape(merged)){{C::largeOldFiles, {adminOne, cloudOne, plain}}}));
}

TEST_F(ScanEngineTest, ItemsSortBySizeStablyAndResultsByCategoryOrderEvenWhenEmpty) {
    // Input order is docker, logs, userCaches; the output reverses it because results follow
    // category order.
    const auto merged =
        ScanEngine::dedupe({result(C::docker, {}, std::string("Docker is not running")),
                            result(C::logs, {pathItem(p("a"), 5, C::logs), pathItem(p("b"), 9, C::logs),
                                             pathItem(p("c"), 5, C::logs), pathItem(p("d"), 0, C::logs),
                                             pathItem(p("e"), 9, C::logs)}),
                            result(C::userCaches, {})},
                           policy);
    ASSERT_EQ(merged.size(), 3u);
    // Sizes 5, 9, 5, 0, 9 for a to e sort to b, e (both 9, in input order), a, c (both 5), then d.
    // A zero-size item is kept.
    EXPECT_EQ(shape(merged), (decltype(shape(merged)){{C::userCaches, {}},
                                                      {C::logs, {p("b"), p("e"), p("a"), p("c"), p("d")}},
                                                      {C::docker, {}}}));
    // The error rides on the empty docker result; results without one carry nullopt.
    EXPECT_EQ(merged[2].error, std::optional<std::string>("Docker is not running"));
    EXPECT_EQ(merged[0].error, std::nullopt);
}

TEST_F(ScanEngineTest, ItemsSortLargestFirstWhateverOrderTheyCameIn) {
    // Sizes in the order found; ties keep that order.
    const std::vector<std::vector<std::int64_t>> cases = {
        {},
        {1},
        {1, 2},
        {2, 1},
        {1, 2, 3, 4, 5, 6},
        {6, 5, 4, 3, 2, 1},
        {3, 1, 3, 2, 1, 3},
        {2, 9, 4, 7, 1, 8, 3, 6, 5, 0},
        {0, 0, 0, 0},
        {5, 6, 5, 6, 5, 6, 5, 6},
    };
    for (const auto& sizes : cases) {
        std::vector<ScanItem> items;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            items.push_back(pathItem(p("f" + std::to_string(k)), sizes[k], C::logs));
        }
        std::vector<std::string> expected;
        for (const auto& item : items) {
            expected.push_back(item.id);
        }
        // The expectation is a stable sort by size, descending. The index is parsed back from the
        // digits after the last 'f' in the id, which is the file name's even if the home path
        // holds an 'f'. Worked case {3, 1, 3, 2, 1, 3} gives f0, f2, f5, f3, f1, f4.
        std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
            const auto sizeOf = [&](const std::string& id) {
                return sizes[std::stoul(id.substr(id.rfind('f') + 1))];
            };
            return sizeOf(a) > sizeOf(b);
        });
        const auto merged = ScanEngine::dedupe({result(C::logs, items)}, policy);
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(shape(merged), (decltype(shape(merged)){{C::logs, expected}}))
            << ::testing::PrintToString(sizes);
    }
}

TEST_F(ScanEngineTest, ItemsOfAScannerHoldEachOfItsSentencesOnce) {
    const auto item = [&](const std::string& name, const std::string& reason) {
        return ScanItem(std::nullopt, ItemTarget::path(p(name)), 1, C::logs, Risk::safe, std::string(reason));
    };
    ScannerList scanners;
    scanners.push_back(std::make_unique<ScriptedScanner>(
        C::logs, std::vector{item("a", "Old log"), item("b", "Old log"), item("c", "Rotated log"),
                             item("d", "Old log"), item("e", "Rotated log")}));
    ScanEngine engine(home.paths(), AppConfig{});
    // The arguments after the scanners are the cancellation check, the progress callback and the
    // status callback, all left empty here.
    const auto merged = engine.run(scanners, {}, {}, {});
    ASSERT_EQ(merged.size(), 1u);
    const auto& items = merged[0].items;
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::string> reasons;
    for (const auto& found : items) {
        reasons.push_back(found.reason);
        for (const auto& other : items) {
            // For every pair, sharesWith must be true exactly when the two texts are equal, and no
            // pair of different texts may share.
            EXPECT_EQ(found.reason.sharesWith(other.reason), found.reason == other.reason)
                << found.id << " and " << other.id;
        }
    }
    // The texts and their found order stay as the scanner gave them; only sharing changes.
    EXPECT_EQ(reasons,
              (std::vector<std::string>{"Old log", "Old log", "Rotated log", "Old log", "Rotated log"}));
}

// ---- Throttle ---------------------------------------------------------------------------------------------

TEST(Throttle, LetsOneMessageThroughPerNinetyMilliseconds) {
    std::chrono::steady_clock::time_point now{};
    // The clock is injected, so the test moves time by assigning now between calls.
    Throttle throttle([&] { return now; });
    struct Step {
        std::chrono::milliseconds at;
        bool allowed;
    };
    // Each allowed message opens a 90 ms window: 50 and 89 fall inside the first, 90 passes, 140
    // and 179 fall inside the next, 180 passes. A long gap such as 1000 passes too.
    const Step steps[] = {{0ms, true},    {50ms, false},  {89ms, false}, {90ms, true},
                          {140ms, false}, {179ms, false}, {180ms, true}, {1000ms, true}};
    for (const Step& step : steps) {
        now = std::chrono::steady_clock::time_point{} + step.at;
        EXPECT_EQ(throttle.allow(), step.allowed) << step.at.count() << " ms";
    }
}

// ---- The scan ---------------------------------------------------------------------------------------------

TEST_F(ScanEngineTest, NoScannerRunsForAnEmptySetOrForCategoriesWithoutScanner) {
    ScanEngine engine(home.paths(), AppConfig{});
    // With nothing requested, scan returns no results at all, not empty ones.
    EXPECT_TRUE(engine.scan({}).empty());
    int progressCalls = 0;
    // appBundle and appLeftovers have no scanner, so nothing runs, nothing is returned and
    // progress is never called.
    EXPECT_TRUE(engine.scan({C::appBundle, C::appLeftovers}, {}, [&](C) { ++progressCalls; }).empty());
    EXPECT_EQ(progressCalls, 0);
}

TEST_F(ScanEngineTest, FailingScannerYieldsItsErrorAndTheOthersAreUnaffected) {
    ScannerList scanners;
    scanners.push_back(std::make_unique<ScriptedScanner>(C::logs, std::vector{pathItem(p("L"), 1, C::logs)}));
    scanners.push_back(std::make_unique<ScriptedScanner>(C::docker,
                                                         std::vector{pathItem(p("D"), 1, C::docker)}, nullptr,
                                                         std::string("Docker is not reachable.")));
    ScanEngine engine(home.paths(), AppConfig{});
    std::mutex lock;
    std::vector<C> progressed;
    // Progress is called from the scanner threads, hence the lock around the shared vector.
    const auto merged = engine.run(scanners, {},
                                   [&](C c) {
                                       std::lock_guard guard(lock);
                                       progressed.push_back(c);
                                   },
                                   {});
    // Logs comes before docker by category order. The failing scanner's items are discarded, and
    // its error text is kept word for word.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], result(C::logs, {pathItem(p("L"), 1, C::logs)}));
    EXPECT_EQ(merged[1], result(C::docker, {}, std::string("Docker is not reachable.")));
    // The two progress calls may arrive in either order across threads, so the check sorts them
    // first. It still needs one call for the failing scanner too.
    std::sort(progressed.begin(), progressed.end());
    EXPECT_EQ(progressed, (std::vector<C>{C::logs, C::docker}));
}

TEST_F(ScanEngineTest, AllScannersRunAtOnceAndTheFirstFinisherKeepsASharedPath) {
    // Each scanner waits until every other has started, so the scan can only finish if all run at
    // once; then the finishing order is scripted: installers first, oldDownloads well after.
    const std::string iso = p("Downloads/tool.iso");
    std::atomic<int> started{0};
    std::atomic<bool> installersDone{false};
    // Each scanner counts itself in and spins until three have started, so the run deadlocks
    // unless the engine runs all scanners at once.
    auto waitForAll = [&] {
        ++started;
        while (started.load() < 3) {
            std::this_thread::yield();
        }
    };
    ScannerList scanners;
    scanners.push_back(std::make_unique<ScriptedScanner>(
        C::oldDownloads, std::vector{pathItem(iso, 7, C::oldDownloads)}, [&](const ScanContext&) {
            waitForAll();
            // Progress hears of the installers once their result is in the list: this one comes after.
            while (!installersDone.load()) {
                std::this_thread::yield();
            }
        }));
    scanners.push_back(std::make_unique<ScriptedScanner>(C::installers,
                                                         std::vector{pathItem(iso, 7, C::installers)},
                                                         [&](const ScanContext&) { waitForAll(); }));
    scanners.push_back(std::make_unique<ScriptedScanner>(C::logs, std::vector<ScanItem>{},
                                                         [&](const ScanContext&) { waitForAll(); }));
    ScanEngine engine(home.paths(), AppConfig{});
    const auto merged = engine.run(scanners, {},
                                   [&](C c) {
                                       if (c == C::installers) {
                                           installersDone = true;
                                       }
                                   },
                                   {});
    // oldDownloads and installers rank equal, so the first finisher, installers, keeps the iso.
    // Logs leads by category order.
    EXPECT_EQ(shape(merged),
              (decltype(shape(merged)){{C::logs, {}}, {C::oldDownloads, {}}, {C::installers, {iso}}}));
}

TEST_F(ScanEngineTest, StatusIsThrottledAcrossTheWholeScanAndContextIsShared) {
    std::atomic<int> clockReads{0};
    // The clock never advances, so after the first allowed status no later message can pass; the
    // counter shows whether the throttle reads the clock.
    auto frozen = [&] {
        ++clockReads;
        return std::chrono::steady_clock::time_point{} + 1s;
    };
    AppConfig config;
    config.logAgeDays = 42;
    std::mutex lock;
    std::vector<std::string> seen;
    std::vector<Date> nows;
    // Each scanner sends 20 reports and records the context it received, to check that both share
    // one config, one set of paths and one start time.
    auto chatty = [&](const ScanContext& context) {
        for (int i = 0; i < 20; ++i) {
            context.report(C::logs, "path " + std::to_string(i));
        }
        std::lock_guard guard(lock);
        nows.push_back(context.now);
        EXPECT_EQ(context.config.logAgeDays, 42);
        EXPECT_EQ(context.paths, home.paths());
    };
    ScannerList scanners;
    scanners.push_back(std::make_unique<ScriptedScanner>(C::logs, std::vector<ScanItem>{}, chatty));
    scanners.push_back(std::make_unique<ScriptedScanner>(C::trash, std::vector<ScanItem>{}, chatty));
    ScanEngine engine(home.paths(), config);
    const Date before = std::chrono::system_clock::now();
    engine.run(
        scanners, {}, {},
        [&](C, const std::string& message) {
            std::lock_guard guard(lock);
            seen.push_back(message);
        },
        frozen);
    EXPECT_EQ(seen.size(), 1u); // the clock never moves: only the first message of the scan passes
    EXPECT_GT(clockReads.load(), 0);
    ASSERT_EQ(nows.size(), 2u);
    // Both scanners see the same now, and it is taken during run, so it is not earlier than
    // before.
    EXPECT_EQ(nows[0], nows[1]);
    EXPECT_GE(nows[0], before);

    // Without a status callback the throttle is never consulted and reports go nowhere.
    clockReads = 0;
    engine.run(scanners, {}, {}, {}, frozen);
    EXPECT_EQ(clockReads.load(), 0);
}

TEST_F(ScanEngineTest, RegisteredScannersOfferAPathThatTwoOfThemFindOnlyOnce) {
    // Ages here are real: the engine measures from the moment the scan starts.
    const std::string iso = home.file("Downloads/tool.iso", 1'000);
    test::TestHome::setAge(iso, 200 * 24h);
    const std::string cache = home.file("Library/Caches/com.example/blob", 100'000);
    test::TestHome::setAge(cache, 30 * 24h);
    // The folder's own age is set as well as the blob's, and the expectation below is that the
    // folder, not the blob, is offered.
    test::TestHome::setAge(home.path("Library/Caches/com.example"), 30 * 24h);
    ScanEngine engine(home.paths(), AppConfig{});
    std::atomic<int> messages{0};
    // appBundle has no scanner, so three results come back, ordered userCaches, oldDownloads,
    // installers.
    const auto merged = engine.scan({C::installers, C::oldDownloads, C::userCaches, C::appBundle}, {}, {},
                                    [&](C, const std::string&) { ++messages; });
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(shape(merged)[0],
              (std::pair<C, std::vector<std::string>>{C::userCaches, {p("Library/Caches/com.example")}}));
    EXPECT_EQ(merged[1].category, C::oldDownloads);
    EXPECT_EQ(merged[2].category, C::installers);
    // The iso, found by two categories of equal precedence, lands in exactly one; which one
    // depends on which finishes first.
    EXPECT_EQ(merged[1].items.size() + merged[2].items.size(), 1u);
    EXPECT_GE(messages.load(), 1);
}

TEST_F(ScanEngineTest, CancelledScanStillReturnsOneMergedResultPerScanner) {
    // One scanner stops at the cancellation with part of its items; one (like the Trash) ignores it.
    class StopsEarly final : public JunkScanner {
    public:
        explicit StopsEarly(std::vector<ScanItem> items) : items_(std::move(items)) {}
        C category() const override { return C::duplicates; }
        // It pushes an item before checking cancellation, so a cancelled scan returns the first
        // item only.
        std::vector<ScanItem> scan(const ScanContext& context) const override {
            std::vector<ScanItem> found;
            for (const auto& item : items_) {
                found.push_back(item);
                if (context.isCancelled()) {
                    break;
                }
            }
            return found;
        }

    private:
        std::vector<ScanItem> items_;
    };
    const std::string folder = p("Downloads/big");
    ScannerList scanners;
    scanners.push_back(std::make_unique<StopsEarly>(std::vector{
        pathItem(folder + "/x", 1, C::duplicates), pathItem(p("Downloads/y"), 1, C::duplicates)}));
    scanners.push_back(std::make_unique<ScriptedScanner>(C::oldDownloads,
                                                         std::vector{pathItem(folder, 9, C::oldDownloads)}));
    ScanEngine engine(home.paths(), AppConfig{});
    // Cancellation is always true. The oldDownloads scanner ignores it and offers the folder, and
    // the one duplicates item returned lies inside that folder, so duplicates ends present but
    // empty.
    const auto merged = engine.run(scanners, [] { return true; }, {}, {});
    EXPECT_EQ(shape(merged), (decltype(shape(merged)){{C::oldDownloads, {folder}}, {C::duplicates, {}}}));
}

// A scan and a clean while ~/Library/Caches is exchanged again and again with a link to ~/Documents, both
// holding victim/: whichever moment an exchange meets (the listing, a look, the check, the removal), the
// item is the one the scan saw in the cache folder, or it stays; the victim in Documents is never taken.
TEST(ScanEngine, ACacheFolderSwappedWithALinkNeverLeadsACleanElsewhere) {
    // Only with root privileges does the test run; otherwise it is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the exchange loop runs where the tests run as root";
    }
    constexpr int rounds = 25;
    constexpr int caches = 8; // items beside the victim, so that exchanges meet every stage
    for (int round = 0; round < rounds; ++round) {
        test::TestHome home;
        // All planted entries are dated 400 days back so that the caches scanner offers them.
        const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
        for (int i = 0; i < caches; ++i) {
            const std::string name = "Library/Caches/com.example." + std::to_string(i);
            test::TestHome::setDates(home.file(name + "/blob", 70'000), old, old);
            test::TestHome::setDates(home.path(name), old, old);
        }
        test::TestHome::setDates(home.file("Library/Caches/victim/blob", 70'000), old, old);
        test::TestHome::setDates(home.path("Library/Caches/victim"), old, old);
        const std::string kept = home.fileWithText("Documents/victim/keep.txt", "mine");
        test::TestHome::setDates(kept, old, old);
        test::TestHome::setDates(home.path("Documents/victim"), old, old);
        const std::string folder = home.path("Library/Caches");
        // Documents also holds a victim folder. After an exchange, the name Library/Caches points
        // at Documents, so a path resolved at the wrong moment would reach the kept file.
        const std::string link = home.symlink("Library/Caches-link", home.path("Documents"));

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            // RENAME_EXCHANGE swaps the two names atomically; its result is ignored, and the loop
            // runs until the clean is over.
            while (!stop.load()) {
                ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
            }
        });
        AppConfig config;
        std::vector<ScanItem> items;
        // The scan runs while exchanges keep happening, with cancellation never requested, and all
        // offered items are gathered for one clean.
        for (auto& result : ScanEngine(home.paths(), config).scan({C::userCaches}, [] { return false; })) {
            items.insert(items.end(), result.items.begin(), result.items.end());
        }
        Cleaner cleaner(home.paths(), config);
        // The clean is run unattended and manually triggered, without stopping to ask.
        cleaner.setUnattended(true);
        cleaner.clean(items, TriggerSource::manual(), false);
        stop = true;
        swapper.join();
        // The kept file must survive every round, and Documents must still be a directory rather
        // than removed or replaced.
        ASSERT_TRUE(FS::exists(kept)) << "round " << round;
        ASSERT_TRUE(FS::isDirectory(home.path("Documents")));
    }
}

// An entry under a remover's private aside name (left by a removal cut short, or in hand now) is never an
// item: not a hidden cache folder, not a file in Downloads, nor anything inside one.
TEST(ScanEngine, NoScanOffersAnEntryTakenAside) {
    test::TestHome home;
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    // Aside names appear as a cache folder, as a file inside a cache folder, as a download file
    // and folder, and among large files in Documents. kept.txt, notes.txt and com.example.app are
    // ordinary entries that should still be found.
    const std::vector<std::string> planted = {
        home.file("Library/Caches/.kelvara-aside-77-0/blob", 70'000),
        home.file("Library/Caches/com.example.app/.kelvara-aside-77-1", 70'000),
        home.fileWithText("Downloads/.kelvara-aside-77-2", "an old download"),
        home.fileWithText("Downloads/.kelvara-aside-77-3/setup.txt", "an old download"),
        home.fileWithText("Downloads/kept.txt", "an old download"),
        home.fileWithText("Documents/notes.txt", std::string(70'000, 'n')),
        home.fileWithText("Documents/.kelvara-aside-77-4", std::string(70'000, 'n')),
    };
    for (const auto& path : planted) {
        test::TestHome::setDates(path, old, old);
        // Parent folders are dated too, since some scanners judge a folder by its own dates.
        test::TestHome::setDates(FS::parentPath(path), old, old);
    }
    AppConfig config;
    std::set<std::string> offered;
    for (const auto& result :
         ScanEngine(home.paths(), config)
             .scan({C::userCaches, C::oldDownloads, C::largeOldFiles, C::duplicates}, [] { return false; })) {
        for (const auto& item : result.items) {
            // Only targets with a file path are collected; other target kinds cannot name an aside
            // entry.
            if (const auto* path = item.target.filePath()) {
                offered.insert(path->str());
            }
        }
    }
    // The scans did look there.
    EXPECT_TRUE(offered.count(home.path("Library/Caches/com.example.app")) != 0);
    // The cache folder holding an aside file is still offered itself, so that file must not be
    // offered as an item of its own.
    EXPECT_TRUE(offered.count(home.path("Downloads/kept.txt")) != 0);
    // Any offered path containing the aside marker fails, whether the marker names the entry
    // itself or a folder above it.
    for (const auto& path : offered) {
        EXPECT_EQ(path.find(".kelvara-aside-"), std::string::npos) << path;
    }
}

} // namespace
} // namespace vz
