#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vz {

// Lets one status message through per interval for a whole scan, however many scanners report.
class Throttle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds interval{90};

    // `clock` defaults to the steady clock; tests pass their own.
    explicit Throttle(Clock clock = {});
    // True when at least `interval` passed since the last message let through (always for the first).
    bool allow();

private:
    Clock clock_;
    // Nanoseconds of the clock at the last message let through; `never` before the first. Every
    // scanner asks on every path it visits, so the common "no" must not take a lock.
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();
    std::atomic<std::int64_t> last_{never};
};

// Runs the scanners of the chosen categories at once and merges their results: one category per
// path, nothing inside an offered folder, nothing the safety policy blocks, fixed order.
class ScanEngine {
public:
    using CancelTest = std::function<bool()>;
    using Progress = std::function<void(CleanCategory)>;
    using Status = std::function<void(CleanCategory, const std::string&)>;

    ScanEngine(Paths paths, AppConfig config);

    // Blocks until every scanner has finished. The callbacks run on the scanners' threads, several at
    // once; `progress` hears of a category once its result has joined the others; `status` gets at most
    // one message per 0.09 s. A cancelled scan still returns, merged,
    // what each scanner had found.
    std::vector<CategoryResult> scan(const std::set<CleanCategory>& categories,
                                     const CancelTest& isCancelled = {}, const Progress& progress = {},
                                     const Status& status = {}) const;

    // The same over a given list of scanners, with the status throttle's clock (tests script both).
    std::vector<CategoryResult> run(const ScannerList& scanners, const CancelTest& isCancelled,
                                    const Progress& progress, const Status& status,
                                    Throttle::Clock clock = {}) const;

    // The merge at the end of every scan.
    static std::vector<CategoryResult> dedupe(std::vector<CategoryResult> results,
                                              const SafetyPolicy& policy);
    // 1 system junk, 2 personal files, 3 developer, 4 duplicates and cloud, 5 security and apps.
    static int precedence(CleanCategory category) noexcept;
    // Whether `newcomer`, offering a path `holder` already holds, takes it over: only from a lower
    // precedence; between equals the first to hold it keeps it.
    static bool takesOver(CleanCategory newcomer, CleanCategory holder) noexcept;

    const Paths& paths() const noexcept { return paths_; }
    const AppConfig& config() const noexcept { return config_; }

    // Test seam: runs on each scanner's thread before it scans, so a test can hold a scan open while it
    // looks at what a running scan shows; a gate that throws fails that scanner with its text. Empty to
    // remove.
    using ScannerGate = std::function<void(CleanCategory)>;
    static void setScannerGateForTesting(ScannerGate gate);

private:
    const Paths paths_;
    const AppConfig config_;
};

} // namespace vz
