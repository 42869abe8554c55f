/*
 * Builds the scanner list and the subset picked by category. all() makes new instances on every
 * call, so callers own them and share no objects. scanners() filters one such list, moving the
 * matches out, so their order stays that of all().
 */
#include "VoradezEdad/Scanning/Scanners/CloudLocalCopiesScanner.hpp"
#include "VoradezEdad/Scanning/Scanners/DeveloperScanners.hpp"
#include "VoradezEdad/Scanning/Scanners/DuplicateScanner.hpp"
#include "VoradezEdad/Scanning/Scanners/OrphanScanner.hpp"
#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"
#include "VoradezEdad/Scanning/Scanners/SecurityScanner.hpp"
#include "VoradezEdad/Scanning/Scanners/SimilarPhotosScanner.hpp"
#include "VoradezEdad/Scanning/Scanners/SystemScanners.hpp"

namespace vz::ScannerRegistry {

ScannerList all() {
    // The order is fixed: system junk, developer, personal files, then the rest.
    ScannerList list;
    // Matches the 21 scanners pushed below; keep the two in step when adding or removing one.
    list.reserve(21);
    list.push_back(std::make_unique<UserCachesScanner>());
    list.push_back(std::make_unique<LogsScanner>());
    list.push_back(std::make_unique<CrashReportsScanner>());
    list.push_back(std::make_unique<TrashScanner>());
    list.push_back(std::make_unique<SavedStateScanner>());
    list.push_back(std::make_unique<MailDownloadsScanner>());
    list.push_back(std::make_unique<XcodeScanner>());
    list.push_back(std::make_unique<SimulatorScanner>());
    list.push_back(std::make_unique<ProjectArtifactsScanner>());
    list.push_back(std::make_unique<PackageCachesScanner>());
    list.push_back(std::make_unique<DockerScanner>());
    list.push_back(std::make_unique<IOSBackupsScanner>());
    list.push_back(std::make_unique<IOSUpdatesScanner>());
    list.push_back(std::make_unique<OldDownloadsScanner>());
    list.push_back(std::make_unique<InstallersScanner>());
    list.push_back(std::make_unique<LargeOldFilesScanner>());
    list.push_back(std::make_unique<DuplicateScanner>());
    list.push_back(std::make_unique<SimilarPhotosScanner>());
    list.push_back(std::make_unique<CloudLocalCopiesScanner>());
    list.push_back(std::make_unique<SecurityScanner>());
    list.push_back(std::make_unique<OrphanScanner>());
    return list;
}

ScannerList scanners(const std::set<CleanCategory>& categories) {
    ScannerList chosen;
    // An empty set selects nothing, and returns before any scanner is built.
    if (categories.empty()) {
        return chosen;
    }
    // The temporary list from all() lives through the loop; scanners not moved out are destroyed
    // with it when the loop ends.
    for (auto& scanner : all()) {
        // Every scanner whose category is in the set is taken, so two scanners sharing a category
        // would both come along.
        if (categories.count(scanner->category()) != 0) {
            chosen.push_back(std::move(scanner));
        }
    }
    return chosen;
}

} // namespace vz::ScannerRegistry
