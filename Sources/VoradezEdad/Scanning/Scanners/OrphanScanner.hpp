#pragma once

#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vz {

// Support files in the user's Library named after applications that are no longer installed.
class OrphanScanner final : public JunkScanner {
public:
    // Asks the inventory for the installed identifiers on every scan.
    OrphanScanner() = default;
    // Takes `installed` as the installed identifiers instead.
    explicit OrphanScanner(std::set<std::string> installed) : installedOverride(std::move(installed)) {}

    std::optional<std::set<std::string>> installedOverride;

    // The folders looked at, relative to the user's Library, in order.
    static const std::vector<std::string>& locations();
    // Names that look like reverse-DNS identifiers ("com.example.tool").
    static bool looksReverseDNS(const std::string& name);
    // Names of the system, of this product and of vendors' updaters, never reported.
    static bool hasSkippedPrefix(const std::string& name);
    // Whether a reverse-DNS name belongs to an installed application (its identifier standing there as
    // whole words, however they are joined) or to a vendor with one installed.
    static bool isOwned(const std::string& name, const std::set<std::string>& installed,
                        const std::set<std::string>& vendorPrefixes);
    // The first two pieces of every installed identifier, lower-cased.
    static std::set<std::string> vendorPrefixes(const std::set<std::string>& installed);
    // "Belongs to <name>, which is no longer installed".
    static std::string reason(const std::string& strippedName);

    CleanCategory category() const override { return CleanCategory::orphanedLeftovers; }
    // Never throws; a cancelled scan returns what it found so far, in the order found.
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

} // namespace vz
