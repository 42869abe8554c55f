#pragma once

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vz {

// Large downloaded files in iCloud Drive and the cloud-storage folders, unused for 30 days. Removing
// one only drops the local copy: the items are evictions, never deletions.
class CloudLocalCopiesScanner final : public JunkScanner {
public:
    static constexpr std::int64_t minimumSize = 26'214'400;  // 25 MiB, allocated, inclusive
    static constexpr std::int64_t unusedSeconds = 2'592'000; // 30 days before the scan's start
    CleanCategory category() const override { return CleanCategory::cloudLocalCopies; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

    // iCloud Drive's root, then every real folder in ~/Library/CloudStorage (one per provider account).
    static std::vector<std::string> cloudRoots(const Paths& paths);
    // The service holding `path`, for reason texts: "iCloud Drive", or the provider part of its
    // CloudStorage folder name ("Dropbox" for "Dropbox-Personal").
    static std::string provider(const std::string& path, const Paths& paths);
};

} // namespace vz
