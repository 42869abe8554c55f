#pragma once

#include <string>
#include <vector>

namespace vz {
struct ItemPlace;
class VerifiedFolder;
} // namespace vz

namespace vz::CloudFiles {

// The iCloud Drive root and the cloud-storage providers' root, in that order.
std::vector<std::string> syncRoots(const std::string& home);
bool isSynced(const std::string& path, const std::string& home);
// "iCloud Drive", the provider part of a CloudStorage folder name, or "your cloud drive".
std::string providerName(const std::string& path, const std::string& home);
// True when the content is not on this machine. Without a download status, true exactly when
// nothing exists at the path (links followed).
bool isDataless(const std::string& path);
// Removes a synced item and its ".<name>.icloud" placeholder, with back-off between attempts
// (0.25 s, 0.5 s, 1 s, ...). Throws Error with the last failure. `place`: where the caller reached and
// checked the item (from `root`, when it holds that open): with no coordinator in between, the item and its
// placeholder are removed in that folder as the removal road reaches it, never by their paths again.
void remove(const std::string& path, int attempts, const ItemPlace* place = nullptr,
            const VerifiedFolder* root = nullptr);

// Test seam: replaces the single removal (which throws Error on failure); nullptr restores it.
using Remover = void (*)(const std::string& path);
void setRemoverForTesting(Remover remover);

} // namespace vz::CloudFiles
