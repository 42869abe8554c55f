/*
 * Sends eviction requests to a replaceable function kept behind a mutex. evict throws an Error
 * when no function is set, and setEvictForTesting installs or clears one.
 */
#include "VoradezEdad/Platform/UbiquitousItems.hpp"

#include "VoradezEdad/Base/Error.hpp"

#include <mutex>

namespace vz::UbiquitousItems {

namespace {

struct Seam {
    std::mutex lock;
    std::function<void(const std::string&)> evict;
};

Seam& seam() {
    static Seam value;
    return value;
}

} // namespace

void evict(const std::string& path) {
    std::function<void(const std::string&)> replacement;
    {
        std::lock_guard guard(seam().lock);
        // Copied under the lock and called after it is released, so the function may replace the
        // seam itself without deadlocking.
        replacement = seam().evict;
    }
    if (replacement) {
        replacement(path);
        return;
    }
    throw Error("iCloud Drive is not available on this computer.");
}

void setEvictForTesting(std::function<void(const std::string&)> evict) {
    std::lock_guard guard(seam().lock);
    seam().evict = std::move(evict);
}

} // namespace vz::UbiquitousItems
