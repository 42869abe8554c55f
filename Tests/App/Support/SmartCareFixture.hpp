#pragma once

// What the Smart Care tests share: a home with three safe caches and one Trash item to review, and fake
// memory tools whose reading drops between the first call and the rest.

#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace kelvara::test {

// Three month-old cache folders (safe) and an old Trash item (to review); gives the cache folders.
inline std::vector<std::string> makeThreeSafeCaches(vz::test::TestHome& home) {
    using namespace std::chrono_literals;
    std::vector<std::string> caches;
    for (const char* name : {"com.example.one", "com.example.two", "com.example.three"}) {
        const std::string folder = std::string("Library/Caches/") + name;
        vz::test::TestHome::setAge(home.file(folder + "/cache.db", 80'000), 30 * 24h);
        caches.push_back(home.path(folder));
        vz::test::TestHome::setAge(caches.back(), 30 * 24h);
    }
    vz::test::TestHome::setAge(home.fileWithText(".Trash/old.txt", "thrown away"), 30 * 24h);
    return caches;
}

// `vm_stat` with 4 KiB pages reporting `before` active pages on its first call and `after` on every later
// one, beside `sysctl` and `memory_pressure` (pressure = 100 - `freePercent`).
inline void addMemoryTools(vz::test::FakeTools& tools, const std::string& counterFile, int before, int after,
                           int freePercent = 70) {
    auto output = [](int active) {
        return "printf 'Mach Virtual Memory Statistics: (page size of 4096 bytes)\\nPages active: " +
               std::to_string(active) + ".\\nPages wired down: 100.\\nPages occupied by compressor: 50.\\n'";
    };
    tools.addScript("vm_stat", "if [ -e '" + counterFile + "' ]; then " + output(after) + "; else : > '" +
                                   counterFile + "'; " + output(before) + "; fi\n");
    tools.add("sysctl", "total = 2048.00M  used = 10.00M  free = 2038.00M  (encrypted)\n");
    tools.add("memory_pressure",
              "System-wide memory free percentage: " + std::to_string(freePercent) + "%\n");
    tools.add("qlmanage", "");
}

// The boost's pauses before its second reading pass at once while this exists.
class NoBoostPauses {
public:
    NoBoostPauses() {
        vz::QuickBoost::setSleepForTesting([](std::chrono::milliseconds) {});
    }
    ~NoBoostPauses() { vz::QuickBoost::setSleepForTesting({}); }
    NoBoostPauses(const NoBoostPauses&) = delete;
    NoBoostPauses& operator=(const NoBoostPauses&) = delete;
};

} // namespace kelvara::test
