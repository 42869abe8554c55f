/*
 * Judges each item's path, sets the blocked ones aside with their reason, and sends the rest to
 * AdminRunner::removeAndLook in one call.
 */
#include "VoradezEdad/Removal/AdminBatch.hpp"

#include "VoradezEdad/Removal/AdminRunner.hpp"

namespace vz {

AdminBatch AdminBatch::remove(const std::vector<ScanItem>& items, const Judge& judge) {
    AdminBatch batch;
    for (const ScanItem& item : items) {
        const auto written = item.anyPath();
        if (!written) {
            continue;
        }
        const auto [verdict, target] = judge(*written);
        if (const auto* blocked = verdict.as<SafetyPolicy::Verdict::Blocked>()) {
            batch.blocked.push_back({&item, *written, blocked->reason});
        } else {
            // The two flags start false and are filled in from the runner's look after removal.
            batch.removals.push_back({&item, target, false, false});
        }
    }
    std::vector<std::string> targets;
    targets.reserve(batch.removals.size());
    for (const Removal& removal : batch.removals) {
        targets.push_back(removal.target);
    }
    AdminRunner::Removal done = AdminRunner::removeAndLook(targets);
    batch.result = std::move(done.result);
    // removeAndLook answers once per target, in order, and targets follow removals' order, so
    // index i in done matches removals[i].
    for (std::size_t i = 0; i < batch.removals.size(); ++i) {
        batch.removals[i].gone = done.gone[i];
        batch.removals[i].alreadyGone = done.alreadyGone[i];
    }
    return batch;
}

} // namespace vz
