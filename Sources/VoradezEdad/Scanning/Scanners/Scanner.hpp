#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vz {

// What every scanner of one scan receives.
struct ScanContext {
    Paths paths;
    AppConfig config;
    Date now;
    std::function<bool()> isCancelled;                                  // callable from any thread
    std::function<void(CleanCategory, const std::string&)> report;      // live status, any thread

    const std::string& home() const noexcept { return paths.home; }
    std::string homeURL(const std::string& relative) const;             // home + "/" + relative
    std::string lib(const std::string& relative) const;                 // home/Library/relative
    Date daysAgo(std::int64_t days) const;                              // now - days × 86,400 s, saturating
    // Modified less than `minItemAgeHours` before `now` (a future date counts); false without a date.
    bool isFresh(const std::string& path) const;
    bool cancelled() const { return isCancelled && isCancelled(); }
    void status(CleanCategory category, const std::string& path) const {
        if (report) {
            report(category, path);
        }
    }
};

// One scanner: knows its category and turns a scan context into items. Holds no state between scans.
class JunkScanner {
public:
    virtual ~JunkScanner() = default;
    virtual CleanCategory category() const = 0;
    // Throws Error (or any std::exception): the engine records what() as the category's error.
    virtual std::vector<ScanItem> scan(const ScanContext& context) const = 0;
};

using ScannerList = std::vector<std::unique_ptr<JunkScanner>>;

namespace ScannerRegistry {
// The 21 scanners, in their fixed order; a new list on every call.
ScannerList all();
// Those of all() whose category is in the set, in registry order.
ScannerList scanners(const std::set<CleanCategory>& categories);
} // namespace ScannerRegistry

} // namespace vz
