#include "VoradezEdad/Scanning/Scanners/SecurityScanner.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"

#include <algorithm>

namespace vz {

std::vector<ScanItem> SecurityScanner::scan(const ScanContext& context) const {
    std::vector<ScanItem> items;
    for (const PersistenceItem& item : PersistenceInspector::scan(context.paths, true)) {
        // A launch item whose program is gone is harmless but pure clutter, so it is offered at any
        // severity; the login-item finding speaks of a missing app and is not meant here.
        const bool missingProgram =
            std::any_of(item.findings.begin(), item.findings.end(),
                        [](const auto& f) { return Text::contains(f, "missing program"); });
        if (item.severity < Severity::medium && !missingProgram) {
            continue;
        }
        if (auto scanItem = PersistenceInspector::removalItem(item, context.paths)) {
            items.push_back(std::move(*scanItem));
        }
    }
    return items;
}

} // namespace vz
