#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include "VoradezEdad/Base/ParallelFor.hpp"

#include <algorithm>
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

struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

using OwnerMap = std::unordered_map<std::string, CleanCategory, PathHash, std::equal_to<>>;

// The path without its last component ("/a/b/" gives "/a", "/a" gives "/", "a" gives "").
std::string_view parentOf(std::string_view path) {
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
    for (std::string_view folder = parentOf(path); folder.size() >= 2; folder = parentOf(folder)) {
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
            } catch (const std::exception& error) {
                result.items.clear();
                result.error = error.what();
            } catch (...) {
                result.items.clear();
                result.error = "The scanner stopped with an unknown error.";
            }
            if (progress) {
                progress(result.category);
            }
            std::lock_guard guard(resultsLock);
            results.push_back(std::move(result));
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
            const auto path = item.path();
            if (!path) {
                continue;
            }
            auto [at, inserted] = owners.try_emplace(*path, result.category);
            if (!inserted && takesOver(result.category, at->second)) {
                at->second = result.category;
            }
        }
    }

    for (CategoryResult& result : results) {
        std::vector<ScanItem> kept;
        kept.reserve(result.items.size());
        for (ScanItem& item : result.items) {
            if (const auto path = item.path()) {
                const auto owner = owners.find(*path);
                if (owner == owners.end() || owner->second != result.category) {
                    continue;
                }
                if (hasSelectedAncestor(*path, owners)) {
                    continue;
                }
                if (policy.check(*path).is<SafetyPolicy::Verdict::Blocked>()) {
                    continue;
                }
            }
            // Commands and evictions are not files the engine can judge: they pass as they are.
            kept.push_back(std::move(item));
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
        result.items = std::move(kept);
    }
    std::stable_sort(results.begin(), results.end(), [](const CategoryResult& a, const CategoryResult& b) {
        return static_cast<int>(a.category) < static_cast<int>(b.category);
    });
    return results;
}

} // namespace vz
