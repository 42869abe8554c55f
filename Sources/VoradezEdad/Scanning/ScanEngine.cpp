#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Scanning/Scanners/SystemScanners.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vz {

// ---- Throttle -------------------------------------------------------------------------------------------

Throttle::Throttle(Clock clock) : clock_(std::move(clock)) {}

bool Throttle::allow() {
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    const std::int64_t ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::int64_t last = last_.load(std::memory_order_relaxed);
    if (last != never && ticks - last < std::chrono::nanoseconds(interval).count()) {
        return false;
    }
    // Of several threads that find the interval over at once, only the one that moves `last` speaks.
    return last_.compare_exchange_strong(last, ticks, std::memory_order_relaxed);
}

// ---- ScanEngine ---------------------------------------------------------------------------------------

namespace {

// Keys view the paths of the items being judged, which outlive the map.
using OwnerMap = std::unordered_map<std::string_view, CleanCategory, Text::Hash, std::equal_to<>>;

// A scanner explains its items in a few sentences: each is held once, however many items it explains.
void shareReasons(std::vector<ScanItem>& items) {
    std::unordered_map<std::string_view, SharedString, Text::Hash, std::equal_to<>> held;
    for (ScanItem& item : items) {
        // The key views the characters of the copy the map holds.
        const auto [at, added] = held.try_emplace(std::string_view(item.reason.str()), item.reason);
        if (!added) {
            item.reason = at->second;
        }
    }
}

// Largest first; equal sizes keep their order. The items move in place, following a sorted list of their
// places, so no second list of items is ever made.
void sortLargestFirst(std::vector<ScanItem>& items) {
    std::vector<std::uint32_t> order(items.size());
    for (std::uint32_t place = 0; place < order.size(); ++place) {
        order[place] = place;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return items[a].size > items[b].size; });
    std::vector<char> placed(items.size(), 0);
    for (std::size_t start = 0; start < items.size(); ++start) {
        if (placed[start] != 0) {
            continue;
        }
        // Follows the cycle through `start`: each place takes the item that belongs there.
        ScanItem first = std::move(items[start]);
        std::size_t at = start;
        while (order[at] != start) {
            items[at] = std::move(items[order[at]]);
            placed[at] = 1;
            at = order[at];
        }
        items[at] = std::move(first);
        placed[at] = 1;
    }
}

// The path without its last component ("/a/b/" gives "/a", "/a" gives "/", "a" gives "").
std::string_view enclosingFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    if (slash == 0) {
        return path.substr(0, 1);
    }
    path = path.substr(0, slash);
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// True when a folder enclosing `path`, below "/", is offered by any category.
bool hasSelectedAncestor(std::string_view path, const OwnerMap& owned) {
    for (std::string_view folder = enclosingFolder(path); folder.size() >= 2;
         folder = enclosingFolder(folder)) {
        if (owned.find(folder) != owned.end()) {
            return true;
        }
    }
    return false;
}

} // namespace

ScanEngine::ScanEngine(Paths paths, AppConfig config)
    : paths_(std::move(paths)), config_(std::move(config)) {}

int ScanEngine::precedence(CleanCategory category) noexcept {
    switch (category) {
    case CleanCategory::userCaches:
    case CleanCategory::logs:
    case CleanCategory::crashReports:
    case CleanCategory::trash:
    case CleanCategory::savedAppState:
    case CleanCategory::mailDownloads:
        return 1;
    case CleanCategory::iosBackups:
    case CleanCategory::iosUpdates:
    case CleanCategory::oldDownloads:
    case CleanCategory::installers:
    case CleanCategory::largeOldFiles:
        return 2;
    case CleanCategory::xcode:
    case CleanCategory::simulators:
    case CleanCategory::projectArtifacts:
    case CleanCategory::packageCaches:
    case CleanCategory::docker:
        return 3;
    case CleanCategory::duplicates:
    case CleanCategory::similarPhotos:
    case CleanCategory::cloudLocalCopies:
        return 4;
    case CleanCategory::securityThreats:
    case CleanCategory::appBundle:
    case CleanCategory::appLeftovers:
    case CleanCategory::orphanedLeftovers:
        return 5;
    }
    return 0;
}

bool ScanEngine::takesOver(CleanCategory newcomer, CleanCategory holder) noexcept {
    return precedence(holder) < precedence(newcomer);
}

namespace {

struct GateHolder {
    std::mutex lock;
    ScanEngine::ScannerGate gate;
};

GateHolder& gateHolder() {
    static GateHolder holder;
    return holder;
}

void passGate(CleanCategory category) {
    ScanEngine::ScannerGate gate;
    {
        GateHolder& holder = gateHolder();
        std::lock_guard guard(holder.lock);
        gate = holder.gate;
    }
    if (gate) {
        gate(category);
    }
}

} // namespace

