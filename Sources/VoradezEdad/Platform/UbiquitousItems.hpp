#pragma once

#include <functional>
#include <string>

namespace vz::UbiquitousItems {

// Asks the system's cloud-drive service to drop the downloaded copy of an iCloud Drive file, keeping
// it in the cloud. This system has no such service: it always throws Error with a sentence saying so.
void evict(const std::string& path);

// Test seam: replaces the service (for the branch where it succeeds); an empty function restores it.
void setEvictForTesting(std::function<void(const std::string&)> evict);

} // namespace vz::UbiquitousItems
