#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// An item a sweep meant to remove and could not, with the reason.
struct ShredFailure {
    std::string path;
    std::string message;

    bool operator==(const ShredFailure&) const = default;
};

// What one sweep did: the items it removed, those it could not, and the history lines it could not write
// (kept for a later write; `historyError` says why they are not written yet).
struct ShredSweep {
    std::vector<ShredEvent> events;
    std::vector<ShredFailure> failures;
    std::optional<std::string> historyError;

    bool ok() const noexcept { return failures.empty() && !historyError; }
    bool operator==(const ShredSweep&) const = default;
};

// Carries out the Shredder's sweeps over its watched folders and the Trash. The agent's timer and the
// folder watcher share one engine, so a sweep, an approval and a change of settings each hold `sweepLock_`:
// settings never change under a running sweep and two sweeps never work on the same folder at once.
class ShredderEngine {
public:
    using ArrivalDate = std::function<std::optional<Date>(const std::string& path)>;

    ShredderEngine(Paths paths, AppConfig config, ShredderSettings settings);

    // One pass of every rule; empty unless the Shredder is approved and enabled.
    std::vector<ShredEvent> sweep(Date now);
    // The same, saying also what could not be removed and whether the history kept up. History lines
    // kept from earlier sweeps are written first.
    ShredSweep sweepReporting(Date now);
    // Removes an approved review candidate once both copies still hold the same bytes.
    std::optional<ShredEvent> shredCandidate(const ShredCandidate& candidate);
    // The watched folders that exist as real folders, normalised, in settings order.
    std::vector<std::string> watchedURLs() const;

    ShredderSettings settings() const;
    void setSettings(ShredderSettings settings); // waits for a running sweep
    AppConfig config() const;
    void setConfig(AppConfig config);
    void setArrivalDate(ArrivalDate arrivalDate);
    const Paths& paths() const noexcept { return paths_; }
    std::map<std::string, std::string> index() const;
    std::string indexURL() const { return indexURL_; }

    // The date an item went into the Trash. Linux keeps none; the time of the last status change, which a
    // move into the Trash updates, stands in (a birth time would make an old file trashed today look old).
    static std::optional<Date> statusChangeDate(const std::string& path) noexcept;

private:
    std::vector<ShredEvent> dedupe(const std::string& folder, Date now);
    std::vector<ShredEvent> installers(const std::string& folder, Date now);
    std::vector<ShredEvent> screenshots(const std::string& folder, Date now);
    std::vector<ShredEvent> trash(Date now);
    std::optional<ShredEvent> shred(const std::string& path, const std::string& rule,
                                    const std::string& reason, const std::optional<std::string>& twin,
                                    std::int64_t size);
    void saveIndex();
    std::int64_t sizeLimit() const;
    bool isIgnored(const std::string& path) const;

    Paths paths_;
    AppConfig config_;
    ShredderSettings settings_;
    ShredHistory history_;
    SafetyPolicy policy_;
    Quarantine quarantine_;
    ArrivalDate arrivalDate_;
    std::map<std::string, std::string> index_;
    std::vector<ShredFailure> failures_; // the running sweep's, under sweepLock_
    std::string indexURL_;
    mutable std::mutex lock_;                // guards index_
    mutable std::recursive_mutex sweepLock_; // settings, config and whole sweeps
};

} // namespace vz