void ScanEngine::setScannerGateForTesting(ScannerGate gate) {
    GateHolder& holder = gateHolder();
    std::lock_guard guard(holder.lock);
    holder.gate = std::move(gate);
}

std::vector<CategoryResult> ScanEngine::scan(const std::set<CleanCategory>& categories,
                                             const CancelTest& isCancelled, const Progress& progress,
                                             const Status& status) const {
    return run(ScannerRegistry::scanners(categories), isCancelled, progress, status);
}

std::vector<CategoryResult> ScanEngine::run(const ScannerList& scanners, const CancelTest& isCancelled,
                                            const Progress& progress, const Status& status,
                                            Throttle::Clock clock) const {
    Throttle throttle(std::move(clock));
    ScanContext context;
    context.paths = paths_;
    context.config = config_;
    context.now = std::chrono::system_clock::now();
    context.isCancelled = isCancelled ? isCancelled : CancelTest([] { return false; });
    // A folder tree is walked once for the whole scan: the scanners share what they measured.
    context.trees = std::make_shared<MeasuredTrees>(LargeOldFilesScanner::minimumBytes(config_));
    if (status) {
        context.report = [&throttle, &status](CleanCategory category, const std::string& message) {
            if (throttle.allow()) {
                status(category, message);
            }
        };
    } else {
        context.report = [](CleanCategory, const std::string&) {
        };
    }

    std::vector<CategoryResult> results;
    std::mutex resultsLock;
    // One thread per scanner: they all start at once, as the slow walkers would otherwise hold back
    // the quick ones queued behind them.
    parallelFor(
        scanners.size(),
        [&](std::size_t i) {
            const JunkScanner& scanner = *scanners[i];
            CategoryResult result;
            result.category = scanner.category();
            const ScanContext own = context;
            try {
                // Inside the try: a test's gate may also fail the scanner, as a real failure would.
                passGate(result.category);
                result.items = scanner.scan(own);
                shareReasons(result.items);
            } catch (const std::exception& error) {
                result.items.clear();
                result.error = error.what();
            } catch (...) {
                result.items.clear();
                result.error = "The scanner stopped with an unknown error.";
            }
            const CleanCategory category = result.category;
            {
                std::lock_guard guard(resultsLock);
                results.push_back(std::move(result));
            }
            // After the merge: whoever hears of a finished category finds its result in the finishing order.
            if (progress) {
                progress(category);
            }
        },
        scanners.size());

    return dedupe(std::move(results), SafetyPolicy(paths_, config_.protectedPaths));
}

std::vector<CategoryResult> ScanEngine::dedupe(std::vector<CategoryResult> results,
                                               const SafetyPolicy& policy) {
    // Each path goes to the highest precedence that offers it; between equals, to the result that
    // finished first (the list is in finishing order).
    OwnerMap owners;
    for (const CategoryResult& result : results) {
        for (const ScanItem& item : result.items) {
            const SharedString* path = item.target.filePath();
            if (!path) {
                continue;
            }
            auto [at, inserted] = owners.try_emplace(path->str(), result.category);
            if (!inserted && takesOver(result.category, at->second)) {
                at->second = result.category;
            }
        }
    }

    // Every item is judged before any goes, as the map views their paths. The home folder and the folders
    // the items lie in are resolved, and looked at, once for all of them.
    LinkResolver links;
    FolderLooks folders;
    std::vector<std::vector<char>> going;
    going.reserve(results.size());
    for (const CategoryResult& result : results) {
        std::vector<char> goes(result.items.size(), 0);
        for (std::size_t place = 0; place < goes.size(); ++place) {
            // Commands and evictions are not files the engine can judge: they pass as they are.
            const SharedString* path = result.items[place].target.filePath();
            if (!path) {
                continue;
            }
            const auto owner = owners.find(path->str());
            goes[place] =
                owner == owners.end() || owner->second != result.category ||
                        hasSelectedAncestor(path->str(), owners) ||
                        policy.check(path->str(), links, folders).is<SafetyPolicy::Verdict::Blocked>()
                    ? 1
                    : 0;
        }
        going.push_back(std::move(goes));
    }
    owners = OwnerMap();

    for (std::size_t k = 0; k < results.size(); ++k) {
        auto& items = results[k].items;
        std::size_t kept = 0;
        for (std::size_t place = 0; place < items.size(); ++place) {
            if (going[k][place] == 0) {
                if (kept != place) {
                    items[kept] = std::move(items[place]);
                }
                ++kept;
            }
        }
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
        sortLargestFirst(items);
    }
    std::stable_sort(results.begin(), results.end(), [](const CategoryResult& a, const CategoryResult& b) {
        return static_cast<int>(a.category) < static_cast<int>(b.category);
    });
    return results;
}

} // namespace vz
