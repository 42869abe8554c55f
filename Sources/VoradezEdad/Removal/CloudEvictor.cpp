#include "VoradezEdad/Removal/CloudEvictor.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/UbiquitousItems.hpp"
#include "VoradezEdad/Scanning/Scanners/CloudLocalCopiesScanner.hpp"

#include <algorithm>
#include <vector>

namespace vz::CloudEvictor {

std::string EvictError::errorDescription(const Value& value) {
    if (const auto* failed = std::get_if<Failed>(&value)) {
        return "Could not remove local copy: " + failed->message;
    }
    return "Not inside iCloud Drive or a cloud storage folder";
}

void evict(const std::string& path, const Paths& paths) {
    const std::vector<std::string> roots = CloudLocalCopiesScanner::cloudRoots(paths);
    if (std::none_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return PathText::equalOrInside(path, root); })) {
        throw EvictError::notInCloudFolder();
    }
    // The first root is iCloud Drive's.
    if (Text::startsWith(path, roots.front())) {
        try {
            UbiquitousItems::evict(path);
            return;
        } catch (const std::exception& serviceError) {
            // The sync tool sometimes manages what the service refused; its own output adds nothing
            // the service's sentence does not say.
            if (Shell::run("brctl", {"evict", path}, toolTimeout).ok()) {
                return;
            }
            throw EvictError::failed(serviceError.what());
        }
    }
    const Shell::Result result = Shell::run("fileproviderctl", {"evict", path}, toolTimeout);
    if (result.ok()) {
        return;
    }
    throw EvictError::failed(result.err.empty() ? std::string("provider refused") : result.err);
}

} // namespace vz::CloudEvictor
