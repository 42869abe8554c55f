#include "VoradezEdad/Removal/AdminBatch.hpp"

#include "VoradezEdad/Core/FS.hpp"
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
            batch.removals.push_back({&item, target, false});
        }
    }
    std::vector<std::string> targets;
    targets.reserve(batch.removals.size());
    for (const Removal& removal : batch.removals) {
        targets.push_back(removal.target);
    }
    batch.result = AdminRunner::remove(targets);
    for (Removal& removal : batch.removals) {
        removal.gone = !FS::exists(removal.target);
    }
    return batch;
}

} // namespace vz
