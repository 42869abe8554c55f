#pragma once

// Holds scanners at their start until the test lets them go, so a test can act while a scan runs (an
// uninstall, a clean, a protected folder landing in the middle of it).

#include "App/Support/Latch.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <set>
#include <utility>

namespace kelvara::test {

class HeldScanners {
public:
    // Holds the scanners of `held`; every scanner when it is empty. The gate is gone with the object.
    explicit HeldScanners(std::set<vz::CleanCategory> held = {}) : held_(std::move(held)) {
        vz::ScanEngine::setScannerGateForTesting([this](vz::CleanCategory category) {
            if (held_.empty() || held_.count(category) != 0) {
                latch_.wait();
            }
        });
    }
    ~HeldScanners() {
        release();
        vz::ScanEngine::setScannerGateForTesting({});
    }
    HeldScanners(const HeldScanners&) = delete;
    HeldScanners& operator=(const HeldScanners&) = delete;

    // Lets the held scanners go, and every one that comes later.
    void release() { latch_.release(); }

private:
    const std::set<vz::CleanCategory> held_;
    Latch latch_;
};

} // namespace kelvara::test
