#pragma once

#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <vector>

namespace vz {

// Background items that look dangerous, as removable scan items: launch items and browser extensions
// rated medium or high, and launch items whose program is gone. Login items are removed elsewhere.
class SecurityScanner final : public JunkScanner {
public:
    CleanCategory category() const override { return CleanCategory::securityThreats; }
    // Never throws; ignores the context's cancellation, age threshold and progress report.
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

} // namespace vz
