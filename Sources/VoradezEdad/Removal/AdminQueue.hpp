#pragma once

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vz {

// Items that need administrator rights, waiting in this process's memory for one password prompt.
class AdminQueue {
public:
    struct FlushResult {
        std::vector<ScanItem> removed;
        std::vector<std::pair<ScanItem, std::string>> failed; // item and the reason it is still there
        std::int64_t freed = 0;
        bool operator==(const FlushResult&) const = default;
    };

    // The process-wide queue, made on first use.
    static AdminQueue& shared();

    AdminQueue() = default;
    AdminQueue(const AdminQueue&) = delete;
    AdminQueue& operator=(const AdminQueue&) = delete;

    // Appends the items whose id is not queued yet, in order; a queued id keeps its first item. An item
    // administrator rights cannot help (AdminRunner::whyRightsCannotHelp: outside the folders they may
    // change, or locked against change) is never queued: it comes back with that reason, in order, for
    // the caller to report as failed.
    using Refusals = std::vector<std::pair<ScanItem, std::string>>;
    Refusals enqueue(const std::vector<ScanItem>& items);
    std::vector<ScanItem> pending() const;
    std::int64_t pendingBytes() const;
    void clear();

    // Removes the queued items with one elevation of rights, logs each eligible item (a failed one with
    // its reason, UninstallService::explain) and takes the items
    // it looked at out of the queue (items queued meanwhile stay for the next flush). Blocks through the
    // prompt; call it off the main thread. Never throws.
    FlushResult flush(const Paths& paths, const AppConfig& config);

    // Only a process that shows the queue to the user (the application) may defer items to it. Elsewhere
    // (the background agent) nobody could ever authorise them, so the clean pipeline reports such items
    // as failures instead of queueing them. Off until the application switches it on.
    void setShownToUser(bool shown) noexcept { shownToUser_ = shown; }
    bool isShownToUser() const noexcept { return shownToUser_; }
    // The failure message (and log message) for such an item.
    static constexpr const char* notQueuedMessage = "needs administrator rights";

    // Whether administrator rights could remove `path` where this user was refused: the policy allows it
    // anyway and nothing keeps it from the administrator (AdminRunner::whyRightsCannotHelp). Only such
    // items go on the administrator list; anything else fails with its own reason.
    static bool rightsWouldHelp(const SafetyPolicy& policy, const std::string& path, LinkResolver& links);

private:
    mutable std::mutex lock_;
    std::vector<ScanItem> items_;
    std::mutex flushLock_; // one flush at a time, so no item is removed and logged twice
    std::atomic<bool> shownToUser_{false};
};

} // namespace vz
